#!/usr/bin/env bash
# Renders every preview state of the launcher window (what --ui-preview NAME
# shows) into a PNG of 1100 × 680, the window's size, under a virtual X
# server, so the screens can be looked at without a server, an installation
# or a failure. "ready.png" is a name without a state of its own: the game
# installed and up to date.
#
# The pictures come from the screenshot harness (gui_screenshot), which builds
# the launcher's own window object from the same start-up options as
# `dunmarrow-launcher --ui-preview NAME`, in the same window shell, and keeps
# the pointer off the window and the clock fixed so the pictures repeat.
#
#   bash scripts/gallery.sh [OUT_DIR]    every state into OUT_DIR (default out/gallery)
#   bash scripts/gallery.sh --readme     also refreshes the README's few pictures in docs/
set -euo pipefail
cd "$(dirname "$0")/.."

out=out/gallery
readme=0
case "${1:-}" in
  --readme) readme=1 ;;
  -*) echo "usage: bash scripts/gallery.sh [OUT_DIR | --readme]" >&2; exit 2 ;;
  "") ;;
  *) out=$1 ;;
esac

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target gui_screenshot
harness=build/tests/gui/gui_screenshot

mkdir -p "$out"
names=(ready $("$harness" --list-previews))
# A made-up player: the install root is the default one under this home, and
# the launcher runs from the download folder (a preview writes nothing anywhere).
home=/home/player
executable=$home/Downloads/dunmarrow-launcher

export MESA_SHADER_CACHE_DISABLE=true
# A server of our own whatever display exists: a desktop's scaling would change the pictures.
xvfb-run -a -s "-screen 0 1280x800x24 +extension GLX -nolisten tcp" bash -c '
  harness=$1 out=$2 home=$3 executable=$4
  shift 4
  for name in "$@"; do
    # A few frames: a dialog is measured in the first and shown from the next.
    "$harness" app --preview "$name" --home "$home" --executable "$executable" --size 1100x680 --scale 1 \
      --frames 8 --out "$out/$name.png" >/dev/null
    echo "$out/$name.png"
  done' gallery "$harness" "$out" "$home" "$executable" "${names[@]}"

if [ "$readme" = 1 ]; then
  # The README shows four of them; a 256-colour palette keeps each small.
  mkdir -p docs
  for name in ready downloading details settings; do
    pngquant --force --skip-if-larger --quality 70-95 --speed 1 --output "docs/$name.png" "$out/$name.png" ||
      cp "$out/$name.png" "docs/$name.png"
    echo "docs/$name.png"
  done
fi
