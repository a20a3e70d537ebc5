#!/usr/bin/env bash
# Start-up and idle cost of the launcher window under Xvfb with the system's
# OpenGL (Mesa's software driver here), against the sample release served on
# the loopback, each beside its limit measured in the same run:
#   - time from process start to the first frame shown (median of runs),
#     against `glxinfo -B` creating a bare context on the same display
#     (target: at most 1.5 times as long), and beside it the bare window
#     below showing its first frame, which is what GLFW, a window of the
#     launcher's size and one swap cost before the launcher draws anything,
#   - CPU used by the idle window (refresh done, game installed, players
#     known) over 30 seconds, as a share of one core (target: under 1 %),
#   - resident memory then, against a bare GLFW window of the same size and
#     context that cleared its frame (bench/bare_window.cpp; target: at most
#     30 MiB more).
#   bench/window_bench.sh [--windows] [BUILD_DIR] [RUNS]
# BUILD_DIR is configured with -DDUNMARROW_BENCH=ON (build-bench by default,
# configured as a release build when missing).
# With --windows the same is then measured for DunmarrowLauncher.exe of the
# Windows build (WINDOWS_BUILD_DIR, by default build-windows) under Wine, on
# the same display against the Windows sample release, in a Wine prefix of
# its own (build-windows/wine-prefix-bench), whose session starts before the
# runs: a player's Windows is up before the launcher starts. Wine's server,
# which carries every window message, is counted beside the launcher; the
# limits are the Linux ones.
set -euo pipefail
cd "$(dirname "$0")/.."

windows=""
if [ "${1:-}" = "--windows" ]; then windows=1; shift; fi
build=${1:-build-bench}
runs=${2:-7}
windows_build=${WINDOWS_BUILD_DIR:-build-windows}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDUNMARROW_BENCH=ON -DDUNMARROW_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target dunmarrow-launcher dunmarrow-make-release dunmarrow-sample-game bare_window >/dev/null
if [ -n "$windows" ]; then
  cmake --build "$windows_build" --target dunmarrow-launcher dunmarrow-sample-game >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/window-bench-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The sample release, a player count, and an install of it for the idle run.
mkdir -p "$work/game" "$work/www/downloads" "$work/home"
cp "$build/tools/dunmarrow-sample-game" "$work/game/Dunmarrow.exe"
"$build/tools/dunmarrow-make-release" --game "$work/game" --version 1.0 --out "$work/www/downloads" >/dev/null
printf '{"players_online": 12}' >"$work/www/status"
port=""
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$candidate" >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 50); do
    if curl -fsS "http://127.0.0.1:$candidate/status" >/dev/null 2>&1; then port=$candidate; break; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$port" ]; then pids+=("$server"); break; fi
  kill "$server" 2>/dev/null || true
done
[ -n "$port" ] || { echo "window_bench: no loopback server" >&2; exit 1; }
base_url="http://127.0.0.1:$port/downloads/"
HOME="$work/home" "$build/src/main/dunmarrow-launcher" --headless --install-dir "$work/root" --base-url "$base_url" \
  >/dev/null 2>&1 || true
[ -f "$work/root/current" ] || { echo "window_bench: the sample release did not install" >&2; exit 1; }
# The console flow started the sample game; it ends by itself in a few seconds.
sleep 7

# Xvfb picks a free display and writes its number to descriptor 3.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset +extension GLX 3>"$work/display" 2>/dev/null &
pids+=("$!")
read -r -t 10 display <"$work/display" || { echo "window_bench: Xvfb did not start" >&2; exit 1; }

measure() {
  DISPLAY=":$display" HOME="$work/home" XDG_CACHE_HOME="$work/cache" BARE_WINDOW="$PWD/$build/bench/bare_window" \
    python3 - "$@" <<'EOF'
import os, signal, subprocess, sys, time

# The command that starts the launcher, its install root as the launcher
# names it and as this machine does, and Wine's server when Wine runs it.
launcher, root, local_root = sys.argv[1].split(" "), sys.argv[2], sys.argv[3]
base_url, runs = sys.argv[4], int(sys.argv[5])
server = int(sys.argv[6]) if len(sys.argv) > 6 else None
tick = os.sysconf("SC_CLK_TCK")
log = os.path.join(local_root, "launcher.log")

def start():
    # The log starts empty, so the line waited for is this run's.
    if os.path.exists(log):
        os.remove(log)
    return subprocess.Popen(launcher + ["--install-dir", root, "--base-url", base_url],
                            stderr=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

def wait_for(proc, text, limit=60.0):
    # The launcher's log, which both builds write as soon as a line is logged.
    end = time.monotonic() + limit
    while time.monotonic() < end and proc.poll() is None:
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return True
        except FileNotFoundError:
            pass
        time.sleep(0.005)
    return False

def stop(proc):
    proc.terminate()
    proc.wait(timeout=10)
    # Under Wine the window's process may end a little after the one started.
    time.sleep(0.5 if server else 0)

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime, all threads

def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(value.split()[0]) / 1024
    # What of it is the software OpenGL driver's own code (LLVM and Mesa's
    # rasteriser), which a hardware driver does not bring.
    driver, name = 0, ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if line[0] in "0123456789abcdef" and "-" in line.split()[0]:
                parts = line.split()
                name = parts[5] if len(parts) > 5 else ""
            elif line.startswith("Rss:") and ("libLLVM" in name or "_dri.so" in name or "libgallium" in name):
                driver += int(line.split()[1])
    values["driver"] = driver / 1024
    return values

def bare_context_ms():
    # A bare OpenGL program on the same display: glxinfo creating its context.
    t0 = time.monotonic()
    subprocess.run(["glxinfo", "-B"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.monotonic() - t0) * 1000

# First frame: from just before the process is created to the log line the
# window writes once the first frame is on screen. The shader cache is warm
# after the first run, as on a player's machine after the first start.
times = []
for i in range(runs + 1):
    t0 = time.monotonic()
    proc = start()
    if not wait_for(proc, "first frame shown"):
        stop(proc)
        sys.exit("window_bench: no first frame")
    elapsed = (time.monotonic() - t0) * 1000
    stop(proc)
    if i > 0:
        times.append(elapsed)
times.sort()
bare = sorted(bare_context_ms() for _ in range(runs))
first, bare_first = times[len(times) // 2], bare[len(bare) // 2]
print(f"first frame: median {first:.0f} ms, best {times[0]:.0f} ms, worst {times[-1]:.0f} ms over {runs} runs")
print(f"  limit: glxinfo -B, a bare OpenGL context on the same display, median {bare_first:.0f} ms")

def bare_window_ms():
    t0 = time.monotonic()
    proc = subprocess.Popen([os.environ["BARE_WINDOW"]], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    shown = "first frame shown" in proc.stderr.readline()
    elapsed = (time.monotonic() - t0) * 1000
    proc.terminate()
    proc.wait(timeout=10)
    if not shown:
        sys.exit("window_bench: the bare window showed nothing")
    return elapsed

bare_window_first = sorted(bare_window_ms() for _ in range(runs))[runs // 2]
print(f"  beside it: the bare window's first frame, median {bare_window_first:.0f} ms")

# Idle: let the refresh and the first player count settle, then measure.
proc = start()
wait_for(proc, "first frame shown")
time.sleep(5)
before, t0 = cpu_seconds(proc.pid), time.monotonic()
server_before = cpu_seconds(server) if server else 0
time.sleep(30)
used, wall = cpu_seconds(proc.pid) - before, time.monotonic() - t0
mem = memory(proc.pid)
print(f"idle: {used * 1000:.0f} ms of CPU in {wall:.0f} s = {100 * used / wall:.2f} % of one core (target < 1 %)")
if server:
    served = cpu_seconds(server) - server_before
    print(f"  and Wine's server meanwhile {served * 1000:.0f} ms = {100 * served / wall:.2f} % of one core")
stop(proc)
print(f"memory: {mem['VmRSS']:.1f} MiB resident, peak {mem['VmHWM']:.1f} MiB; "
      f"{mem['driver']:.1f} MiB of it the software OpenGL driver's code, {mem['VmRSS'] - mem['driver']:.1f} MiB the rest")

# The bare window, settled as long as the launcher was.
bare_window = subprocess.Popen([os.environ["BARE_WINDOW"]], stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                               text=True)
if "first frame shown" not in bare_window.stderr.readline():
    sys.exit("window_bench: the bare window showed nothing")
time.sleep(5)
bare_mem = memory(bare_window.pid)
bare_window.terminate()
bare_window.wait(timeout=10)
print(f"  limit: a bare window of the same size and context, {bare_mem['VmRSS']:.1f} MiB resident "
      f"({bare_mem['driver']:.1f} MiB of it the driver's code)")
print(f"first frame - bare context   {first - bare_first:6.0f} ms   (target <= 150)")
print(f"first frame / bare context   {first / bare_first:6.2f}      (target <= 1.5)")
print(f"bare window / bare context   {bare_window_first / bare_first:6.2f}      (GLFW, the window and a swap alone)")
print(f"memory - bare window         {mem['VmRSS'] - bare_mem['VmRSS']:6.1f} MiB  (target <= 30)")
EOF
}

echo "Linux build ($build):"
measure "$build/src/main/dunmarrow-launcher" "$work/root" "$work/root" "$base_url" "$runs"
[ -n "$windows" ] || exit 0

# The Windows release beside the Linux one, installed by the console flow
# of the Windows build under Wine.
wine=/usr/lib/wine/wine64
export WINEPREFIX="$PWD/$windows_build/wine-prefix-bench" WINEDEBUG=-all
mkdir -p "$work/wgame"
cp "$windows_build/tools/dunmarrow-sample-game.exe" "$work/wgame/Dunmarrow.exe"
"$build/tools/dunmarrow-make-release" --game "$work/wgame" --version 1.0 --out "$work/wwww" --platform windows >/dev/null
cp "$work/wwww/Dunmarrow-Windows.zip" "$work/www/downloads/"
# Both archives in one manifest: the Linux tool's own for the Linux game, and
# the Windows entry taken from the Windows release.
python3 - "$work/www/downloads/manifest.json" "$work/wwww/manifest.json" <<'EOF'
import json, sys
linux, windows = (json.load(open(p)) for p in sys.argv[1:3])
linux["platforms"].update(windows["platforms"])
json.dump(linux, open(sys.argv[1], "w"), indent=2)
EOF
# Wine's session, started on the bench's display and kept for the runs.
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
"$wineserver" -p >/dev/null 2>&1 || true
trap '"$wineserver" -k 2>/dev/null; cleanup' EXIT
DISPLAY=":$display" "$wine" wineboot >/dev/null 2>&1 || true
wroot="Z:${work//\//\\}\\wroot"
exe="$PWD/$windows_build/src/main/DunmarrowLauncher.exe"
DISPLAY=":$display" "$wine" "$exe" --headless --install-dir "$wroot" --base-url "$base_url" >/dev/null 2>&1 || true
[ -f "$work/wroot/current" ] || { echo "window_bench: the Windows sample release did not install" >&2; exit 1; }
sleep 7
# The server of this prefix (others may run for other prefixes): it works in
# a folder named after the prefix's device and inode.
prefix_server="server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
server_pid=""
for pid in $(pgrep -x wineserver64 || true) $(pgrep -x wineserver || true); do
  case "$(readlink "/proc/$pid/cwd" || true)" in */"$prefix_server") server_pid=$pid ;; esac
done
echo "Windows build ($windows_build) under Wine:"
measure "$wine $exe" "$wroot" "$work/wroot" "$base_url" "$runs" ${server_pid:+"$server_pid"}
