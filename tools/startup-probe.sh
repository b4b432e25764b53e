#!/usr/bin/env bash
# The quotation window's start-up beside an empty Qt dialog of its size: the time to the first
# paint and the resident memory then, each the median of RUNS (default 15), the floor and the
# ratio printed together; offscreen, then on a private X server (Xvfb) with a window manager
# (openbox) when both are installed.
# Usage: tools/startup-probe.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target varnock_startup_probe >/dev/null
probe=build/release/app/varnock_startup_probe

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

# Offscreen, Qt's own screen is 800x600, smaller than the window, which then scrolls: the probe
# gives it the desktop screen the X server has, so that both measure the window as most users
# start it.
cat >"$work/screen.json" <<'JSON'
{ "screens": [ { "name": "probe", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }
JSON
echo "offscreen 1920x1080:"
QT_QPA_PLATFORM="offscreen:configfile=$work/screen.json" "$probe" "$runs"

if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then
    echo "Xvfb 或 openbox 未安装：只在 offscreen 下测量" >&2
    exit 0
fi
# Xvfb picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb 没有启动" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
# The window manager is up once it has named itself on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
done
echo "Xvfb $DISPLAY with openbox:"
QT_QPA_PLATFORM=xcb "$probe" "$runs"
