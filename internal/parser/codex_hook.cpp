#include "internal/parser/codex_hook.h"

#include <limits>
#include <utility>

#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/codex_rollout.h"
#include "internal/parser/delta.h"
#include "internal/parser/extract.h"
#include "internal/parser/finalize.h"
#include "internal/parser/helpers.h"
#include "internal/parser/session_cursor.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

struct CodexPayload {
  std::string session_id;
  std::string rollout_path;
  std::string cwd;
  std::string prompt;
  std::string response;
  std::string model;
  std::string turn_id;
  int64_t duration_ms = 0;
  std::string status;
  std::string parent_thread_id;
};

CodexPayload readPayload(const json::Object& p) {
  CodexPayload out;
  out.session_id =
      FirstStr(&p, {"session_id", "sessionId", "thread_id", "threadId", "thread-id", "conversation_id", "conversationId"});
  out.rollout_path = FirstStr(&p, {"transcript_path", "transcriptPath", "rollout_path"});
  out.cwd = FirstStr(&p, {"cwd", "workspace_path", "workspacePath"});
  out.prompt = FirstStr(&p, {"prompt", "user_prompt"});
  out.response = FirstStr(&p, {"last_assistant_message", "last-assistant-message", "response"});
  out.model = FirstStr(&p, {"model"});
  out.turn_id = FirstStr(&p, {"turn_id", "turnId"});
  out.duration_ms = firstInt64(&p, {"duration_ms", "durationMs"});
  out.status = FirstStr(&p, {"status"});
  out.parent_thread_id = FirstStr(&p, {"parent_thread_id", "parentThreadId"});
  if (out.parent_thread_id.empty()) {
    const json::Value* source = p.Find("source");
    if (source != nullptr && !source->IsNull()) out.parent_thread_id = ExtractCodexParentThreadID(*source);
  }
  return out;
}

// What one turn contributes beyond the payload.
struct TurnReading {
  model::TokenUsage tokens;
  std::vector<std::string> tools;
  std::vector<std::string> files;
  // Past a position that an earlier reader recorded, the rollout held nothing of a turn (no answer,
  // tool or token): that reader (the console's watcher, or this hook before) has reported the turn.
  bool alreadyReported = false;
};

// Reads the rollout lines written since the record's offset. On success the record moves past them
// and remembers the newest cumulative total; on a failed read it stays as it was and nothing of the
// partial read is used.
TurnReading readTurn(CodexPayload& p, state::SessionState& record) {
  TurnReading turn;
  CodexRolloutDelta delta;
  delta.session_id = p.session_id;
  delta.parent_thread_id = p.parent_thread_id;
  auto read = readTranscriptDelta(record.TranscriptPath, record.TranscriptOffset,
                                  [&delta](std::string_view line) { consumeCodexRolloutLine(line, delta); });
  if (!read) return turn;
  const bool read_before = record.TranscriptOffset > 0;

  p.session_id = std::move(delta.session_id);
  p.parent_thread_id = std::move(delta.parent_thread_id);
  CodexTokenAccount::Outcome tokens = delta.tokens.settle(record.LastCodexTotal);
  turn.tokens = tokens.tokens;
  record.LastCodexTotal = tokens.total;
  record.TranscriptOffset = *read;
  turn.alreadyReported = read_before && delta.assistant_text.empty() && delta.tools.empty() &&
                         delta.files.empty() && !HasAnyToken(turn.tokens);
  if (p.response.empty()) p.response = std::move(delta.assistant_text);
  if (p.model.empty()) p.model = std::move(delta.model);
  turn.tools = std::move(delta.tools);
  turn.files = std::move(delta.files);
  return turn;
}

int64_t turnDuration(int64_t payload_ms, const state::SessionState& record, base::Time now) {
  if (payload_ms > 0 || record.LastPromptUnixMs <= 0) return payload_ms;
  int64_t elapsed = base::UnixMilli(now) - record.LastPromptUnixMs;
  return elapsed > 0 ? elapsed : 0;
}

bool isGeneral(const model::Project& p) { return p.Key == project::kGeneralProject; }

}  // namespace

base::Status parseCodex(std::string_view event_name, const json::Object& payload, base::Time now,
                        ParseResult& result, const ParseInput& input) {
  const std::string kind = normalizeHookEvent(event_name);
  CodexPayload p = readPayload(payload);

  // The cursor: the payload's rollout, else the one remembered, else the one found by the thread id.
  const std::string key = StateKey(p.session_id, p.rollout_path);
  state::SessionState record = loadState(input.Store, model::kAgentCodex, key);
  std::string rollout = p.rollout_path;
  if (rollout.empty()) rollout = record.TranscriptPath;
  if (rollout.empty() && !p.session_id.empty()) rollout = findCodexTranscriptBySessionID(p.session_id);
  if (!record.TranscriptPath.empty() && !rollout.empty() && record.TranscriptPath != rollout) {
    record.TranscriptOffset = 0;
    record.LastCodexTotal.reset();
  }
  if (!rollout.empty()) record.TranscriptPath = rollout;

  TurnReading turn;
  int64_t duration = p.duration_ms;
  if (kind == model::kHookPromptSubmit) {
    if (base::TrimSpace(p.prompt).empty()) {
      result.Emit = false;
      return {};
    }
    record.LastPromptUnixMs = base::UnixMilli(now);
    if (record.TurnCount < std::numeric_limits<int64_t>::max()) record.TurnCount += 1;
  } else {
    duration = turnDuration(p.duration_ms, record, now);
    turn = readTurn(p, record);
    // A Codex turn counts once: a finished turn whose lines were all reported already adds nothing.
    if (kind == model::kHookTurnComplete && turn.alreadyReported) {
      saveState(input.Store, model::kAgentCodex, key, record);
      result.Emit = false;
      return {};
    }
  }

  std::string turn_id = p.turn_id;
  if (turn_id.empty() && record.TurnCount > 0) turn_id = fmt::format("turn-{}", record.TurnCount);
  saveState(input.Store, model::kAgentCodex, key, record);
  result.StateKey = key;

  EventDraft draft;
  draft.Agent = std::string(model::kAgentCodex);
  draft.RedactTerms = input.RedactTerms;
  draft.Kind = kind;
  draft.SessionID = p.session_id;
  draft.TurnID = turn_id;
  draft.Workspace = p.cwd;
  draft.Model = p.model;
  draft.Prompt = p.prompt;
  draft.Response = p.response;
  draft.Usage = turn.tokens;
  draft.Tools = std::move(turn.tools);
  draft.Files = std::move(turn.files);
  draft.DurationMs = duration;
  draft.Status = p.status;
  draft.RawMeta.Set("raw_event", std::string(event_name));
  draft.RawMeta.Set("transcript_path", rollout);

  // Project and title from Codex's files; the project replaces whatever the folder alone gives.
  const std::string home = resolveUserHome(input.UserHome);
  CodexMetadata meta = LoadCodexProjects(home, {input.AgentConfigDir});
  auto [event_project, thread] = meta.ResolveProject(p.session_id, p.cwd);
  if (!thread.Name.empty()) draft.RawMeta.Set("conversation_title", thread.Name);

  std::string parent = p.parent_thread_id;
  if (parent.empty() && !rollout.empty()) parent = readCodexParentFromSessionMetaFile(rollout);
  if (parent.empty()) parent = meta.parentOf(p.session_id);

  // The whole state database only for threads that may be sub-agents: a thread that the database
  // names no parent for would gain nothing from it, and reading every thread costs a Stop hook time
  // in proportion to the user's whole Codex history.
  bool full_meta = false;
  if ((!home.empty() || !base::TrimSpace(input.AgentConfigDir).empty()) &&
      (!parent.empty() || codexThreadMayHaveParent(meta, p.session_id))) {
    loadCodexStateDatabase(meta);
    full_meta = true;
    if (parent.empty() && !p.session_id.empty()) parent = meta.parentOf(p.session_id);
  }

  std::string root;
  if (!parent.empty() && parent != p.session_id) {
    draft.RawMeta.Set("parent_thread_id", parent);
    if (!p.session_id.empty()) {
      root = parent;
      if (full_meta) {
        std::string resolved = meta.ResolveRootThreadID(p.session_id);
        // The database may not know this thread yet while its rollout already names the parent:
        // the tree above the parent still leads to the root.
        if (resolved == p.session_id) resolved = meta.ResolveRootThreadID(parent);
        if (!resolved.empty() && resolved != p.session_id) root = std::move(resolved);
      }
    }
  }

  model::Event event = FinalizeEventWithProject(std::move(draft), input.Config, now, &event_project);
  if (!root.empty()) {
    event.SessionID = root;
    event.RawMeta->Set("subagent_session_id", p.session_id);
    if (full_meta && (event.Project.WorkspacePath.empty() || isGeneral(event.Project))) {
      model::Project root_project = meta.ResolveProject(root, p.cwd).first;
      if (!root_project.WorkspacePath.empty() || (!root_project.Key.empty() && !isGeneral(root_project))) {
        event.Project = std::move(root_project);
      }
    }
    event.EventUID = buildDeterministicEventUID(event.AgentType, event.HookEvent, root,
                                                "sub:" + p.session_id + ":" + event.TurnID, event.Timestamp,
                                                event.Prompt, event.ResponseSummary);
  }
  result.Event = std::move(event);
  return {};
}

}  // namespace tavoro::parser
