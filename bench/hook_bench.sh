#!/bin/sh
# End-to-end cost of one hook call, from process start to its reply, against a bare process start
# (/bin/true) timed the same way, in three cases of a Claude Code Stop whose transcript is 50 MB:
#   stop-1mb  1 MB of new lines since the saved offset (goal: bare + 5 ms)
#   turn      one new turn, a prompt and its answer (goal: bare + 3 ms)
#   held      one new turn of a session held for consent, with a gui.json whose console is gone, so
#             the hook starts `prompt-session` (goal: bare + 3 ms)
# Usage: bench/hook_bench.sh <path to release tavoro> [runs] [cases]
# Builds nothing; needs awk and flock(1). The uploader each queued event starts finds a closed port;
# it is waited for outside the timed part, so no upload overlaps a timed call.
set -eu
bin=${1:?usage: hook_bench.sh <tavoro binary> [runs] [cases]}
runs=${2:-30}
cases=${3:-stop-1mb turn held}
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

# The saved offset sits after 49 MB; the new part every timed call reads follows it.
lines 26780 old > "$transcript"
"$bin" hook --agent claude-code --event Stop < "$payload" >/dev/null
cp -R "$CORVANE_HOME/state" "$work/state.saved"
offset=$(sed -n 's/.*"transcript_offset":\([0-9]*\).*/\1/p' "$work/state.saved"/*.json)
cp "$transcript" "$work/old.jsonl"
lines 547 new > "$work/new-1mb.jsonl"
lines 2 turn > "$work/new-turn.jsonl"
# A console that wrote its discovery file and is gone: the pid names no process.
stale_gui='{"pid":2147483646,"port":9,"url":"http://127.0.0.1:9","token":"gone","version":"0.0.0","started_at":"2026-01-01T00:00:00Z"}'

# Sets up a case: the transcript's new part, and for "held" a policy that asks and the stale file.
setup() {
  cp "$work/old.jsonl" "$transcript"
  rm -f "$CORVANE_HOME/policy.json" "$CORVANE_HOME/gui.json"
  case $1 in
    stop-1mb) cat "$work/new-1mb.jsonl" >> "$transcript" ;;
    turn) cat "$work/new-turn.jsonl" >> "$transcript" ;;
    held)
      cat "$work/new-turn.jsonl" >> "$transcript"
      printf '{"frontend_enabled":true,"upload_mode":"ask"}' > "$CORVANE_HOME/policy.json"
      printf '%s' "$stale_gui" > "$CORVANE_HOME/gui.json"
      ;;
    *) echo "unknown case: $1" >&2; exit 1 ;;
  esac
}

# Waits for what the last call started (the uploader holds flush.lock while it runs), then puts the
# saved offset back and empties the queue and the held sessions, outside the timed part.
prepare() {
  sleep 0.05
  flock -w 30 "$CORVANE_HOME/flush.lock" true
  rm -rf "$CORVANE_HOME/state" "$CORVANE_HOME/queue" "$CORVANE_HOME/pending"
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

for name in $cases; do
  setup "$name"
  prepare
  reply=$("$bin" hook --agent claude-code --event Stop < "$payload")
  [ "$reply" = "{}" ] || { echo "unexpected reply: $reply" >&2; exit 1; }
  best_true=""
  best_hook=""
  for round in 1 2 3; do
    t=$(mean_us /bin/true)
    h=$(mean_us "$bin" hook --agent claude-code --event Stop)
    if [ -z "$best_true" ] || [ "$t" -lt "$best_true" ]; then best_true=$t; fi
    if [ -z "$best_hook" ] || [ "$h" -lt "$best_hook" ]; then best_hook=$h; fi
  done
  size=$(wc -c < "$transcript")
  printf '%-9s transcript %d bytes, new part %d bytes; runs per round: %d (best of 3 rounds)\n' \
    "$name" "$size" "$((size - offset))" "$runs"
  printf '%-9s /bin/true %6d us, tavoro hook %6d us, hook minus start %6d us\n' \
    "$name" "$best_true" "$best_hook" "$((best_hook - best_true))"
done
