#!/usr/bin/env bash
# Builds the launcher and runs every test.
#   scripts/test.sh             the normal build, in build/, and the Linux release file
#                               (scripts/release.sh into build-release/files/), whose start-up
#                               needs the suite checks
#   scripts/test.sh --sanitize  the same suite under AddressSanitizer and UBSan, in build-asan/
#   scripts/test.sh --tsan [ctest args]
#                               the suite under ThreadSanitizer, in build-tsan/ (for example
#                               `--tsan -R engine` for the engine alone)
#   scripts/test.sh --windows [ctest args]
#                               the Windows build, cross-compiled with MinGW-w64 into
#                               build-windows/, its tests run under Wine; the Linux build in
#                               build/ supplies the programs that drive the console flow; the
#                               third-party archives come from DUNMARROW_THIRD_PARTY_DIR, by
#                               default shared/third_party beside the checkout
set -euo pipefail
cd "$(dirname "$0")/.."

launchers=()
if command -v ccache >/dev/null; then
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths below the checkout are hashed relative to it, so a fresh clone in
  # another folder reuses what an earlier one compiled.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi

if [ "${1:-}" = "--windows" ]; then
  third_party=${DUNMARROW_THIRD_PARTY_DIR:-$(cd .. && pwd)/shared/third_party}
  bash scripts/setup.sh
  # The Linux side of the end-to-end tests: the loopback server's driver, the release tool and
  # the Linux window the Windows one is compared with.
  cmake -S . -B build -G Ninja "${launchers[@]}" >/dev/null
  cmake --build build --target wine_console_flow_tests wine_https_tests wine_download_tests wine_launcher_tests \
    wine_window_tests \
    wine_release_tool_tests dunmarrow-make-release
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DDUNMARROW_THIRD_PARTY_DIR="$third_party" -DDUNMARROW_HOST_BUILD_DIR=build "${launchers[@]}" >/dev/null
  cmake --build build-windows
  # The first test sets up the Wine prefixes the others share (about half a minute each, once).
  ctest --test-dir build-windows --output-on-failure -j "$(nproc)" "${@:2}"
  exit
fi

build_dir=build
extra=()
runner=()
ctest_args=()
case "${1:-}" in
  --sanitize)
    build_dir=build-asan
    extra=(-DDUNMARROW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    ;;
  --tsan)
    build_dir=build-tsan
    extra=(-DDUNMARROW_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    ctest_args=("${@:2}")
    # Every report fails its test. The runtime of g++ 12 cannot map its shadow
    # memory under the address-space randomisation of some newer kernels, so
    # the tests run with randomisation off when setarch can do that.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    if setarch "$(uname -m)" -R true 2>/dev/null; then runner=(setarch "$(uname -m)" -R); fi
    ;;
esac

bash scripts/setup.sh
if [ "$build_dir" = build ]; then
  bash scripts/release.sh build-release/files
  release_file=$(ls -t build-release/files/dunmarrow-launcher-v* | head -n 1)
  extra+=(-DDUNMARROW_RELEASE_FILE="$PWD/$release_file")
fi
cmake -S . -B "$build_dir" -G Ninja "${launchers[@]}" "${extra[@]}" >/dev/null
cmake --build "$build_dir"
"${runner[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
