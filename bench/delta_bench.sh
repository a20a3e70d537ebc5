#!/usr/bin/env bash
# What updates by chunks cost, in one run, on a game-like tree of about
# 1.5 GB (a 1 GiB pak, the executable and a few thousand small files of
# random data, built from seeds in a temporary folder):
#   - every release is published with delta::publish into one chunk store,
#     which nginx serves on loopback; the bytes moved are the body bytes
#     nginx logs (index root and pages included);
#   - each update is the launcher's own (install_release with updates by
#     chunks) in a driver process of its own, whose time, disk writes
#     (/proc/self/io) and peak memory are the update's alone;
#   - the yardsticks are measured in the same run: what a fixed 1 MiB grid
#     moves for the same edit (a block moves when its bytes differ from the
#     old file's block of the same number), the whole tar.gz, the disk's time
#     to write the changed files' bytes alone, SHA-256 on one core.
# Edits: A (64 KiB inserted in the middle of the pak, 4 KiB overwritten a
# quarter in, 2 % of the small files rewritten), B (1 MiB inserted into the
# pak), then ten releases of small edits, updated in one step from the first
# to the last.
# Usage: [PAK_MIB=N] bench/delta_bench.sh [BUILD_DIR]
#   BUILD_DIR: a development build configured with -DDUNMARROW_BENCH=ON
#   (made as a Release build in build-bench when missing).
#   PAK_MIB: the pak's size (default 1024), to see what grows with the game.
# Needs about 8 GB free in TMPDIR and nginx; takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BENCH=ON -DDUNMARROW_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 delta_bench_tree delta_bench_update chunker_bench >/dev/null
tool=$build/bench/delta_bench_tree
updater=$build/bench/delta_bench_update
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/dunmarrow-delta-bench-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
tree=$work/tree
store=$work/www/chunks
root=$work/root
mkdir -p "$work/www" "$work/tmp" "$root"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# field NAME TEXT: the value of NAME=... in a key=value line.
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
mb() { awk "BEGIN { printf \"%.2f MB\", $1 / 1e6 }"; }
step() { echo "$*" >&2; }

step "generating the tree..."
generated=$("$tool" generate "$tree" "${PAK_MIB:-1024}")
tree_bytes=$(field tree_bytes "$generated")
small_files=$(field small_files "$generated")

access_log=$work/access.log
. "$(dirname "$0")/loopback_nginx.sh"
base="http://127.0.0.1:$port/"

declare -A root_of size_of
# publish VERSION: publishes the tree as VERSION; sets `published`.
publish() {
  published=$("$tool" publish "$tree" "$store")
  root_of[$1]=$(field root "$published")
  size_of[$1]=$(field root_size "$published")
}
# update VERSION: updates the install root to VERSION; sets `updated`, `moved`
# (body bytes nginx sent) and `requests`.
update() {
  : >"$work/access.log"
  sync  # the update starts with nothing of the steps before it left to flush
  updated=$("$updater" "$root" "$base" "$1" "${root_of[$1]}" "${size_of[$1]}")
  moved=$(awk '{ s += $2 } END { print s + 0 }' "$work/access.log")
  requests=$(wc -l <"$work/access.log")
  if grep -q 'tar.gz' "$work/access.log"; then echo "the update fell back to the archive" >&2; exit 1; fi
}

step "publishing release 1..."
publish 1; first_publish=$published
"$tool" install "$tree" "$store" "${root_of[1]}" "$root" 1 >/dev/null
step "measuring the whole archive (tar | gzip -1)..."
archive_bytes=$(tar -cf - -C "$tree" Dunmarrow | gzip -1 | wc -c)

step "edit A: release 2..."
edit_a=$("$tool" edit "$tree" a)
publish 2; publish_a=$published
step "updating 1 -> 2..."
update 2; update_a=$updated; moved_a=$moved; requests_a=$requests
delta_a=$("$tool" delta "$store" "${root_of[1]}" "${root_of[2]}")
# The disk's time for the changed files' bytes alone: the better of two runs
# (both are printed: the first often pays for memory the machine hands out
# for the first time, as the update did).
limit_a= limit_runs=
for _ in 1 2; do
  sync
  l=$("$tool" write-limit "$work/limit-a" "$(field changed_file_bytes "$edit_a")"); rm -f "$work/limit-a"
  limit_runs="$limit_runs $(field seconds "$l") s"
  if [ -z "$limit_a" ] || awk "BEGIN { exit !($(field seconds "$l") < $(field seconds "$limit_a")) }"; then limit_a=$l; fi
done

step "edit B: release 3..."
edit_b=$("$tool" edit "$tree" b)
publish 3
step "updating 2 -> 3..."
update 3; update_b=$updated; moved_b=$moved; requests_b=$requests
rm -rf "$root/versions/1"  # neither current nor previous any more: disk space

sum_changed=0 sum_grid=0 sum_patches=0 sum_patch_index=0 sum_file_bytes=0
for k in $(seq 10); do
  step "ten releases: release $((3 + k))..."
  e=$("$tool" edit "$tree" "chain$k")
  sum_changed=$((sum_changed + $(field changed_bytes "$e")))
  publish $((3 + k))
  d=$("$tool" delta "$store" "${root_of[$((2 + k))]}" "${root_of[$((3 + k))]}")
  sum_patches=$((sum_patches + $(field chunk_bytes "$d")))
  sum_patch_index=$((sum_patch_index + $(field index_bytes "$d")))
done
step "updating 3 -> 13..."
update 13; update_c=$updated; moved_c=$moved; requests_c=$requests
union_c=$("$tool" delta "$store" "${root_of[3]}" "${root_of[13]}")
step "re-publishing with 1 % of the bytes changed..."
edit_p=$("$tool" edit "$tree" one-percent)
publish 14; publish_p=$published

step "chunker and SHA-256 on one core..."
chunker=$("$build/bench/chunker_bench" 256 | tail -1)

fs_type=$(df -T "$work" | awk 'NR == 2 { print $2 }')
avg_chunk=$((64 * 1024))
echo
echo "Tree: $(mb "$tree_bytes") in $((small_files + 2)) files (${PAK_MIB:-1024} MiB pak, $small_files small files); tar.gz $(mb "$archive_bytes"); temp folder on $fs_type"
echo "Moved = body bytes nginx sent, index root and pages included. Chunks average 64 KiB."
echo
report_edit() {  # NAME EDIT MOVED REQUESTS
  local changed grid; changed=$(field changed_bytes "$2"); grid=$(field grid_bytes "$2")
  printf '%-8s changed %s; moved %s in %d requests; fixed 1 MiB grid %s; whole archive %s\n' "$1" \
    "$(mb "$changed")" "$(mb "$3")" "$4" "$(mb "$grid")" "$(mb "$archive_bytes")"
}
report_edit "Edit A" "$edit_a" "$moved_a" "$requests_a"
changed_a=$(field changed_bytes "$edit_a")
bound_a=$(calc "1.25 * $changed_a + 2 * $avg_chunk")
printf '         moved / (1.25 x changed + 2 chunks) = %.3f (target <= 1); moved / archive = %.3f %% (target < 1 %%)\n' \
  "$(calc "$moved_a / $bound_a")" "$(calc "100 * $moved_a / $archive_bytes")"
printf '         grid / moved = %.1f; archive / moved = %.1f\n' \
  "$(calc "$(field grid_bytes "$edit_a") / $moved_a")" "$(calc "$archive_bytes / $moved_a")"
printf '         of which index %s, chunks %s (the chunks the old version lacks); the launcher announced %s\n' \
  "$(mb "$(field index_bytes "$delta_a")")" "$(mb "$(field chunk_bytes "$delta_a")")" "$(mb "$(field announced_bytes "$update_a")")"
report_edit "Edit B" "$edit_b" "$moved_b" "$requests_b"
printf '         moved = %.3f MiB (target <= 1.25 MiB); quoted, not measured: desync ~1.75 MiB, zchunk 1.65, zsync 6\n' \
  "$(calc "$moved_b / 1048576")"
printf 'Ten versions behind (3 -> 13): moved %s in %d requests; union of the changes %s of chunks + %s of index;\n' \
  "$(mb "$moved_c")" "$requests_c" "$(mb "$(field chunk_bytes "$union_c")")" "$(mb "$(field index_bytes "$union_c")")"
printf '         sum of the ten one-step patches %s of chunks + %s of index; %s changed in all\n' \
  "$(mb "$sum_patches")" "$(mb "$sum_patch_index")" "$(mb "$sum_changed")"
printf '         moved / union (chunks + index) = %.3f; moved / sum of patches = %.3f\n' \
  "$(calc "$moved_c / ($(field chunk_bytes "$union_c") + $(field index_bytes "$union_c"))")" \
  "$(calc "$moved_c / ($sum_patches + $sum_patch_index)")"
echo
printf 'Update A on loopback: %.2f s; writing the changed files'"'"' %s alone with fsync: %.2f s (runs:%s); update / write = %.2f (target: close to 1)\n' \
  "$(field seconds "$update_a")" "$(mb "$(field changed_file_bytes "$edit_a")")" "$(field seconds "$limit_a")" \
  "$limit_runs" "$(calc "$(field seconds "$update_a") / $(field seconds "$limit_a")")"
printf 'Update B on loopback: %.2f s; ten behind: %.2f s\n' "$(field seconds "$update_b")" "$(field seconds "$update_c")"
disk_report() {  # NAME UPDATE EDIT_FILE_BYTES
  local w c; w=$(field write_bytes "$2"); c=$(field cancelled_write_bytes "$2")
  printf '%-8s disk writes %s, %s of them cancelled before reaching the disk; changed files %s; writes / changed files = %.3f, without the cancelled %.3f (target <= 1.5) on %s\n' \
    "$1" "$(mb "$w")" "$(mb "$c")" "$(mb "$3")" "$(calc "$w / $3")" "$(calc "($w - $c) / $3")" "$fs_type"
}
disk_report "Update A" "$update_a" "$(field changed_file_bytes "$edit_a")"
disk_report "Update B" "$update_b" "$(field changed_file_bytes "$edit_b")"
echo "         (XFS and Btrfs: a loop-mounted image needs root to mount, so this bench does not make one)"
printf 'Update peak memory: A %d KiB, B %d KiB, ten behind %d KiB (target < 65536 KiB)\n' \
  "$(field peak_rss_kib "$update_a")" "$(field peak_rss_kib "$update_b")" "$(field peak_rss_kib "$update_c")"
echo
echo "Chunker: $chunker"
printf 'Publish, all new (%s): %.2f s wall, %.2f s CPU = %.0f MB/s per core of new data (target >= 300); peak memory %d KiB (target < 1 GiB)\n' \
  "$(mb "$(field bytes "$first_publish")")" "$(field seconds "$first_publish")" "$(field cpu_seconds "$first_publish")" \
  "$(calc "$(field new_plain_bytes "$first_publish") / $(field cpu_seconds "$first_publish") / 1e6")" \
  "$(field peak_rss_kib "$first_publish")"
# publish only encodes (compresses) a chunk it stores, so new chunks = chunks compressed.
republish() {  # NAME PUBLISHED CHANGED_BYTES
  printf '%-24s %.2f %% of the bytes changed: %.2f s wall, %.2f s CPU (%.0f MB/s read); %d of %d chunks new and compressed, %s plain, %s stored, for %s changed; peak memory %d KiB\n' \
    "$1" "$(calc "100 * $3 / $tree_bytes")" "$(field seconds "$2")" "$(field cpu_seconds "$2")" \
    "$(calc "$(field bytes "$2") / $(field seconds "$2") / 1e6")" "$(field new_chunks "$2")" "$(field chunks "$2")" \
    "$(mb "$(field new_plain_bytes "$2")")" "$(mb "$(field new_stored_bytes "$2")")" "$(mb "$3")" "$(field peak_rss_kib "$2")"
}
republish "Re-publish, 1 %:" "$publish_p" "$(field changed_bytes "$edit_p")"
republish "Re-publish of edit A:" "$publish_a" "$changed_a"
printf 'Index of release 1: %s = %.3f %% of the game (target <= 0.1 %%)\n' "$(mb "$(field index_bytes "$first_publish")")" \
  "$(calc "100 * $(field index_bytes "$first_publish") / $tree_bytes")"
echo
echo "Raw figures:"
printf '  %s\n' "generate: $generated" "publish 1: $first_publish" "edit A: $edit_a" "publish 2: $publish_a" \
  "update A: $update_a" "write limit A: $limit_a" "edit B: $edit_b" "update B: $update_b" "update 3 -> 13: $update_c" \
  "union 3 -> 13: $union_c" "delta 1 -> 2: $delta_a" "edit 1 %: $edit_p" "publish 1 %: $publish_p"
