#!/bin/sh
# Installs what is missing, builds the release tavoro and runs it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVORO_BENCH=OFF >/dev/null
cmake --build "$root/build/release" --target tavoro
"$root/build/release/cmd/tavoro/tavoro" help
