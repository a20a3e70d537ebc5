#!/usr/bin/env bash
# Times the launcher's extraction and verification of a ~1.5 GiB game-like
# tar.gz against the machine's limits and the standard tools, on the same
# archive in the same run:
#   extraction vs the disk's limit: the same bytes written from memory as one
#     file and flushed once, as `dd conv=fsync` does, which no layout of many
#     files can beat (target: at least 0.9 of its speed)
#   extraction vs the same files written from memory the launcher's way (its
#     threads, write size and flushes, no inflating and no hashing): what is
#     left of the gap to the disk's limit is this pattern's own cost
#   extraction vs `bsdtar -xf` followed by an fsync of every file (target: at most 1.1x)
#   extraction vs GNU `tar -xzf` (target: at least 2.5x faster)
#   verification vs the CPU's limit: both cores hashing the same files with
#     OpenSSL from the page cache (target: at least 0.9 of its speed)
#   verification vs `sha256sum` over the same files (target: at least 4x faster)
#   verification from a cold disk (the files dropped from the page cache with
#     POSIX_FADV_DONTNEED after a sync, no root needed) vs reading the same
#     files cold in verification's order by as many threads, not hashing
#     (target: at least 0.9 of its speed)
# The launcher's and the limits' times are measured inside the driver, without
# process start-up or reading the archive into memory.
# Usage: bench/install_extract_bench.sh [BUILD_DIR [RELEASE_BUILD_DIR]]
#   BUILD_DIR: a development build configured with -DDUNMARROW_BENCH=ON
#   RELEASE_BUILD_DIR: a release-file build (-DDUNMARROW_PORTABLE=ON
#     -DDUNMARROW_BENCH=ON); its extraction and verification are timed beside
# Each timing is the best of RUNS (default 2). Needs ~5 GiB free in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
release_build=${2:-}
runs=${RUNS:-2}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BENCH=ON -DDUNMARROW_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 install_extract_bench install_bench_tools >/dev/null
driver=$build/bench/install_extract_bench
tools=$build/bench/install_bench_tools
release_driver=""
if [ -n "$release_build" ]; then
  ninja -C "$release_build" -j2 install_extract_bench >/dev/null
  release_driver=$release_build/bench/install_extract_bench
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-extract-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
archive=$work/game.tar.gz
echo "generating archive..."
"$tools" generate "$archive"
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

bsdtar_fsync() { bsdtar -xf "$archive" -C "$work/out" && "$tools" fsync-tree "$work/out"; }
gnu_tar() { tar -xzf "$archive" -C "$work/out"; }
launcher_extract() { "$driver" extract "$archive" "$work/out" >"$work/extract.txt"; }

time_best "bsdtar -xf + fsync" bsdtar_fsync; t_bsdtar=$best
time_best "tar -xzf" gnu_tar; t_tar=$best
time_best "extract_archive" launcher_extract; t_ours=$best
# seconds_best NAME PROGRAM ARGS...: the best in-driver time of $runs runs on a fresh $work/out.
seconds_best() {
  local name=$1; shift
  local best_s=""
  for _ in $(seq "$runs"); do
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    "$@" >"$work/driver.txt"
    local s; s=$(sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$work/driver.txt")
    if [ -z "$best_s" ] || less "$s" "$best_s"; then best_s=$s; fi
  done
  printf '%-28s %8.3f s   (%s)\n' "$name" "$best_s" "$(cat "$work/driver.txt")"
  best=$best_s
}
seconds_best "disk limit (one file, 1 flush)" "$tools" sequential-limit "$archive" "$work/out"; t_disk=$best
seconds_best "launcher's write pattern" "$tools" pattern-limit "$archive" "$work/out"; t_pattern=$best
if [ -n "$release_driver" ]; then
  seconds_best "release file's extraction" "$release_driver" extract "$archive" "$work/out"; t_release=$best
fi
seconds_best "extract_archive (in driver)" "$driver" extract "$archive" "$work/out"; t_ours_in=$best

# Verification reads the tree the last extraction left, from the page cache for both.
files=$work/files.txt
(cd "$work/out/versions/1" && find Dunmarrow -type f -print0) >"$files"
in_driver() { sed -n 's/^seconds=\([0-9.]*\).*/\1/p' "$1"; }
best_v=""; best_h=""; best_s=""; best_rv=""
for _ in $(seq "$runs"); do
  "$driver" verify "$work/out" >"$work/verify.txt"; s=$(in_driver "$work/verify.txt")
  if [ -z "$best_v" ] || less "$s" "$best_v"; then best_v=$s; fi
  "$tools" hash-limit "$work/out" >"$work/hash.txt"; s=$(in_driver "$work/hash.txt")
  if [ -z "$best_h" ] || less "$s" "$best_h"; then best_h=$s; fi
  if [ -n "$release_driver" ]; then
    "$release_driver" verify "$work/out" >"$work/release-verify.txt"; s=$(in_driver "$work/release-verify.txt")
    if [ -z "$best_rv" ] || less "$s" "$best_rv"; then best_rv=$s; fi
  fi
  t0=$(now); (cd "$work/out/versions/1" && xargs -0 sha256sum <"$files" >/dev/null); s=$(calc "$(now) - $t0")
  if [ -z "$best_s" ] || less "$s" "$best_s"; then best_s=$s; fi
done
printf '%-28s %8.3f s\n' "CPU limit (2 x OpenSSL)" "$best_h" "verify_version (in driver)" "$best_v" "sha256sum" "$best_s"
echo "verify_version: $(cat "$work/verify.txt")"
# From a cold disk: each run drops the files from the page cache first.
best_cr=""; best_cv=""
for _ in $(seq "$runs"); do
  "$tools" evict "$work/out" >"$work/evict.txt"
  "$tools" read-limit "$work/out" >"$work/read.txt"; s=$(in_driver "$work/read.txt")
  if [ -z "$best_cr" ] || less "$s" "$best_cr"; then best_cr=$s; fi
  "$tools" evict "$work/out" >"$work/evict.txt"
  "$driver" verify "$work/out" >"$work/cold-verify.txt"; s=$(in_driver "$work/cold-verify.txt")
  if [ -z "$best_cv" ] || less "$s" "$best_cv"; then best_cv=$s; fi
done
printf '%-28s %8.3f s   (%s)\n' "cold read limit" "$best_cr" "$(cat "$work/evict.txt")" \
  "cold verify_version" "$best_cv" "$(cat "$work/cold-verify.txt")"
if [ -n "$release_driver" ]; then
  printf '%-28s %8.3f s   (%s)\n' "release file's verification" "$best_rv" "$(cat "$work/release-verify.txt")"
fi

echo
printf 'disk limit / extract         %6.2f   (target >= 0.90)\n' "$(calc "$t_disk / $t_ours_in")"
printf 'write pattern / extract      %6.2f   (the pattern without inflating and hashing)\n' "$(calc "$t_pattern / $t_ours_in")"
printf 'disk limit / write pattern   %6.2f   (what the pattern itself costs)\n' "$(calc "$t_disk / $t_pattern")"
printf 'CPU limit / verify (warm)    %6.2f   (target >= 0.90)\n' "$(calc "$best_h / $best_v")"
printf 'cold read / verify (cold)    %6.2f   (target >= 0.90)\n' "$(calc "$best_cr / $best_cv")"
if [ -n "$release_driver" ]; then
  printf 'release file / development   %6.2f extraction, %.2f verification (time ratio; 1 = as fast)\n' \
    "$(calc "$t_release / $t_ours_in")" "$(calc "$best_rv / $best_v")"
fi
printf 'extract / (bsdtar + fsync)  %6.2f   (target <= 1.10)\n' "$(calc "$t_ours / $t_bsdtar")"
printf 'tar -xzf / extract           %6.2f   (target >= 2.50)\n' "$(calc "$t_tar / $t_ours")"
printf 'sha256sum / verify           %6.2f   (target >= 4.00)\n' "$(calc "$best_s / $best_v")"
