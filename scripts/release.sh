#!/usr/bin/env bash
# Builds the release files into OUT_DIR (default out/release):
#   dunmarrow-launcher-v{LAUNCHER_VERSION}  the Linux launcher, one file for every
#       current distribution: at start-up it needs only the C library's files and
#       libgcc_s, asks for glibc 2.34 at most, and opens OpenGL, X11 or Wayland
#       only when the window is asked for (text mode without them).
# The third-party libraries it links are built once from their release archives
# (DUNMARROW_THIRD_PARTY_DIR, by default shared/third_party beside the checkout)
# and cached under ${XDG_CACHE_HOME:-~/.cache}/dunmarrow by their digests; the
# launcher itself is built in build-release/. DUNMARROW_RELEASE_KEY, when set,
# is the build's release key setting (see the README's "Signing releases").
#
# Publish the files with the release maker, which writes the manifest's
# launcher entries:
#   dunmarrow-make-release ... --launcher N --launcher-file linux=OUT_DIR/dunmarrow-launcher-vN
#
#   bash scripts/release.sh [OUT_DIR]
#   DUNMARROW_RELEASE_KEY=<64 hex digits> bash scripts/release.sh OUT_DIR   (a launcher for signed releases)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-out/release}
third_party=${DUNMARROW_THIRD_PARTY_DIR:-$(cd .. && pwd)/shared/third_party}

bash scripts/setup.sh
launchers=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(cd .. && pwd)}
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The first configuration builds the third-party libraries (minutes); its
# output is kept in build-release/configure.log.
mkdir -p build-release
cmake -S . -B build-release -G Ninja -DDUNMARROW_PORTABLE=ON -DCMAKE_BUILD_TYPE=Release \
  -DDUNMARROW_THIRD_PARTY_DIR="$third_party" -DDUNMARROW_RELEASE_KEY="${DUNMARROW_RELEASE_KEY:-}" \
  "${launchers[@]}" >build-release/configure.log 2>&1 || { cat build-release/configure.log >&2; exit 1; }
cmake --build build-release --target dunmarrow-launcher

built=build-release/src/main/dunmarrow-launcher
version=$("$built" --launcher-version)
mkdir -p "$out"
linux_file="$out/dunmarrow-launcher-v$version"
strip --strip-all -o "$linux_file.tmp" "$built"
mv "$linux_file.tmp" "$linux_file"
bash scripts/check_release_file.sh "$linux_file"

# The Windows launcher, "DunmarrowLauncher-v$version.exe", joins the release
# files here once its cross-build exists: build it, then copy it to
# "$out/DunmarrowLauncher-v$version.exe".
