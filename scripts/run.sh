#!/usr/bin/env bash
# Runs the launcher against a sample release served on this machine:
#   1. installs what is missing (scripts/setup.sh) and builds the launcher,
#      the release maker and the sample game in build/;
#   2. makes a sample release (version 1.0) and serves it with nginx on
#      127.0.0.1 on a free port: the release at /downloads/, a player count
#      at /status;
#   3. installs 1.0 into a throw-away install root with the console flow, then
#      publishes 1.1 (64 KiB inserted into the middle of the sample pak, a
#      changed README) into the same release folder;
#   4. starts the launcher with --base-url http://127.0.0.1:PORT/downloads/ on
#      that root: the window when a display exists, the console flow
#      (--headless) otherwise or when --headless is given. It updates 1.0 to
#      1.1 by chunks, fetching only the chunks 1.1 added, and the script shows
#      what it fetched.
# With --release the launcher started is the Linux release file, the one
# players download (scripts/release.sh builds it into build-release/files/).
# With --windows it is the Windows launcher, DunmarrowLauncher.exe, cross-built
# into build-windows/ (as scripts/test.sh --windows does) and run under Wine
# with the Wine prefix kept there, against a Windows release (a ZIP) of the
# sample game built for Windows.
# Everything it started is stopped, and the temporary folder removed, when it
# ends. Arguments after "--" are passed to the game.
#
#   bash scripts/run.sh [--headless] [--release | --windows] [--keep] [-- GAME_ARGS...]
#     --release  run the release file instead of the development build
#     --windows  run the Windows launcher under Wine
#     --keep     keep the temporary folder (install root, logs, server files)
set -euo pipefail
cd "$(dirname "$0")/.."

headless=0
keep=0
release=0
windows=0
game_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --keep) keep=1 ;;
    --release) release=1 ;;
    --windows) windows=1 ;;
    --) shift; game_args=("$@"); break ;;
    *) echo "usage: bash scripts/run.sh [--headless] [--release | --windows] [--keep] [-- GAME_ARGS...]" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target dunmarrow-launcher dunmarrow-make-release dunmarrow-sample-game
launcher=build/src/main/dunmarrow-launcher
game=build/tools/dunmarrow-sample-game
platform=linux
runner=()
root_arg() { printf '%s' "$1"; }
if [ "$release" = 1 ]; then
  bash scripts/release.sh build-release/files
  launcher=$(ls build-release/files/dunmarrow-launcher-v* | head -n 1)
elif [ "$windows" = 1 ]; then
  third_party=${DUNMARROW_THIRD_PARTY_DIR:-$(cd .. && pwd)/shared/third_party}
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DDUNMARROW_THIRD_PARTY_DIR="$third_party" >/dev/null
  cmake --build build-windows --target dunmarrow-launcher dunmarrow-sample-game
  launcher=build-windows/src/main/DunmarrowLauncher.exe
  game=build-windows/tools/dunmarrow-sample-game.exe
  platform=windows
  export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all
  runner=(/usr/lib/wine/wine64)
  # Wine shows the whole file system as the drive Z:.
  root_arg() { printf 'Z:%s' "${1//\//\\}"; }
fi

work=$(mktemp -d -t dunmarrow-run.XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The sample release: the sample game as Dunmarrow/Dunmarrow.exe, beside a
# pak of 16 MiB that release 1.1 changes a little.
mkdir -p "$work/game/data" "$work/www/downloads" "$work/root"
cp "$game" "$work/game/Dunmarrow.exe"
printf 'The sample release of DunMarrow, served from this machine.\n' >"$work/game/README.txt"
head -c $((16 << 20)) /dev/urandom >"$work/game/data/sample.pak"
build/tools/dunmarrow-make-release --game "$work/game" --version 1.0 --out "$work/www/downloads" --platform "$platform"

# nginx workers drop root rights; they must be able to read the served files.
chmod -R a+rX "$work/www"
chmod a+x "$work"
user_line=""
if [ "$(id -u)" -eq 0 ]; then
  user_line="user nobody $(id -gn nobody);"
fi

start_server() {
  local port=$1
  cat >"$work/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx-access.log;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  types { application/json json; application/gzip gz; application/zip zip; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location = /status {
      default_type application/json;
      return 200 '{"players_online": 12}';
    }
  }
}
EOF
  nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" &
  server_pid=$!
  # nginx either listens within a moment or exits (port taken).
  for _ in $(seq 50); do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" 2>/dev/null || true
      server_pid=""
      return 1
    fi
    if curl -fsS "http://127.0.0.1:$port/status" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if start_server "$candidate"; then
    port=$candidate
    break
  fi
done
if [ -z "$port" ]; then
  echo "run.sh: could not start nginx on 127.0.0.1 (see $work/nginx-error.log)" >&2
  keep=1
  exit 1
fi
base_url="http://127.0.0.1:$port/downloads/"
echo "serving the sample release at $base_url (player count at http://127.0.0.1:$port/status)"

# Release 1.0 installed from its archive, as a player who had it would.
echo "installing 1.0 from its archive into $work/root (console flow)"
if ! "${runner[@]}" "$launcher" --headless --install-dir "$(root_arg "$work/root")" --base-url "$base_url" \
  -- --sample-lifetime-ms=1 >"$work/install-1.0.log" 2>&1; then
  cat "$work/install-1.0.log" >&2
  echo "run.sh: installing 1.0 failed" >&2
  keep=1
  exit 1
fi

# Release 1.1 into the same folder: the tool stores only the chunks it adds.
pak="$work/game/data/sample.pak"
{ head -c $((8 << 20)) "$pak"; head -c $((64 << 10)) /dev/urandom; tail -c +$(((8 << 20) + 1)) "$pak"; } >"$pak.new"
mv "$pak.new" "$pak"
printf 'The sample release of DunMarrow 1.1, served from this machine.\n' >"$work/game/README.txt"
build/tools/dunmarrow-make-release --game "$work/game" --version 1.1 --out "$work/www/downloads" --platform "$platform"
chmod -R a+rX "$work/www"
: >"$work/nginx-access.log"
echo "starting the launcher on the 1.0 install: it updates to 1.1"

mode=()
if [ "$headless" = 1 ] || { [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; }; then
  mode=(--headless)
fi
status=0
"${runner[@]}" "$launcher" "${mode[@]}" --install-dir "$(root_arg "$work/root")" --base-url "$base_url" \
  -- "${game_args[@]}" || status=$?
echo "the launcher exited with code $status"

# What the update fetched: by chunks, the pack bytes of 1.1's new chunks;
# otherwise (a build that does not update by chunks) the archive.
by_chunks=$(grep -h "updating by chunks" "$work/root/launcher.log" 2>/dev/null | tail -n 1 || true)
pack_bytes=$(awk '$7 ~ "^/downloads/chunks/packs/" { n += $10 } END { print n + 0 }' "$work/nginx-access.log")
archive_bytes=$(awk '$7 ~ "^/downloads/Dunmarrow-" { n += $10 } END { print n + 0 }' "$work/nginx-access.log")
archive_size=$(stat -c %s "$work/www/downloads/$(ls "$work/www/downloads" | grep '^Dunmarrow-' | head -n 1)")
if [ -n "$by_chunks" ]; then
  echo "updated by chunks: ${by_chunks#*updating by chunks: }; the server sent $pack_bytes bytes of packs," \
    "against $archive_size bytes for the whole 1.1 archive"
else
  echo "the update fetched $archive_bytes bytes of the archive ($archive_size bytes) and $pack_bytes bytes of packs"
fi

# The console flow exits as soon as the game has started; show what the game
# printed once it is done (the sample game lives about 5 seconds).
output="$work/root/game-output.log"
if [ "${#mode[@]}" -gt 0 ] && [ -f "$output" ]; then
  for _ in $(seq 100); do
    grep -q "exits with" "$output" 2>/dev/null && break
    sleep 0.1
  done
  echo "--- game-output.log ---"
  cat "$output"
fi
exit "$status"
