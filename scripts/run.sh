#!/bin/sh
# Installs what is missing, builds the release tavoro and runs the local console headless until
# Ctrl-C. The console prints its address; the page also wants the local token, which stays in the
# console's discovery file gui.json in the data home.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVORO_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target tavoro
home=${CORVANE_HOME:-$HOME/.corvane}
echo "Open the console at <url>/?token=<token>, both from $home/gui.json"
exec "$root/build/release/cmd/tavoro/tavoro" gui --headless
