#!/bin/sh
# End-to-end cost of one hook call: `tavoro hook` on a Claude Code Stop whose transcript is 50 MB
# with 1 MB of new lines since the saved offset, from process start to its reply, against a bare
# process start (/bin/true) timed the same way.
# Usage: bench/hook_bench.sh <path to release tavoro> [runs]
# Builds nothing; needs awk. The event is queued as usual; uploads find the flush lock taken (when
# flock(1) is there) or a closed port, so they add no work while the hooks are timed.
set -eu
bin=${1:?usage: hook_bench.sh <tavoro binary> [runs]}
runs=${2:-30}
[ -x "$bin" ] || { echo "not executable: $bin" >&2; exit 1; }
work="${TMPDIR:-/tmp}/tavoro-hook-bench.$$"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/project"
export HOME="$work/home" CORVANE_HOME="$work/data" CORVANE_LANG=en TAVORO_INTERNAL=
transcript="$work/home/transcript.jsonl"
payload="$work/payload.json"

# Claude Code lines of about 2 KB: a user prompt, then assistant turns with text and tool calls.
lines() {
  awk -v n="$1" -v seed="$2" 'BEGIN {
    pad = sprintf("%1500s", ""); gsub(/ /, "lorem ipsum ", pad); pad = substr(pad, 1, 1500)
    for (i = 0; i < n; i++) {
      id = seed "-" i
      if (i % 8 == 0) {
        printf "{\"type\":\"user\",\"uuid\":\"u%s\",\"message\":{\"role\":\"user\",\"content\":\"please change file %d: %s\"}}\n", id, i, pad
      } else {
        printf "{\"type\":\"assistant\",\"uuid\":\"a%s\",\"message\":{\"id\":\"msg_%s\",\"model\":\"claude-sonnet-4-5\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"%s\"},{\"type\":\"tool_use\",\"id\":\"t%s\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/w/src/f%d.go\",\"old_string\":\"a\",\"new_string\":\"b\"}}],\"usage\":{\"input_tokens\":1200,\"output_tokens\":300,\"cache_read_input_tokens\":9000}}}\n", id, id, pad, id, i % 50
      }
    }
  }'
}

"$bin" init --server http://127.0.0.1:9 --token bench >/dev/null
printf '{"session_id":"bench","transcript_path":"%s","cwd":"%s","hook_event_name":"Stop"}' \
  "$transcript" "$HOME/project" > "$payload"

# The saved offset sits after 49 MB; the last 1 MB is the new part every timed call reads.
lines 26780 old > "$transcript"
"$bin" hook --agent claude-code --event Stop < "$payload" >/dev/null
cp -R "$CORVANE_HOME/state" "$work/state.saved"
lines 547 new >> "$transcript"
size=$(wc -c < "$transcript")
offset=$(sed -n 's/.*"transcript_offset":\([0-9]*\).*/\1/p' "$work/state.saved"/*.json)

if command -v flock >/dev/null 2>&1; then
  exec 9>"$CORVANE_HOME/flush.lock"
  flock -w 30 9
fi

reply=$("$bin" hook --agent claude-code --event Stop < "$payload")
[ "$reply" = "{}" ] || { echo "unexpected reply: $reply" >&2; exit 1; }

# Puts the saved offset back and empties the queue, outside the timed part.
prepare() {
  rm -rf "$CORVANE_HOME/state" "$CORVANE_HOME/queue"
  cp -R "$work/state.saved" "$CORVANE_HOME/state"
}

# Mean wall time of one call in microseconds; each call is timed on its own after prepare.
mean_us() {
  total=0
  i=0
  while [ $i -lt "$runs" ]; do
    prepare
    start=$(date +%s%N)
    "$@" < "$payload" >/dev/null
    end=$(date +%s%N)
    total=$((total + end - start))
    i=$((i + 1))
  done
  echo $((total / runs / 1000))
}

best_true=""
best_hook=""
for round in 1 2 3; do
  t=$(mean_us /bin/true)
  h=$(mean_us "$bin" hook --agent claude-code --event Stop)
  if [ -z "$best_true" ] || [ "$t" -lt "$best_true" ]; then best_true=$t; fi
  if [ -z "$best_hook" ] || [ "$h" -lt "$best_hook" ]; then best_hook=$h; fi
done
printf 'transcript %d bytes, new part %d bytes; runs per round: %d (best of 3 rounds)\n' \
  "$size" "$((size - offset))" "$runs"
printf '/bin/true             mean %6d us\n' "$best_true"
printf 'tavoro hook (Stop)    mean %6d us\n' "$best_hook"
printf 'hook minus start      %6d us, ratio %d.%02d\n' "$((best_hook - best_true))" \
  "$((best_hook / best_true))" "$((best_hook * 100 / best_true % 100))"
