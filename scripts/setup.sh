#!/usr/bin/env bash
# Installs every Debian package the launcher needs to build, test and benchmark.
# Idempotent: the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libfmt-dev
  libzip-dev zip libarchive-dev libarchive-tools libisal-dev libzstd-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nginx-light curl
  pngquant
  desktop-file-utils
  xclip
  xvfb xauth xdotool x11-utils libx11-dev mesa-utils libgl1-mesa-dri fonts-dejavu-core fonts-droid-fallback libfreetype-dev
  googletest
  # The Windows build: MinGW-w64 cross compilers (posix threads), Wine to run
  # its tests, and the MinGW builds of zlib and libgcrypt.
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 wine64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  # The release file (scripts/release.sh): ISA-L's assembler kernels, and the
  # headers GLFW's X11 and Wayland back ends are compiled against
  nasm libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libxext-dev libwayland-dev libxkbcommon-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
