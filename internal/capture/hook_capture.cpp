#include "internal/capture/hook_capture.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "internal/base/flags.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/installer/agent_paths.h"
#include "internal/capture/notify.h"
#include "internal/model/event.h"
#include "internal/parser/parse.h"
#include "internal/parser/session_cursor.h"
#include "internal/policy/decision.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/redact/redact.h"

namespace tavoro::capture {

namespace {

// Up to kMaxHookPayload bytes; nullopt when reading failed.
std::optional<std::string> readPayload(base::Input& in) {
  std::string payload;
  char chunk[64 << 10];
  while (payload.size() < kMaxHookPayload) {
    const size_t want = std::min(sizeof chunk, kMaxHookPayload - payload.size());
    const base::Result<size_t> got = in.Read(std::span<char>(chunk, want));
    if (!got) return std::nullopt;
    if (*got == 0) break;
    payload.append(chunk, *got);
  }
  return payload;
}

// The first of parent_conversation_id and parent_thread_id that is a non-blank string, trimmed.
std::string parentSessionID(const model::Event& event) {
  if (!event.RawMeta) return "";
  for (std::string_view key : {"parent_conversation_id", "parent_thread_id"}) {
    const base::json::Value* value = event.RawMeta->Find(key);
    if (value == nullptr || !value->IsString()) continue;
    std::string_view id = base::TrimSpace(value->AsString());
    if (!id.empty()) return std::string(id);
  }
  return "";
}

// An agent's conversation title is the user's own words (often the first prompt), and it leaves
// the machine in raw_meta: it is masked like the prompt.
void redactConversationTitle(model::Event& event, const std::vector<std::string>& terms) {
  if (!event.RawMeta) return;
  base::json::Value* title = event.RawMeta->Find("conversation_title");
  if (title == nullptr || !title->IsString()) return;
  *title = base::json::Value(redact::TextWithTerms(title->AsString(), terms));
}

struct HookRun {
  const std::string& home;
  const SpawnFlushFunc& spawn_flush;
  const NotifyConsentFunc& notify_consent;
  const ClockFunc& now;
  const config::LoadResult* settings_file;
};

// Starts the uploader unless one runs: the holder of the flush lock lists the queue again before it
// lets go, so it sends this event too, and another process would only find the lock taken.
void startUploader(const HookRun& run, const queue::Queue& queue) {
  if (!run.spawn_flush) return;
  auto lock = queue.TryLock();
  if (lock && !lock->has_value()) return;
  if (lock) lock->reset();
  (void)run.spawn_flush("");
}

// A held session whose user is to be asked now.
struct ConsentNotice {
  std::string key, title, project_path;
};

struct Routed {
  bool queued = false;
  std::optional<ConsentNotice> notice;
};

// Queues, holds or drops the event by the consent decision. A policy file that cannot be read says
// nothing about consent or custom terms, and its default record would let everything out unmasked:
// the event is held until the user answers with a readable policy.
Routed routeEvent(const HookRun& run, const policy::LoadResult& loaded_policy, model::Event& event) {
  const base::Time instant = run.now ? run.now() : base::Now();
  const std::string parent = parentSessionID(event);
  const std::string_view decision =
      !loaded_policy.status
          ? policy::kHookHoldPending
          : policy::EvaluateHookWithParent(event.AgentType, event.SessionID, parent, event.Project.WorkspacePath,
                                           loaded_policy.policy, event.Project.Key, instant);
  Routed routed;
  if (decision == policy::kHookAllow) {
    auto queue = queue::New(run.home);
    if (!queue || !queue->Enqueue(event)) return routed;
    startUploader(run, *queue);
    routed.queued = true;
    return routed;
  }
  if (decision == policy::kHookHoldPending) {
    auto staged = policy::StagePendingEvent(run.home, instant, std::move(event));
    if (staged && staged->AskNow) {
      const policy::PendingSession& session = staged->Session;
      routed.notice = ConsentNotice{session.SessionKey, session.Title, session.WorkspacePath};
    }
  }
  return routed;
}

void sendNotice(const HookRun& run, const ConsentNotice& notice) {
  if (run.notify_consent) {
    (void)run.notify_consent(run.home, notice.key, notice.title, notice.project_path);
  } else {
    (void)NotifyHookConsent(run.home, notice.key, notice.title, notice.project_path);
  }
}

// Everything after the reply is known; returns the reply to write.
std::string handleHook(const std::string& agent, const std::string& event_name, std::string payload,
                       std::string default_reply, const std::string& user_home, const HookRun& run) {
  const config::Config settings = run.settings_file != nullptr
                                      ? config::WithEnvOverrides(*run.settings_file).config
                                      : config::LoadFrom(run.home).config;
  const policy::LoadResult loaded_policy = policy::LoadFrom(run.home);
  const policy::Policy& current_policy = loaded_policy.policy;
  // The parser's offset and the synced-turn count below go to disk together, once.
  std::optional<state::Store> store;
  if (auto dir = config::StateDir(run.home)) store.emplace(state::Store::Deferred(std::move(*dir)));
  const state::Store* store_ptr = store ? &*store : nullptr;

  parser::ParseInput input;
  input.Agent = agent;
  input.EventName = event_name;
  input.Stdin = std::move(payload);
  input.Config = settings;
  input.Store = store_ptr;
  input.Now = run.now;
  input.UserHome = user_home;
  input.AgentConfigDir = installer::customAgentConfigDirFromPolicy(agent, current_policy);
  input.RedactTerms = current_policy.CustomRedactTerms;
  auto [result, parsed] = parser::Parse(input);
  input.Stdin.clear();

  std::string reply = result.Stdout.empty() ? std::move(default_reply) : std::move(result.Stdout);
  if (!parsed || !result.Emit || !result.Event) {
    if (store) (void)store->Commit();
    return reply;
  }
  model::Event& event = *result.Event;

  if (!settings.Org.empty()) {
    event.OrgSlug = settings.Org;
    event.Employee.Org = settings.Org;
  }
  redactConversationTitle(event, current_policy.CustomRedactTerms);

  std::string state_key(base::TrimSpace(result.StateKey));
  if (state_key.empty()) state_key = parser::StateKey(event.SessionID, "");
  const std::string agent_type = event.AgentType;
  const Routed routed = routeEvent(run, loaded_policy, event);
  recordHookSyncedTurns(store_ptr, agent_type, state_key, routed.queued);
  // Saved before the notice, which may wait on the console: a concurrent hook of the session must
  // not read the same lines again meanwhile.
  if (store) (void)store->Commit();
  if (routed.notice) sendNotice(run, *routed.notice);
  return reply;
}

}  // namespace

void recordHookSyncedTurns(const state::Store* store, std::string_view agent, std::string_view state_key,
                           bool queued) {
  if (store == nullptr || base::TrimSpace(state_key).empty()) return;
  auto record = store->Load(agent, state_key);
  if (!record) return;
  if (queued) {
    record->SetSyncedTurns(std::max<int64_t>(record->TurnCount, 1));
  } else if (record->SyncedTurns) {
    return;
  } else {
    record->SetSyncedTurns(0);
  }
  (void)store->Save(agent, state_key, *record);
}

int ExecuteHookCommand(const std::vector<std::string>& args, base::Input& in, base::Output& out, base::Output& err,
                       const std::string& home, const std::string& user_home, const SpawnFlushFunc& spawn_flush,
                       const NotifyConsentFunc& notify_consent, const ClockFunc& now,
                       const config::LoadResult* settings_file) {
  std::string agent_option, event_option;
  base::FlagSet flags("hook");
  flags.String("agent", &agent_option, "", "agent type (claude-code|codex|antigravity|workbuddy|cursor)");
  flags.String("event", &event_option, "", "hook event name");
  // Agents' hook runners write this command line; a word they add must not cost the event.
  flags.AcceptArgs();
  if (!flags.Parse(args, err)) {
    out << "{}\n";
    out.Flush();
    return 0;
  }
  const std::string agent(base::TrimSpace(agent_option));
  const std::string event_name(base::TrimSpace(event_option));
  std::string reply = parser::StdoutFor(agent, event_name);

  if (base::TrimSpace(base::Getenv("TAVORO_INTERNAL")) != "1") {
    // The agent sees only the reply line: nothing on this road may end the hook another way.
    try {
      if (std::optional<std::string> payload = readPayload(in)) {
        const HookRun run{home, spawn_flush, notify_consent, now, settings_file};
        reply = handleHook(agent, event_name, std::move(*payload), reply, user_home, run);
      }
    } catch (const std::exception&) {
    }
  }
  out << reply << '\n';
  out.Flush();
  return 0;
}

}  // namespace tavoro::capture
