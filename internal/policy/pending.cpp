#include "internal/policy/pending.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/policy/policy.h"
#include "internal/redact/redact.h"
#include "internal/state/state.h"

namespace tavoro::policy {

namespace json = base::json;

namespace {

constexpr size_t kFirstPromptRunes = 240;
constexpr size_t kLatestPromptRunes = 280;
constexpr size_t kTitleRunes = 120;
constexpr auto kPromptQuietPeriod = std::chrono::seconds(2);
constexpr std::string_view kTemporaryRuleKey = "general";
constexpr std::string_view kTemporaryRuleName = "所有临时会话";

base::Error keyRequired() { return base::Error("session_key is required"); }

base::Time orNow(base::Time now) { return now == base::Time{} ? base::Now() : now; }

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string cut(std::string_view s, size_t runes) { return std::string(base::CutRunes(s, runes)); }

// Where one session's files live: "<pending>/<sha256 of the key>" and its lock beside it, outside
// the folder that resolving removes.
struct SessionPaths {
  std::string root;
  std::string digest;
  std::string dir;
  std::string meta;
  std::string events;
  std::string lock;

  SessionPaths(std::string pending_root, std::string_view key)
      : root(std::move(pending_root)), digest(base::Sha256Hex(key)) {
    dir = root + "/" + digest;
    meta = dir + "/meta.json";
    events = dir + "/events.jsonl";
    lock = root + "/" + digest + ".lock";
  }

  // A unique name in the pending folder for bytes that could not be read back.
  std::string asidePath(std::string_view what) const {
    return fmt::format("{}/{}-{}-{:020d}.corrupt", root, digest, what, base::UnixNano(base::Now()));
  }
};

base::Result<SessionPaths> sessionPaths(std::string_view home, std::string_view key) {
  auto root = PendingDir(home);
  if (!root) return base::Fail(root.error());
  return SessionPaths(std::move(*root), key);
}

base::Result<base::FileLock> lockSession(const SessionPaths& paths) {
  if (auto st = base::MkdirAll(paths.root, 0700); !st) return base::Fail(st.error());
  return base::FileLock::BlockingLock(paths.lock);
}

base::Result<PendingSession> decodeMeta(std::string_view data) {
  auto value = json::Parse(data);
  if (!value) return base::Fail(value.error());
  PendingSession session;
  if (auto st = PendingSessionFromJSON(*value, session); !st) return base::Fail(st.error());
  return session;
}

base::Result<PendingSession> readMeta(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  return decodeMeta(*data);
}

base::Status writeMeta(const std::string& path, const PendingSession& session) {
  std::string data = json::Write(PendingSessionToJSON(session), json::WriteOptions{.indent = true});
  data += "\n";
  return base::WriteFileAtomic(path, data);
}

struct HeldEvents {
  std::vector<model::Event> events;
  std::vector<std::string> damaged_lines;  // lines that do not decode, as they stand
  bool open_last_line = false;             // the file ends inside a line (an append cut short)
};

base::Result<HeldEvents> readPendingEvents(const std::string& path) {
  HeldEvents held;
  auto data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist())) return held;
    return base::Fail(data.error());
  }
  held.open_last_line = !data->empty() && data->back() != '\n';
  for (std::string_view raw : base::Split(*data, "\n")) {
    std::string_view line = base::TrimSpace(raw);
    if (line.empty()) continue;
    auto value = json::Parse(line);
    model::Event event;
    if (value && model::EventFromJSON(*value, event)) {
      held.events.push_back(std::move(event));
    } else {
      held.damaged_lines.emplace_back(raw);
    }
  }
  return held;
}

// After an append that was cut short, the new line starts on a line of its own instead of being
// glued to the broken one, which would make both undecodable.
base::Status appendEvent(const std::string& path, const model::Event& event, bool after_open_line) {
  std::string line = after_open_line ? "\n" : "";
  line += json::Write(model::EventToJSON(event));
  line += "\n";
  auto fd = base::OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!fd) return base::Fail(fd.error());
  // One write per event, so readers see whole lines.
  return base::WriteAll(fd->get(), line, path);
}

// The raw-meta member as text: strings as they are, numbers by their literal, absent or null empty.
std::string rawMetaText(const model::Event& event, std::string_view key) {
  if (!event.RawMeta) return "";
  const json::Value* value = event.RawMeta->Find(key);
  if (value == nullptr || value->IsNull()) return "";
  if (value->IsString()) return value->AsString();
  if (value->IsNumber()) return value->NumberText();
  if (value->IsBool()) return value->AsBool() ? "true" : "false";
  return json::Write(*value);
}

std::string rawMetaString(const model::Event& event, std::string_view key) {
  if (!event.RawMeta) return "";
  const json::Value* value = event.RawMeta->Find(key);
  if (value == nullptr || !value->IsString()) return "";
  return value->AsString();
}

// Events without a session id are grouped by their workspace and transcript.
std::string adhocSessionID(const model::Event& event) {
  std::string source = trimmed(event.Project.WorkspacePath) + "|" + rawMetaText(event, "transcript_path");
  return "adhoc-" + base::Sha256Hex(source).substr(0, 12);
}

std::string derivePendingTitle(const model::Event& event) {
  std::string conversation = trimmed(rawMetaString(event, "conversation_title"));
  if (!conversation.empty()) return cut(conversation, kTitleRunes);
  std::string prompt = base::CollapseSpaceCut(event.Prompt, kTitleRunes);
  if (!prompt.empty()) return prompt;
  std::string summary = trimmed(event.WorkSummary);
  if (!summary.empty()) return cut(summary, kTitleRunes);
  return trimmed(event.SessionID);
}

void updateSummary(PendingSession& session, const model::Event& event, const std::string& key, const std::string& now) {
  if (session.CreatedAt.empty()) session.CreatedAt = now;
  session.SessionKey = key;
  session.AgentType = event.AgentType;
  session.SessionID = event.SessionID;
  session.UpdatedAt = now;

  if (!base::TrimSpace(event.Prompt).empty()) {
    session.LatestPrompt = base::CollapseSpaceCut(event.Prompt, kLatestPromptRunes);
    if (session.FirstPrompt.empty()) session.FirstPrompt = cut(base::TrimSpace(event.Prompt), kFirstPromptRunes);
  }
  if (session.Title.empty() || session.Title == session.SessionID) session.Title = derivePendingTitle(event);

  const model::Project& project = event.Project;
  if (!base::TrimSpace(project.Key).empty() && (session.ProjectKey.empty() || session.ProjectKey == "general")) {
    session.ProjectKey = project.Key;
  }
  if (!base::TrimSpace(project.Name).empty() && (session.ProjectName.empty() || session.ProjectName == "general")) {
    session.ProjectName = project.Name;
  }
  if (session.WorkspacePath.empty() && !base::TrimSpace(project.WorkspacePath).empty()) {
    session.WorkspacePath = project.WorkspacePath;
  }
  if (!base::TrimSpace(event.Model).empty()) session.Model = event.Model;
}

bool shouldAsk(const PendingSession& session, const model::Event& event, base::Time now) {
  for (std::string_view parent : {"subagent_session_id", "parent_conversation_id", "parent_thread_id"}) {
    if (!base::TrimSpace(rawMetaString(event, parent)).empty()) return false;
  }
  if (event.HookEvent == model::kHookPromptSubmit) {
    auto asked = base::ParseRFC3339(base::TrimSpace(session.PromptedAt));
    if (!asked) return true;
    return now < *asked || now - *asked >= kPromptQuietPeriod;
  }
  return base::TrimSpace(session.PromptedAt).empty();
}

// The held session as stored, read by whoever holds (or does not need) the session's lock.
base::Result<HeldSession> readHeld(const SessionPaths& paths, std::string_view key, HeldEvents* raw = nullptr) {
  auto meta = readMeta(paths.meta);
  if (!meta) return base::Fail(base::Wrapf(meta.error(), "pending session {}", key));
  auto events = readPendingEvents(paths.events);
  if (!events) return base::Fail(events.error());
  HeldSession held{std::move(*meta), std::nullopt};
  if (!events->events.empty()) held.Events = events->events;
  if (raw != nullptr) *raw = std::move(*events);
  return held;
}

// Records the answer in the policy; returns the custom redaction terms in force.
base::Result<std::vector<std::string>> recordDecision(std::string_view home, const std::string& key,
                                                      const PendingSession& held, bool allow_session,
                                                      std::string_view project_decision, const std::string& now) {
  auto saved = Update(home, [&](Policy& policy) -> base::Status {
    policy.SessionDecisions[key] = SessionDecision{
        .SessionKey = key,
        .AgentType = held.AgentType,
        .SessionID = held.SessionID,
        .WorkspacePath = held.WorkspacePath,
        .ProjectName = held.ProjectName,
        .Decision = std::string(allow_session ? kDecisionAllow : kDecisionDeny),
        .DeletedRemote = false,
        .UpdatedAt = now,
    };
    if (project_decision != kDecisionAllow && project_decision != kDecisionDeny) return {};
    if (IsTemporaryProjectKey(held.ProjectKey)) {
      // One answer for every session without a project.
      UpsertProjectRule(policy, ProjectRule{.Path = "",
                                            .ProjectKey = std::string(kTemporaryRuleKey),
                                            .ProjectName = std::string(kTemporaryRuleName),
                                            .Decision = std::string(project_decision),
                                            .UpdatedAt = now});
    } else if (!base::TrimSpace(held.WorkspacePath).empty() || !base::TrimSpace(held.ProjectKey).empty()) {
      UpsertProjectRule(policy, ProjectRule{.Path = held.WorkspacePath,
                                            .ProjectKey = held.ProjectKey,
                                            .ProjectName = held.ProjectName,
                                            .Decision = std::string(project_decision),
                                            .UpdatedAt = now});
    }
    return {};
  });
  if (!saved) return base::Fail(saved.error());
  return saved->CustomRedactTerms;
}

void releaseForUpload(model::Event& event, const std::vector<std::string>& terms) {
  if (terms.empty()) return;
  event.Prompt = redact::TextWithTerms(event.Prompt, terms);
  event.ResponseSummary = redact::TextWithTerms(event.ResponseSummary, terms);
  event.WorkSummary = model::BuildWorkSummary(event.HookEvent, event.Prompt, event.ResponseSummary,
                                              event.ToolsUsed.value_or(std::vector<std::string>{}));
}

// The parse state learns what the answer means for sync: after an allow the session counts as
// uploaded up to its turns, after a deny as uploaded to nothing unless a count exists. Best effort.
void recordSyncedTurns(std::string_view data_home, const HeldSession& held, bool allow_session, int64_t enqueued) {
  if (base::TrimSpace(held.Session.SessionID).empty()) return;
  auto dir = config::StateDir(data_home);
  if (!dir) return;
  state::Store store(std::move(*dir));
  auto record = store.Load(held.Session.AgentType, held.Session.SessionID);
  if (!record) return;
  if (allow_session && enqueued > 0) {
    int64_t turns = 0;
    for (const model::Event& event : held.Events.value_or(std::vector<model::Event>{})) {
      if (event.HookEvent == model::kHookTurnComplete) ++turns;
    }
    record->SetSyncedTurns(std::max<int64_t>({turns, record->TurnCount, 1}));
  } else if (!allow_session && !record->SyncedTurns) {
    record->SetSyncedTurns(0);
  } else {
    return;
  }
  (void)store.Save(held.Session.AgentType, held.Session.SessionID, *record);
}

base::Status keepDamagedLines(const SessionPaths& paths, const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string data;
  for (const std::string& line : lines) data.append(line).append("\n");
  return base::WriteFileAtomic(paths.asidePath("events"), data);
}

}  // namespace

json::Value PendingSessionToJSON(const PendingSession& s) {
  return json::ObjectWriter()
      .String("session_key", s.SessionKey)
      .String("agent_type", s.AgentType)
      .String("session_id", s.SessionID)
      .String("title", s.Title)
      .String("first_prompt", s.FirstPrompt, /*omit_empty=*/true)
      .String("latest_prompt", s.LatestPrompt, /*omit_empty=*/true)
      .String("project_key", s.ProjectKey, /*omit_empty=*/true)
      .String("project_name", s.ProjectName, /*omit_empty=*/true)
      .String("workspace_path", s.WorkspacePath, /*omit_empty=*/true)
      .String("model", s.Model, /*omit_empty=*/true)
      .Int64("event_count", s.EventCount)
      .String("created_at", s.CreatedAt)
      .String("updated_at", s.UpdatedAt)
      .String("prompted_at", s.PromptedAt, /*omit_empty=*/true)
      .Build();
}

base::Status PendingSessionFromJSON(const json::Value& value, PendingSession& out) {
  return json::ObjectReader(value, "pending session")
      .String("session_key", out.SessionKey)
      .String("agent_type", out.AgentType)
      .String("session_id", out.SessionID)
      .String("title", out.Title)
      .String("first_prompt", out.FirstPrompt)
      .String("latest_prompt", out.LatestPrompt)
      .String("project_key", out.ProjectKey)
      .String("project_name", out.ProjectName)
      .String("workspace_path", out.WorkspacePath)
      .String("model", out.Model)
      .Int64("event_count", out.EventCount)
      .String("created_at", out.CreatedAt)
      .String("updated_at", out.UpdatedAt)
      .String("prompted_at", out.PromptedAt)
      .status();
}

base::Result<StagedEvent> StagePendingEvent(std::string_view home, base::Time now, model::Event event) {
  now = orNow(now);
  std::string stamp = base::FormatRFC3339UTC(now);
  if (base::TrimSpace(event.SessionID).empty()) event.SessionID = adhocSessionID(event);
  std::string key = SessionKey(event.AgentType, event.SessionID);

  auto paths = sessionPaths(home, key);
  if (!paths) return base::Fail(paths.error());
  auto lock = lockSession(*paths);
  if (!lock) return base::Fail(lock.error());
  if (auto st = base::MkdirAll(paths->dir, 0700); !st) return base::Fail(st.error());

  PendingSession session;
  if (auto meta = readMeta(paths->meta)) {
    session = std::move(*meta);
  } else {
    if (!base::Is(meta.error(), base::ErrNotExist())) {
      // Unreadable or damaged: keep its bytes, then start a new summary.
      if (auto st = base::Rename(paths->meta, paths->asidePath("meta")); !st) return base::Fail(st.error());
    }
    session.SessionKey = key;
    session.AgentType = event.AgentType;
    session.SessionID = event.SessionID;
    session.CreatedAt = stamp;
  }

  auto held = readPendingEvents(paths->events);
  if (!held) return base::Fail(held.error());
  bool duplicate = !event.EventUID.empty() &&
                   std::any_of(held->events.begin(), held->events.end(),
                               [&](const model::Event& e) { return e.EventUID == event.EventUID; });
  session.EventCount = static_cast<int64_t>(held->events.size()) + (duplicate ? 0 : 1);
  updateSummary(session, event, key, stamp);
  // The question is recorded with the summary, under the same lock: a staging of the session that
  // comes next sees it and does not ask again.
  const bool ask = shouldAsk(session, event, now);
  std::string asked_before = ask ? std::exchange(session.PromptedAt, stamp) : std::string();
  // The summary first: staging cut short between the two writes then leaves a listed session whose
  // count is one too high (the next staging recounts), never held events that nothing lists.
  if (auto st = writeMeta(paths->meta, session); !st) return base::Fail(st.error());
  if (!duplicate) {
    if (auto st = appendEvent(paths->events, event, held->open_last_line); !st) {
      // Nobody is asked about an event that is not held, so the summary must not say they were.
      if (ask) {
        session.PromptedAt = std::move(asked_before);
        (void)writeMeta(paths->meta, session);
      }
      return base::Fail(st.error());
    }
  }
  return StagedEvent{std::move(session), ask};
}

base::Result<std::vector<PendingSession>> ListPendingSessions(std::string_view home) {
  auto root = PendingDir(home);
  if (!root) return base::Fail(root.error());
  std::vector<PendingSession> sessions;
  auto entries = base::ListDir(*root);
  if (!entries) {
    if (base::Is(entries.error(), base::ErrNotExist())) return sessions;
    return base::Fail(entries.error());
  }
  for (const base::DirEntry& entry : *entries) {
    if (!entry.is_dir || entry.is_symlink) continue;
    if (auto meta = readMeta(*root + "/" + entry.name + "/meta.json")) sessions.push_back(std::move(*meta));
  }
  std::sort(sessions.begin(), sessions.end(), [](const PendingSession& a, const PendingSession& b) {
    if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
    return a.SessionKey < b.SessionKey;
  });
  return sessions;
}

base::Result<HeldSession> GetPendingSession(std::string_view home, std::string_view session_key) {
  std::string key = trimmed(session_key);
  if (key.empty()) return base::Fail(keyRequired());
  auto paths = sessionPaths(home, key);
  if (!paths) return base::Fail(paths.error());
  return readHeld(*paths, key);
}

ResolveResult ResolvePendingSession(std::string_view home, std::string_view session_key, bool allow_session,
                                    std::string_view project_decision, const queue::Queue* queue, base::Time now) {
  auto fail = [](base::Error err, int64_t enqueued = 0) { return ResolveResult{enqueued, base::Fail(std::move(err))}; };
  std::string key = trimmed(session_key);
  if (key.empty()) return fail(keyRequired());
  std::string stamp = base::FormatRFC3339UTC(orNow(now));
  auto paths = sessionPaths(home, key);
  if (!paths) return fail(paths.error());
  std::string data_home = base::Dir(paths->root);

  // A session that is not held gets no lock file; one resolved meanwhile is not found below.
  if (auto unlocked = readHeld(*paths, key); !unlocked) return fail(unlocked.error());
  auto lock = lockSession(*paths);
  if (!lock) return fail(lock.error());
  HeldEvents raw;
  auto held = readHeld(*paths, key, &raw);
  if (!held) return fail(held.error());

  auto terms = recordDecision(home, key, held->Session, allow_session, project_decision, stamp);
  if (!terms) return fail(terms.error());

  int64_t enqueued = 0;
  if (allow_session && held->Events) {
    std::optional<queue::Queue> own_queue;
    if (queue == nullptr) {
      auto opened = queue::New(data_home);
      if (!opened) return fail(opened.error());
      own_queue = std::move(*opened);
      queue = &*own_queue;
    }
    for (model::Event event : *held->Events) {
      releaseForUpload(event, *terms);
      if (auto path = queue->Enqueue(event); !path) return fail(path.error(), enqueued);
      ++enqueued;
    }
  }
  if (auto st = keepDamagedLines(*paths, raw.damaged_lines); !st) return fail(st.error(), enqueued);
  if (auto st = base::RemoveAll(paths->dir); !st) return fail(st.error(), enqueued);
  lock->Unlock();

  recordSyncedTurns(data_home, *held, allow_session, enqueued);
  return ResolveResult{enqueued, {}};
}

}  // namespace tavoro::policy
