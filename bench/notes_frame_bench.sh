#!/usr/bin/env bash
# Frame time of the launcher window with ordinary and with the heaviest valid
# patch notes, under Xvfb with Mesa's software OpenGL. Target: every frame
# after the first under 16 ms, at rest and while scrolling.
#   bench/notes_frame_bench.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
frames=${2:-120}
cmake -S . -B "$build" -DDUNMARROW_BENCH=ON >/dev/null
cmake --build "$build" --target notes_frame_bench >/dev/null
home=$(mktemp -d "${TMPDIR:-/tmp}/notes-bench-XXXXXX")
trap 'rm -rf "$home"' EXIT
HOME="$home" XDG_CACHE_HOME="$home/cache" xvfb-run -a -s "-screen 0 1920x1200x24 +extension GLX -nolisten tcp" \
  "$build/bench/notes_frame_bench" "$frames"
