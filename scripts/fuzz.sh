#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it.
#   scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]
# TARGET is a name given to launcher_fuzz_target in fuzz/*.cmake (for example
# read_manifest). The build lives in build-fuzz/; the growing corpus in
# build-fuzz/corpus/TARGET, seeded from fuzz/seeds/TARGET when that exists.
# Crash inputs are written to build-fuzz/crashes/. The default run is 60 s.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: scripts/fuzz.sh TARGET [SECONDS] [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : 1 ))

# libstdc++'s <expected> needs a newer clang than the distribution default.
# clang 16 implements everything <expected> uses (conditionally trivial special
# members) but still announces concepts as 201907, which hides std::expected;
# the define below announces what it implements.
cc=${FUZZ_CC:-clang-16}
cxx=${FUZZ_CXX:-clang++-16}
cxx_flags=${FUZZ_CXX_FLAGS:--U__cpp_concepts -D__cpp_concepts=202002L}
if ! command -v "$cxx" >/dev/null; then bash scripts/setup.sh; fi

build=build-fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMARROW_FUZZ=ON -DDUNMARROW_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 "${target}_fuzz"

corpus="$build/corpus/$target"
mkdir -p "$corpus" "$build/crashes"
dirs=("$corpus")
if [ -d "fuzz/seeds/$target" ]; then dirs+=("fuzz/seeds/$target"); fi
exec "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -artifact_prefix="$build/crashes/${target}-" \
  -print_final_stats=1 "$@" "${dirs[@]}"
