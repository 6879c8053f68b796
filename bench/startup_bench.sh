#!/bin/sh
# Start-up cost of the built program: `tavoro version` against a bare process (/bin/true).
# Usage: bench/startup_bench.sh <path to release tavoro> [runs]
# Builds nothing. Uses hyperfine when present, else a shell loop timed with date +%s%N
# (both sides then pay the same loop and fork cost, so the difference is the program's own).
set -eu
bin=${1:?usage: startup_bench.sh <tavoro binary> [runs]}
runs=${2:-2000}
[ -x "$bin" ] || { echo "not executable: $bin" >&2; exit 1; }
export CORVANE_HOME="${TMPDIR:-/tmp}/tavoro-startup-bench.$$"
trap 'rm -rf "$CORVANE_HOME"' EXIT

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 100 --runs "$runs" '/bin/true' "$bin version"
  exit 0
fi

# Mean wall time of one run in microseconds.
mean_us() {
  i=0
  while [ $i -lt 50 ]; do "$@" >/dev/null; i=$((i + 1)); done  # warm-up
  start=$(date +%s%N)
  i=0
  while [ $i -lt "$runs" ]; do "$@" >/dev/null; i=$((i + 1)); done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

# Interleave the two a few times so drift affects both alike; keep the best round of each.
best_true=""
best_tavoro=""
for round in 1 2 3; do
  t=$(mean_us /bin/true)
  v=$(mean_us "$bin" version)
  if [ -z "$best_true" ] || [ "$t" -lt "$best_true" ]; then best_true=$t; fi
  if [ -z "$best_tavoro" ] || [ "$v" -lt "$best_tavoro" ]; then best_tavoro=$v; fi
done
diff=$((best_tavoro - best_true))
printf 'runs per round: %d (best of 3 rounds)\n' "$runs"
printf '/bin/true        mean %4d us\n' "$best_true"
printf 'tavoro version   mean %4d us\n' "$best_tavoro"
printf 'difference            %4d us (goal: at most 500 us)\n' "$diff"
