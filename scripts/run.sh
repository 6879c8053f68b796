#!/bin/sh
# Installs what is missing, builds the release tavoro and runs the local console until Ctrl-C. On a
# desktop (DISPLAY or WAYLAND_DISPLAY set) it also opens the console page in the browser; otherwise it
# runs headless. Once the console answers, it prints the one address to open, with the page's local
# token, read from the console's discovery file gui.json in the data home.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVORO_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target tavoro
tavoro="$root/build/release/cmd/tavoro/tavoro"
discovery="${CORVANE_HOME:-$HOME/.corvane}/gui.json"

mode=--headless
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode=
fi
"$tavoro" gui $mode &
console=$!
trap 'kill "$console" 2>/dev/null || true' INT TERM

field() {
  sed -n "s/.*\"$1\": *\"\\{0,1\\}\\([^\",]*\\).*/\\1/p" "$discovery" 2>/dev/null | head -n 1
}

# The console writes gui.json once it listens; a console already running (this one then hands over
# and ends) has its own file there.
tries=0
while [ "$tries" -lt 300 ]; do
  if [ -f "$discovery" ]; then
    pid=$(field pid)
    if [ "$pid" = "$console" ] || ! kill -0 "$console" 2>/dev/null; then
      url=$(field url)
      token=$(field token)
      if [ -n "$url" ] && [ -n "$token" ] &&
        { ! command -v curl >/dev/null || curl -fsS -o /dev/null -H "X-Local-Token: $token" "$url/api/local/ping"; }; then
        echo
        echo "    Open the console at:"
        echo "    $url/?token=$token"
        echo
        break
      fi
    fi
  fi
  kill -0 "$console" 2>/dev/null || break
  tries=$((tries + 1))
  sleep 0.1
done
wait "$console"
