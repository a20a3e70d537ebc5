#!/usr/bin/env bash
# Times the launcher's extraction and verification of a ~1.5 GiB game-like
# tar.gz against the standard tools, on the same archive in the same run:
#   extraction vs `bsdtar -xf` followed by an fsync of every file (target: at most 1.1x)
#   extraction vs GNU `tar -xzf` (target: at least 2.5x faster)
#   verification vs `sha256sum` over the same files (target: at least 4x faster)
# Usage: bench/install_extract_bench.sh [BUILD_DIR]   (BUILD_DIR configured with -DDUNMARROW_BENCH=ON)
# Each timing is the best of RUNS (default 2). Needs ~5 GiB free in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-2}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BENCH=ON -DDUNMARROW_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 install_extract_bench >/dev/null
driver=$build/bench/install_extract_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-extract-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/game.tar.gz
echo "generating archive..."
"$driver" generate "$archive"
cat "$archive" >/dev/null  # every tool starts with the archive in the page cache

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
less() { awk "BEGIN { exit !($1 < $2) }"; }
best=""
# time_best NAME COMMAND...: runs the command $runs times on a fresh folder
# $work/out, flushing and removing it in between, and keeps the best time.
time_best() {
  local name=$1; shift
  local best_s=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    local t0; t0=$(now)
    "$@"
    local s; s=$(calc "$(now) - $t0")
    if [ -z "$best_s" ] || less "$s" "$best_s"; then best_s=$s; fi
  done
  printf '%-28s %8.3f s\n' "$name" "$best_s"
  best=$best_s
}

bsdtar_fsync() { bsdtar -xf "$archive" -C "$work/out" && "$driver" fsync-tree "$work/out"; }
gnu_tar() { tar -xzf "$archive" -C "$work/out"; }
launcher_extract() { "$driver" extract "$archive" "$work/out" >"$work/extract.txt"; }

time_best "bsdtar -xf + fsync" bsdtar_fsync; t_bsdtar=$best
time_best "tar -xzf" gnu_tar; t_tar=$best
time_best "extract_archive" launcher_extract; t_ours=$best
echo "extract_archive: $(cat "$work/extract.txt")"

# Verification reads the tree the last extraction left, from the page cache for both.
files=$work/files.txt
(cd "$work/out/versions/1" && find Dunmarrow -type f -print0) >"$files"
best_v=""; best_s=""
for _ in $(seq "$runs"); do
  t0=$(now); "$driver" verify "$work/out" >"$work/verify.txt"; s=$(calc "$(now) - $t0")
  if [ -z "$best_v" ] || less "$s" "$best_v"; then best_v=$s; fi
  t0=$(now); (cd "$work/out/versions/1" && xargs -0 sha256sum <"$files" >/dev/null); s=$(calc "$(now) - $t0")
  if [ -z "$best_s" ] || less "$s" "$best_s"; then best_s=$s; fi
done
printf '%-28s %8.3f s\n' "verify_version" "$best_v" "sha256sum" "$best_s"
echo "verify_version: $(cat "$work/verify.txt")"

echo
printf 'extract / (bsdtar + fsync)  %6.2f   (target <= 1.10)\n' "$(calc "$t_ours / $t_bsdtar")"
printf 'tar -xzf / extract           %6.2f   (target >= 2.50)\n' "$(calc "$t_tar / $t_ours")"
printf 'sha256sum / verify           %6.2f   (target >= 4.00)\n' "$(calc "$best_s / $best_v")"
