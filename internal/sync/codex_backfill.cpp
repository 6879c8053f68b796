#include "internal/sync/codex_backfill.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/parser/codex_history.h"
#include "internal/parser/codex_text.h"
#include "internal/sync/backfill_event.h"

namespace tavoro::sync {

namespace {

struct threadSource {
  const parser::CodexThreadMeta* thread;
  model::Project project;
  parser::CodexThreadMeta resolved;
  std::string transcript_path;
  std::string model;
};

// What a database turn becomes before the event is built.
struct databaseTurn {
  std::string prompt;
  std::string response;
  std::vector<std::string> tools;
  std::vector<std::string> files;
  base::Time time;
  int64_t duration_ms = 0;
  std::string status;
};

std::string transcriptPathFor(const parser::CodexMetadata& metadata, const parser::CodexThreadMeta& thread) {
  if (!thread.RolloutPath.empty()) return thread.RolloutPath;
  if (!metadata.HistoryDBPath.empty()) return metadata.HistoryDBPath + "#" + thread.ID;
  return metadata.StateDBPath + "#" + thread.ID;
}

model::Event buildThreadEvent(const threadSource& source, databaseTurn turn, int64_t number, int64_t total_tokens,
                              std::string_view origin, const config::Config& settings) {
  backfillTurn built{
      .Agent = std::string(model::kAgentCodex),
      .SessionID = source.thread->ID,
      .TurnNumber = number,
      .WorkingDir = source.project.WorkspacePath,
      .Model = source.model,
      .Prompt = std::move(turn.prompt),
      .Response = std::move(turn.response),
      .Usage = {},
      .Tools = std::move(turn.tools),
      .Files = std::move(turn.files),
      .TurnTime = turn.time,
      .TranscriptPath = source.transcript_path,
  };
  built.Usage.TotalTokens = total_tokens;
  model::Event event = buildBackfillEventWithProject(std::move(built), settings, &source.project);
  event.DurationMs = turn.duration_ms;
  if (!turn.status.empty()) event.Status = std::move(turn.status);
  if (!event.RawMeta) event.RawMeta.emplace();
  event.RawMeta->Set("source", std::string(origin));
  if (!source.resolved.Name.empty()) event.RawMeta->Set("conversation_title", source.resolved.Name);
  if (!source.thread->ParentThreadID.empty()) event.RawMeta->Set("parent_thread_id", source.thread->ParentThreadID);
  return event;
}

std::vector<model::Event> eventsFromHistory(const threadSource& source,
                                            const std::vector<parser::CodexSQLiteTurn>& loaded, base::Time cutoff,
                                            const config::Config& settings) {
  const parser::CodexThreadMeta& thread = *source.thread;
  std::vector<databaseTurn> kept;
  for (size_t i = 0; i < loaded.size(); ++i) {
    const parser::CodexSQLiteTurn& row = loaded[i];
    const bool last = i + 1 == loaded.size();
    if (row.Prompt.empty() && row.Response.empty() && !(last && thread.TokensUsed > 0)) continue;
    base::Time time = row.Timestamp;
    if (time == base::Time{} && thread.UpdatedAt > 0) time = base::FromUnix(thread.UpdatedAt);
    // A turn whose time stays unknown is kept: nothing shows it lies outside the window.
    if (time != base::Time{} && time < cutoff) continue;
    kept.push_back(
        databaseTurn{row.Prompt, row.Response, row.ToolsUsed, row.FilesTouched, time, row.DurationMs, row.Status});
  }
  std::vector<model::Event> events;
  for (size_t i = 0; i < kept.size(); ++i) {
    databaseTurn& turn = kept[i];
    if (i == 0 && turn.prompt.empty()) {
      turn.prompt = firstNonBoilerplateCodexText({thread.FirstUserMessage, thread.Title, thread.Name});
    }
    // The thread's token count is known only as a whole: it goes to the last turn.
    const int64_t total = i + 1 == kept.size() && thread.TokensUsed > 0 ? thread.TokensUsed : 0;
    events.push_back(buildThreadEvent(source, std::move(turn), static_cast<int64_t>(i) + 1, total,
                                      "codex_history_sqlite", settings));
  }
  return events;
}

std::vector<model::Event> eventFromState(const threadSource& source, base::Time cutoff,
                                         const config::Config& settings) {
  const parser::CodexThreadMeta& thread = *source.thread;
  if (thread.TokensUsed <= 0 && thread.Title.empty() && thread.FirstUserMessage.empty()) return {};
  const int64_t seconds = thread.UpdatedAt >= 1 ? thread.UpdatedAt : thread.CreatedAt;
  if (seconds <= 0) return {};
  const base::Time time = base::FromUnix(seconds);
  if (time < cutoff) return {};
  databaseTurn turn;
  turn.prompt = firstNonBoilerplateCodexText({thread.FirstUserMessage, thread.Title, thread.Name});
  turn.time = time;
  const int64_t total = thread.TokensUsed > 0 ? thread.TokensUsed : 0;
  if (turn.prompt.empty() && total == 0) return {};
  std::vector<model::Event> events;
  events.push_back(buildThreadEvent(source, std::move(turn), 1, total, "codex_state_sqlite", settings));
  return events;
}

}  // namespace

std::string firstNonBoilerplateCodexText(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    std::string_view trimmed = base::TrimSpace(text);
    if (trimmed.empty() || parser::IsCodexInjectedBoilerplate(trimmed)) continue;
    return std::string(trimmed);
  }
  return "";
}

std::vector<parsedSession> backfillCodexFromSQLiteFiltered(const parser::CodexMetadata* metadata, const IDSet& covered,
                                                           base::Time cutoff, const IDSet* selected,
                                                           const config::Config& settings) {
  if (metadata == nullptr || metadata->Threads.empty()) return {};
  const int64_t bound = base::Unix(cutoff);
  const bool filter_selected = selected != nullptr && !selected->empty();
  std::vector<const parser::CodexThreadMeta*> kept;
  for (const auto& [id, thread] : metadata->Threads) {
    if (thread.ID.empty() || covered.contains(thread.ID) || thread.UpdatedAt < bound) continue;
    if (filter_selected && !selected->contains(thread.ID) &&
        !selected->contains(metadata->ResolveRootThreadID(thread.ID))) {
      continue;
    }
    kept.push_back(&thread);
  }
  if (kept.empty()) return {};
  std::vector<std::string> ids;
  for (const parser::CodexThreadMeta* thread : kept) ids.push_back(thread->ID);
  std::sort(ids.begin(), ids.end());
  std::sort(kept.begin(), kept.end(), [](const parser::CodexThreadMeta* a, const parser::CodexThreadMeta* b) {
    return a->UpdatedAt != b->UpdatedAt ? a->UpdatedAt < b->UpdatedAt : a->ID < b->ID;
  });
  const parser::CodexHistory history = parser::LoadCodexHistoryTurns(metadata->HistoryDBPath, ids, bound);

  std::vector<parsedSession> sessions;
  for (const parser::CodexThreadMeta* thread : kept) {
    auto [project, resolved] = metadata->ResolveProject(thread->ID, thread->CWD);
    threadSource source{thread, std::move(project), std::move(resolved), transcriptPathFor(*metadata, *thread), ""};
    source.model = std::string(base::TrimSpace(thread->Model));
    if (source.model.empty()) source.model = source.resolved.Model;

    std::vector<model::Event> events;
    if (auto it = history.find(thread->ID); it != history.end()) {
      events = eventsFromHistory(source, it->second, cutoff, settings);
    }
    if (events.empty()) events = eventFromState(source, cutoff, settings);
    if (events.empty()) continue;
    parsedSession& session = sessions.emplace_back();
    session.SessionID = thread->ID;
    session.Events = std::move(events);
  }
  return sessions;
}

}  // namespace tavoro::sync
