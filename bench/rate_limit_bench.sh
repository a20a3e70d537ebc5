#!/usr/bin/env bash
# The download speed limit as a rate: download_artifact under limits of 1, 10
# and 100 MB/s (and any given), each for a 10-second window of one transfer
# from nginx on loopback, beside the same download without a limit.
#   bench/rate_limit_bench.sh BUILD_DIR [MBPS...]
# BUILD_DIR is a build configured with -DDUNMARROW_BENCH=ON; the driver is
# built there if needed. Prints a table: the limit, the rate achieved over the
# window and how far it is from the limit (the goal: within 10 %).
set -euo pipefail

build=${1:?usage: rate_limit_bench.sh BUILD_DIR [MBPS...]}
shift
limits=("$@")
[ ${#limits[@]} -gt 0 ] || limits=(1 10 100)
window=10

ninja -C "$build" rate_limit_bench_driver >/dev/null
driver="$build/bench/rate_limit_bench_driver"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/rate-limit-bench-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Large enough that the fastest limit's window ends before the file does.
largest=$(printf '%s\n' "${limits[@]}" | sort -g | tail -n 1)
size_mb=$(awk -v l="$largest" -v w="$window" 'BEGIN { printf "%d", l * w * 1.3 + 64 }')
mkdir -p "$work/www" "$work/tmp"
echo "making a ${size_mb} MB incompressible file..." >&2
head -c "$((size_mb * 1000000))" /dev/urandom >"$work/www/artifact.bin"
size=$(stat -c %s "$work/www/artifact.bin")

. "$(dirname "$0")/loopback_nginx.sh"
url="http://127.0.0.1:$port/artifact.bin"
curl -s -o /dev/null "$url"  # the served file is in the page cache from here on

# The driver's "mbps=" figure for one limit (0: none).
measure() {
  rm -f "$work/out"
  "$driver" "$url" "$work/out" "$size" "$1" "$window" | sed -n 's/.*mbps=\([0-9.]*\).*/\1/p'
}

printf '| limit (MB/s) | achieved over %d s (MB/s) | off by |\n' "$window"
printf '| ---: | ---: | ---: |\n'
for limit in "${limits[@]}"; do
  achieved=$(measure "$limit")
  printf '| %s | %.2f | %+.1f %% |\n' "$limit" "$achieved" "$(awk -v a="$achieved" -v l="$limit" 'BEGIN { print (a - l) / l * 100 }')"
done
printf "| none (the bound) | %.1f | |\n" "$(measure 0)"
