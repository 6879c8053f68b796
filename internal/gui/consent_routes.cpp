// Answering held sessions: the pending list, one session's detail, resolve, dismiss, and the
// consent notice that hook processes send to a running console.
#include <thread>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/reply.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/uploader/uploader.h"

namespace tavoro::gui {

namespace {

// The upload after a resolve gives up after this; what it did not send stays queued.
constexpr std::chrono::seconds kResolveUploadTimeout{20};

base::json::Value pendingList(const std::vector<policy::PendingSession>& sessions) {
  base::json::Array list;
  list.reserve(sessions.size());
  for (const policy::PendingSession& session : sessions) list.push_back(policy::PendingSessionToJSON(session));
  return base::json::Value(std::move(list));
}

struct ResolveRequest {
  std::string session_key;
  // Absent or null is not a "no": a mistyped request must not deny a session and drop its events.
  bool has_allow_session = false;
  bool allow_session = false;
  std::string project_decision;
};

struct ConsentNotice {
  std::string session_key;
  std::string title;
  std::string project_path;
};

}  // namespace

void Server::handlePendingList(const base::HttpServerRequest&, base::ResponseWriter& w) {
  auto sessions = policy::ListPendingSessions(home_dir_);
  if (!sessions) {
    writeError(w, 500, sessions.error().message());
    return;
  }
  base::json::Object reply;
  reply.Set("pending", pendingList(*sessions));
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

void Server::handlePendingDetail(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  const std::string session_key(base::TrimSpace(request.Query("session_key")));
  if (session_key.empty()) {
    writeError(w, 400, "session_key is required");
    return;
  }
  auto held = policy::GetPendingSession(home_dir_, session_key);
  if (!held) {
    writeError(w, 404, held.error().message());
    return;
  }
  const policy::LoadResult loaded = policy::LoadFrom(home_dir_);
  const config::LoadResult settings = config::LoadFileFrom(home_dir_);

  base::json::Value events;  // null when nothing is held
  if (held->Events) {
    base::json::Array list;
    for (const model::Event& event : *held->Events) list.push_back(model::EventToJSON(event));
    events = base::json::Value(std::move(list));
  }
  base::json::Object reply;
  reply.Set("session", policy::PendingSessionToJSON(held->Session));
  reply.Set("events", std::move(events));
  reply.Set("policy", policy::PolicyToJSON(loaded.policy));
  reply.Set("language", settings.config.Language);
  reply.Set("resolved_language", i18n::Current());
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

void Server::handlePendingResolve(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  ResolveRequest body;
  auto decoded = decodeJSONBody(request, [&body](const base::json::Value& v) {
    const base::json::Value* allow = v.Get("allow_session");
    body.has_allow_session = allow != nullptr && allow->IsBool();
    return base::json::ObjectReader(v, "resolve request")
        .String("session_key", body.session_key)
        .Bool("allow_session", body.allow_session)
        .String("project_decision", body.project_decision)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const std::string session_key(base::TrimSpace(body.session_key));
  if (session_key.empty()) {
    writeError(w, 400, "session_key is required");
    return;
  }
  const std::string& decision = body.project_decision;
  if (!decision.empty() && decision != "ask" && decision != "allow" && decision != "deny") {
    writeError(w, 400, "invalid project_decision");
    return;
  }
  if (!body.has_allow_session) {
    writeError(w, 400, "allow_session must be a boolean");
    return;
  }
  auto queue = queue::New(home_dir_);
  if (!queue) {
    writeError(w, 500, queue.error().message());
    return;
  }
  const policy::ResolveResult resolved =
      policy::ResolvePendingSession(home_dir_, session_key, body.allow_session, decision, &*queue, now_());
  if (!resolved.status) {
    const base::Error& err = resolved.status.error();
    writeError(w, base::Is(err, base::ErrNotExist()) ? 404 : 500, err.message());
    return;
  }
  if (body.allow_session && resolved.Enqueued > 0) {
    startCountedTask([this](const base::Context& ctx) { uploadAfterResolve(ctx); });
  }
  const int64_t pending_count =
      static_cast<int64_t>(policy::ListPendingSessions(home_dir_).value_or(std::vector<policy::PendingSession>{}).size());
  const policy::LoadResult loaded = policy::LoadFrom(home_dir_);

  base::json::Object event;
  event.Set("session_key", session_key);
  event.Set("allow_session", body.allow_session);
  event.Set("project_decision", decision);
  Broadcast("consent_resolved", base::json::Value(std::move(event)));
  notifyStateChanged();

  base::json::Object reply;
  reply.Set("ok", true);
  reply.Set("enqueued_count", resolved.Enqueued);
  reply.Set("pending_count", pending_count);
  reply.Set("policy", policy::PolicyToJSON(loaded.policy));
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

// Bound to the console's lifetime and counted for shutdown, so the process never ends in the middle
// of it; a cut-off upload leaves its events queued for the next one.
void Server::uploadAfterResolve(const base::Context& lifetime) {
  const config::LoadResult settings = config::LoadFrom(home_dir_);
  if (!settings.status || base::TrimSpace(settings.config.ServerURL).empty()) return;
  auto queue = queue::New(home_dir_);
  if (queue) {
    const base::Context ctx = base::Context::WithTimeout(lifetime, kResolveUploadTimeout);
    (void)uploader::FlushQueue(ctx, *queue, uploader::NewClient(settings.config));
    ctx.Cancel();
  }
  notifyStateChanged();
}

void Server::handlePendingDismiss(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string session_key;
  auto decoded = decodeJSONBody(request, [&session_key](const base::json::Value& v) {
    return base::json::ObjectReader(v, "dismiss request").String("session_key", session_key).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  base::json::Object event;
  event.Set("session_key", std::string(base::TrimSpace(session_key)));
  Broadcast("consent_dismissed", base::json::Value(std::move(event)));
  base::json::Object reply;
  reply.Set("ok", true);
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

void Server::handleNotifyConsent(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  ConsentNotice notice;
  auto decoded = decodeJSONBody(request, [&notice](const base::json::Value& v) {
    return base::json::ObjectReader(v, "consent notice")
        .String("session_key", notice.session_key)
        .String("title", notice.title)
        .String("project_path", notice.project_path)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (base::TrimSpace(notice.session_key).empty()) {
    writeError(w, 400, "session_key is required");
    return;
  }
  triggerLocalConsent(notice.session_key, notice.title, notice.project_path);
  base::json::Object reply;
  reply.Set("ok", true);
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

void Server::triggerLocalConsent(const std::string& session_key, const std::string& title,
                                 const std::string& project_path) {
  base::json::Object event;
  event.Set("session_key", session_key);
  event.Set("title", title);
  event.Set("project_path", project_path);
  // An app shell that took consent_requested shows its own panel, whoever started it. Asking the hub
  // afterwards would miss a shell that connected a moment late, or one whose queue was full.
  const bool shell_asks = Broadcast("consent_requested", base::json::Value(std::move(event)));
  notifyStateChanged();
  if (shell_asks) return;
  if (std::shared_ptr<tray::Controller> controller = tray()) {
    std::thread([controller, session_key, title, project_path] {
      controller->PopupConsent(session_key, title, project_path);
    }).detach();
  }
}

}  // namespace tavoro::gui
