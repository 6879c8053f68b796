#!/bin/sh
# Installs what is missing, builds the release tavoro and runs the local console until Ctrl-C. On a
# desktop (DISPLAY or WAYLAND_DISPLAY set) it opens the console page in the browser; otherwise it runs
# headless. The console prints its address; the page's local token stays in the console's discovery
# file gui.json in the data home.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVORO_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target tavoro
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/release/cmd/tavoro/tavoro" gui
fi
home=${CORVANE_HOME:-$HOME/.corvane}
echo "Open the console at <url>/?token=<token>, both from $home/gui.json"
exec "$root/build/release/cmd/tavoro/tavoro" gui --headless
