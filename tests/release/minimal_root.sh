#!/usr/bin/env bash
# Runs the Linux release file in a minimal Debian root (debootstrap
# --variant=minbase bookworm: the C library, libgcc_s and little else) against
# a release served over HTTPS on 127.0.0.1 with a certificate authority made
# for this run:
#   1. --launcher-version prints the launcher's version;
#   2. --headless installs and starts the sample game with the authority at the
#      Debian, Ubuntu and Arch location, then (a fresh install) with it only at
#      the Fedora and RHEL location;
#   3. with no authority anywhere, --headless fails saying so and names the
#      places it looked at;
#   4. without OpenGL and X11 libraries, the window falls back to text mode and
#      installs; with libgl1, libglx-mesa0 and libx11-6 added, the window opens
#      under Xvfb, and clicks on its main button install the game (the window
#      then goes to OUT/window.png) and play it.
# The roots are made once and cached under ${XDG_CACHE_HOME:-~/.cache}/dunmarrow/rootfs
# (a few minutes and Debian's package registry the first time). Needs root
# (chroot). Not part of the CI run: its first run downloads the roots.
#
#   bash tests/release/minimal_root.sh [RELEASE_FILE] [OUT_DIR]
# RELEASE_FILE defaults to a fresh scripts/release.sh build.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  echo "minimal_root.sh needs root for chroot" >&2
  exit 1
fi
# The launcher runs with an empty environment, so chroot is named by its path.
chroot=$(command -v chroot)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/dunmarrow/rootfs
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
out=${2:-out/minimal-root}
mkdir -p "$cache" "$out"
out=$(cd "$out" && pwd)

release_file=${1:-}
if [ -z "$release_file" ]; then
  bash scripts/release.sh build-release/files >/dev/null
  release_file=$(ls build-release/files/dunmarrow-launcher-v* | head -n 1)
fi
release_file=$(cd "$(dirname "$release_file")" && pwd)/$(basename "$release_file")

# The server side comes from the development build.
bash scripts/setup.sh
if ! command -v debootstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target dunmarrow-make-release dunmarrow-sample-game >/dev/null

# The roots: the bare one, and one with the window's libraries added.
make_root() {
  local name=$1 packages=$2 root="$cache/$1"
  if [ -f "$root/.complete" ]; then return; fi
  rm -rf "$root.staging"
  local include=()
  if [ -n "$packages" ]; then include=(--include="$packages"); fi
  echo "making the minimal root $name (once)"
  debootstrap --variant=minbase "${include[@]}" bookworm "$root.staging" "$mirror" >"$cache/$name.log" 2>&1
  rm -rf "$root"
  mv "$root.staging" "$root"
  touch "$root/.complete"
}
make_root bookworm-minbase ""
make_root bookworm-minbase-gl "libgl1,libglx-mesa0,libx11-6"

work=$(mktemp -d -t dunmarrow-minroot.XXXXXX)
server_pid=""
xvfb_pid=""
launcher_pid=""
cleanup() {
  for pid in "$launcher_pid" "$server_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A certificate authority and a server certificate for 127.0.0.1.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=DunMarrow test authority" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

# The sample release, served over HTTPS with nginx.
mkdir -p "$work/game" "$work/www/downloads"
cp build/tools/dunmarrow-sample-game "$work/game/Dunmarrow.exe"
build/tools/dunmarrow-make-release --game "$work/game" --version 1.0 --out "$work/www/downloads" >/dev/null
chmod -R a+rX "$work/www" "$work"
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  cat >"$work/nginx.conf" <<EOF
user nobody $(id -gn nobody);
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
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$candidate ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www;
    location = /status { default_type application/json; return 200 '{"players_online": 3}'; }
  }
}
EOF
  nginx -e "$work/nginx-error.log" -p "$work" -c "$work/nginx.conf" &
  server_pid=$!
  for _ in $(seq 50); do
    if ! kill -0 "$server_pid" 2>/dev/null; then server_pid=""; break; fi
    if curl -fsS --cacert "$work/ca.pem" "https://127.0.0.1:$candidate/status" >/dev/null 2>&1; then
      port=$candidate
      break 2
    fi
    sleep 0.1
  done
  if [ -n "$server_pid" ]; then kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; fi
done
[ -n "$port" ] || { echo "could not start nginx on 127.0.0.1" >&2; exit 1; }
base_url="https://127.0.0.1:$port/downloads/"

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name" >&2
    failed=$((failed + 1))
  fi
}

# Puts the launcher into ROOT and the test authority at the given places only.
prepare() {
  local root=$1
  shift
  rm -rf "$root/opt/dunmarrow" "$root/etc/ssl/certs/ca-certificates.crt" "$root/etc/pki/tls/certs/ca-bundle.crt"
  # The folders an earlier placing made go too: an empty /etc/ssl/certs is a
  # store, one that trusts nobody.
  rmdir "$root/etc/ssl/certs" "$root/etc/pki/tls/certs" "$root/etc/pki/tls" "$root/etc/pki" 2>/dev/null || true
  mkdir -p "$root/opt/dunmarrow"
  cp "$release_file" "$root/opt/dunmarrow/dunmarrow-launcher"
  for place in "$@"; do
    mkdir -p "$(dirname "$root$place")"
    cp "$work/ca.pem" "$root$place"
  done
}

# Runs the launcher in ROOT with a fresh install folder; its output goes to
# $work/NAME.out and its install folder is ROOT/tmp/NAME. Each further
# argument is a VARIABLE=VALUE for its environment or an option for it.
in_root() {
  local root=$1 name=$2
  shift 2
  local variables=() options=()
  for arg in "$@"; do
    case "$arg" in
      -*) options+=("$arg") ;;
      *=*) variables+=("$arg") ;;
      *) options+=("$arg") ;;
    esac
  done
  rm -rf "$root/tmp/$name"
  mkdir -p "$root/tmp"
  env -i HOME=/root PATH=/usr/bin:/bin DUNMARROW_LOG_STDERR=1 "${variables[@]}" \
    "$chroot" "$root" /opt/dunmarrow/dunmarrow-launcher --install-dir "/tmp/$name" --base-url "$base_url" \
    "${options[@]}" >"$work/$name.out" 2>&1
}

# The sample game writes its start into game-output.log; it runs about 5 s.
game_started() {
  local log="$1/tmp/$2/game-output.log"
  for _ in $(seq 100); do
    grep -q . "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no game output in $log; the launcher said:" >&2
  cat "$work/$2.out" >&2
  return 1
}

bare=$cache/bookworm-minbase
gl=$cache/bookworm-minbase-gl
debian_ca=/etc/ssl/certs/ca-certificates.crt
fedora_ca=/etc/pki/tls/certs/ca-bundle.crt

prepare "$bare" "$debian_ca"
version=$(env -i "$chroot" "$bare" /opt/dunmarrow/dunmarrow-launcher --launcher-version)
expected_version=$(basename "$release_file" | sed 's/.*-v//')
check "--launcher-version prints $expected_version" test "$version" = "$expected_version"

headless_install() { in_root "$bare" "$1" --headless && game_started "$bare" "$1"; }
check "--headless installs and starts the game, authority at the Debian place" headless_install debian-ca
prepare "$bare" "$fedora_ca"
check "--headless installs and starts the game, authority only at the Fedora place" headless_install fedora-ca

prepare "$bare"
no_store() {
  ! in_root "$bare" no-ca --headless && grep -q "no certificate authorities" "$work/no-ca.out" &&
    grep -q "/etc/pki/tls/certs/ca-bundle.crt" "$work/no-ca.out"
}
check "--headless without any authority fails saying so" no_store
sed -n '1,40p' "$work/no-ca.out" >"$out/no-ca.txt"

# The window: an X server on this machine, reached through its abstract socket,
# which a chroot does not hide.
display=:$((100 + RANDOM % 400))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

prepare "$bare" "$debian_ca"
text_mode() {
  in_root "$bare" text-mode DISPLAY="$display" && grep -q "Continuing in text mode" "$work/text-mode.out" &&
    game_started "$bare" text-mode
}
check "without OpenGL and X11 the window falls back to text mode and installs" text_mode

prepare "$gl" "$debian_ca"
rm -rf "$gl/tmp/window"
mkdir -p "$gl/tmp/window"
# A player who answered the launcher offer on an earlier start: it does not
# cover the main button this time.
printf '{"launcher_offer_dismissed": true}\n' >"$gl/tmp/window/launcher-settings.json"
env -i HOME=/root PATH=/usr/bin:/bin DISPLAY="$display" DUNMARROW_LOG_STDERR=1 \
  "$chroot" "$gl" /opt/dunmarrow/dunmarrow-launcher --install-dir /tmp/window --base-url "$base_url" \
  >"$work/window.out" 2>&1 &
launcher_pid=$!
window=""
window_open() {
  for _ in $(seq 300); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --class dunmarrow-launcher 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && return 0
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "no launcher window; the launcher said:" >&2
  cat "$work/window.out" >&2
  return 1
}
check "with libgl1, libglx-mesa0 and libx11-6 the window opens" window_open

# The main button of the 1100 x 680 window: Install, nothing while it works,
# then Play, after which the launcher closes itself (the default).
click_main_button() {
  DISPLAY=$display xdotool mousemove --window "$window" 916 621 click 1 >/dev/null 2>&1 || true
}
installs_and_plays() {
  [ -n "$window" ] || return 1
  local installed=$gl/tmp/window/versions/1.0/Dunmarrow/Dunmarrow.exe
  for _ in $(seq 200); do
    [ -f "$installed" ] && break
    click_main_button
    sleep 0.3
  done
  if [ ! -f "$installed" ]; then
    echo "the clicks did not install the game; the launcher said:" >&2
    cat "$work/window.out" >&2
    return 1
  fi
  DISPLAY=$display import -window "$window" "$out/window.png" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    click_main_button
    sleep 0.3
  done
  local status=0
  wait "$launcher_pid" || status=$?
  launcher_pid=""
  if [ "$status" -ne 0 ]; then
    echo "the launcher exited with $status after Play; it said:" >&2
    cat "$work/window.out" >&2
    return 1
  fi
  game_started "$gl" window
}
check "the window installs and plays through clicks" installs_and_plays
if [ -n "$launcher_pid" ]; then
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
fi
cp "$work"/*.out "$out/" 2>/dev/null || true

echo "minimal root: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
