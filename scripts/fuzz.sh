#!/bin/sh
# Builds the JSON fuzzer with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz and
# runs it for the given number of seconds (default 60). Findings land in build/fuzz/findings.
#   scripts/fuzz.sh [seconds]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
# libstdc++'s <expected> needs a clang newer than Debian's default one.
packages="clang-19 libclang-rt-19-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_CXX_COMPILER=clang++-19 -DTAVORO_SANITIZE=ON -DTAVORO_FUZZ=ON -DTAVORO_BENCH=OFF >/dev/null
cmake --build "$build" --target json_fuzz
corpus="$build/corpus/json"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
# A few seeds so the fuzzer starts from real shapes.
printf '\000{"type":"assistant","message":{"content":[{"text":"a\\n\\u4e2d\\ud83d\\ude00"}],"n":1.50}}' >"$corpus/seed-line"
printf '\014{"b":[1,{},[]],"a":{"y":-0.0e+5,"x":null,"x":true}}' >"$corpus/seed-sorted"
printf '\003\357\273\277["<&>\342\200\250\377"] trailing' >"$corpus/seed-bom"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$findings"
exec "$build/internal/base/json_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 "$corpus"
