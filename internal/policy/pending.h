// Held sessions: events whose session waits for the user's consent, kept per session under
// "pending" in the data home until the user answers. Allowing moves them into the upload queue,
// denying drops them; either answer is remembered in the policy.
//
// Staging, marking and resolving one session hold that session's lock file ("<digest>.lock" beside
// its folder), so an event staged while the session is being resolved is neither lost nor miscounted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/model/event.h"
#include "internal/queue/queue.h"

namespace tavoro::policy {

// The summary of one held session, its folder's meta.json.
struct PendingSession {
  std::string SessionKey;
  std::string AgentType;
  std::string SessionID;     // the agent's session id, or an "adhoc-" id for events without one
  std::string Title;
  std::string FirstPrompt;   // trimmed, at most 240 code points; omitted when empty
  std::string LatestPrompt;  // white space collapsed, at most 280 code points; omitted when empty
  std::string ProjectKey;    // omitted when empty, as are the next three
  std::string ProjectName;
  std::string WorkspacePath;
  std::string Model;
  int64_t EventCount = 0;
  std::string CreatedAt;   // RFC 3339 UTC, whole seconds
  std::string UpdatedAt;
  std::string PromptedAt;  // when the user was last asked; omitted when empty

  bool operator==(const PendingSession&) const = default;
};

base::json::Value PendingSessionToJSON(const PendingSession& session);
base::Status PendingSessionFromJSON(const base::json::Value& value, PendingSession& out);

struct StagedEvent {
  PendingSession Session;
  bool AskNow = false;  // the caller asks the user; the session is already marked prompted at `now`
};

// Holds the event with its session (a zero `now` is the current time). The same event_uid is held
// once. A damaged meta.json is moved aside ("<digest>-meta-<nanos>.corrupt" in the pending folder)
// and the summary starts afresh. When the user is to be asked, the summary written records the
// question (`PromptedAt` = now).
base::Result<StagedEvent> StagePendingEvent(std::string_view home, base::Time now, model::Event event);

// Every held session with a readable summary, newest update first, ties by session key.
base::Result<std::vector<PendingSession>> ListPendingSessions(std::string_view home);

struct HeldSession {
  PendingSession Session;
  std::optional<std::vector<model::Event>> Events;  // in staging order; absent when none is held
};

// "pending session <key>: <cause>" when the summary cannot be read; a session that is not held is
// then a not-exist error in the chain. Lines of events.jsonl that do not decode are skipped.
base::Result<HeldSession> GetPendingSession(std::string_view home, std::string_view session_key);

// The count of events moved into the queue travels with the status: a failed enqueue reports how
// many went in before it and leaves the whole held session in place.
struct ResolveResult {
  int64_t Enqueued = 0;
  base::Status status;
};

// Answers a held session: records the session's decision (and, for a project decision "allow" or
// "deny", a project rule) in the policy, on allow enqueues the held events redacted with the
// policy's custom terms into `queue` (nullptr: the data home's queue), removes the held session and
// records the synced turns in the session's parse state. Lines of events.jsonl that do not decode are
// kept in "<digest>-events-<nanos>.corrupt" in the pending folder, never uploaded.
ResolveResult ResolvePendingSession(std::string_view home, std::string_view session_key, bool allow_session,
                                    std::string_view project_decision, const queue::Queue* queue, base::Time now);

}  // namespace tavoro::policy
