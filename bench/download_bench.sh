#!/usr/bin/env bash
# Throughput and memory of download_artifact against curl, in one run, on the
# same file served by the same nginx on loopback.
#   bench/download_bench.sh BUILD_DIR [SIZE_MIB [RELEASE_BUILD_DIR]]
# BUILD_DIR is a build configured with -DDUNMARROW_BENCH=ON; the driver is
# built there if needed. RELEASE_BUILD_DIR, a release-file build
# (-DDUNMARROW_PORTABLE=ON -DDUNMARROW_BENCH=ON), adds its driver beside.
# Prints MiB/s of each contender (best of the runs)
# and the ratios, and the driver's peak memory above its baseline. The driver
# flushes the file to disk before verifying it and curl does not, so curl
# followed by sync is shown too, for reference.
# It also counts the CPU time the whole machine spends (from /proc/stat) on
# `curl -o` and on OpenSSL hashing the file: when the transfer alone keeps
# every core busy, the hash cannot hide behind it, and the shortest a
# download that also hashes can take is the two CPU times spread over the
# cores. The driver also puts the file on disk, which curl -o leaves to the
# kernel: the disk's bound is the same file copied from the page cache and
# flushed (dd with conv=fsync). The slower of the bounds, and the driver's
# ratio to it, are printed beside.
set -euo pipefail

build=${1:?usage: download_bench.sh BUILD_DIR [SIZE_MIB]}
size_mib=${2:-1024}
runs=5

release_build=${3:-}
ninja -C "$build" download_bench_driver >/dev/null
driver="$build/bench/download_bench_driver"
release_driver=""
if [ -n "$release_build" ]; then
  ninja -C "$release_build" download_bench_driver >/dev/null
  release_driver="$release_build/bench/download_bench_driver"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/download-bench-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/tmp"
echo "making a ${size_mib} MiB incompressible file..." >&2
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/artifact.bin"
size=$(stat -c %s "$work/www/artifact.bin")
digest=$(sha256sum "$work/www/artifact.bin" | cut -d' ' -f1)

. "$(dirname "$0")/loopback_nginx.sh"
url="http://127.0.0.1:$port/artifact.bin"

now() { date +%s.%N; }
cores=$(nproc)
ticks=$(getconf CLK_TCK)
# CPU time of every core, busy (not idle, not waiting for the disk), in seconds.
busy_seconds() {
  awk -v hz="$ticks" '/^cpu / { printf "%.6f", ($2 + $3 + $4 + $7 + $8 + $9) / hz }' /proc/stat
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
curl_to_file() { curl -s -o "$work/out" "$url"; }
# Sets wall and cpu to the seconds the command took and the CPU time the
# machine spent meanwhile; its output is removed afterwards.
measured() {
  local t0 c0 t1 c1
  t0=$(now); c0=$(busy_seconds)
  "$@" >/dev/null
  t1=$(now); c1=$(busy_seconds)
  rm -f "$work/out"
  wall=$(calc "$t1 - $t0"); cpu=$(calc "$c1 - $c0")
}
hash_file() { openssl dgst -sha256 "$work/www/artifact.bin"; }
write_and_flush() { dd if="$work/www/artifact.bin" of="$work/out" bs=1M conv=fsync status=none; }
curl_to_sha256sum() { curl -s "$url" | sha256sum; }
curl_and_sync() { curl -s -o "$work/out" "$url" && sync "$work/out"; }
driver_run() {
  rm -f "$work/out"
  "$driver" "$url" "$work/out" "$digest" "$size" >"$work/driver.txt"
}
release_run() {
  rm -f "$work/out"
  "$release_driver" "$url" "$work/out" "$digest" "$size" >/dev/null
}

curl -s -o /dev/null "$url"  # the served file is in the page cache from here on

best_curl=999999 best_pipe=999999 best_driver=999999 best_synced=999999 best_release=999999 peak_rise=0
curl_cpu=999999 hash_cpu=999999 curl_busy=0 best_disk=999999
min() { calc "($1 < $2) ? $1 : $2"; }
max() { calc "($1 > $2) ? $1 : $2"; }
for run in $(seq "$runs"); do
  measured curl_to_file; best_curl=$(min "$wall" "$best_curl"); curl_cpu=$(min "$cpu" "$curl_cpu")
  curl_busy=$(max "$(calc "$cpu / $wall")" "$curl_busy")
  measured hash_file; hash_cpu=$(min "$cpu" "$hash_cpu")
  measured write_and_flush; best_disk=$(min "$wall" "$best_disk")
  measured curl_to_sha256sum; best_pipe=$(min "$wall" "$best_pipe")
  measured driver_run; best_driver=$(min "$wall" "$best_driver")
  measured curl_and_sync; best_synced=$(min "$wall" "$best_synced")
  if [ -n "$release_driver" ]; then measured release_run; best_release=$(min "$wall" "$best_release"); fi
  before=$(sed -n 's/.*peak_before_kib=\([0-9]*\).*/\1/p' "$work/driver.txt")
  after=$(sed -n 's/.*peak_after_kib=\([0-9]*\).*/\1/p' "$work/driver.txt")
  rise=$((after - before))
  [ "$rise" -gt "$peak_rise" ] && peak_rise=$rise
  echo "run $run done" >&2
done

mib=$(calc "$size / 1048576")
rate() { calc "$mib / $1"; }
printf 'file size                     %d MiB\n' "$size_mib"
printf 'curl -s -o FILE               %8.1f MiB/s\n' "$(rate "$best_curl")"
printf 'curl -s | sha256sum           %8.1f MiB/s\n' "$(rate "$best_pipe")"
printf 'curl -s -o FILE && sync FILE  %8.1f MiB/s\n' "$(rate "$best_synced")"
printf 'download_artifact             %8.1f MiB/s\n' "$(rate "$best_driver")"
if [ -n "$release_driver" ]; then
  printf 'release file download_artifact %7.1f MiB/s\n' "$(rate "$best_release")"
fi
printf 'ratio vs curl -o              %8.3f   (target >= 0.95)\n' "$(calc "$best_curl / $best_driver")"
printf 'ratio vs curl | sha256sum     %8.3f   (target > 1)\n' "$(calc "$best_pipe / $best_driver")"
# The CPU bound: the transfer's and the hash's CPU time over every core,
# never shorter than the transfer itself.
cpu_bound=$(max "$best_curl" "$(calc "($curl_cpu + $hash_cpu) / $cores")")
bound=$(max "$cpu_bound" "$best_disk")
printf 'cores busy during curl -o     %8.2f of %d\n' "$curl_busy" "$cores"
printf 'CPU bound: curl -o %.2f s + sha256 %.2f s of CPU over %d cores: %.1f MiB/s\n' "$curl_cpu" "$hash_cpu" "$cores" "$(rate "$cpu_bound")"
printf 'disk bound: the file written and flushed (dd): %.1f MiB/s\n' "$(rate "$best_disk")"
printf 'ratio vs the slower bound     %8.3f\n' "$(calc "$bound / $best_driver")"
printf 'peak memory above baseline    %8.1f MiB (target < 16)\n' "$(calc "$peak_rise / 1024")"
