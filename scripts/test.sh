#!/usr/bin/env bash
# Builds the launcher and runs every test.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  the same suite under AddressSanitizer and UBSan, in build-asan/
#   scripts/test.sh --tsan [ctest args]
#                               the suite under ThreadSanitizer, in build-tsan/ (for example
#                               `--tsan -R engine` for the engine alone)
set -euo pipefail
cd "$(dirname "$0")/.."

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
cmake -S . -B "$build_dir" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$build_dir"
"${runner[@]}" ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
