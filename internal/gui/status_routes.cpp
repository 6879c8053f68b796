// The status route, which gathers in one reply what the overview page, the app shell's menu and a
// second console need, and the language route.
#include "internal/autostart/autostart.h"
#include "internal/base/host.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/agent_connection.h"
#include "internal/gui/hook_targets.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/model/event.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

// The build's processor architecture and operating system, in the names the page expects.
// The effective settings; a file that cannot be read leaves the defaults.
config::Config effectiveSettings(std::string_view home) {
  config::LoadResult loaded = config::LoadFrom(home);
  if (loaded.status) return loaded.config;
  config::Config defaults;
  defaults.ServerURL = std::string(config::DefaultServerURL());
  return defaults;
}

int64_t queuedEvents(std::string_view home) {
  auto q = queue::New(home);
  if (!q) return 0;
  return q->Count().value_or(0);
}

int64_t heldSessions(std::string_view home) {
  auto pending = policy::ListPendingSessions(home);
  return pending ? static_cast<int64_t>(pending->size()) : 0;
}

// "1", or "true" in any case.
bool refreshRequested(const base::HttpServerRequest& request) {
  const std::string value = request.Query("refresh");
  return value == "1" || base::ToLowerASCII(value) == "true";
}

}  // namespace

void Server::handleStatus(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  const config::Config settings = effectiveSettings(home_dir_);
  config::LoadResult file = config::LoadFileFrom(home_dir_);
  const std::string file_language = file.status ? file.config.Language : "";
  const policy::Policy current = policy::LoadFrom(home_dir_).policy;  // the defaults when unreadable

  remoteAuthStatus auth;
  {
    RequestContext request_ctx(w);
    auth = checkRemoteAuthStatus(request_ctx.ctx(), refreshRequested(request), settings);
  }

  json::Object reply;
  reply.Set("connected", auth.connected);
  reply.Set("version", version_);
  reply.Set("arch", base::HostArchName());
  reply.Set("server_url", settings.ServerURL);
  reply.Set("default_server_url", config::DefaultServerURL());
  reply.Set("server_url_env_override", !base::TrimSpace(base::Getenv("CORVANE_SERVER_URL")).empty());
  reply.Set("org", settings.Org);
  reply.Set("employee", model::EmployeeToJSON(settings.Employee));
  reply.Set("queue_count", queuedEvents(home_dir_));
  reply.Set("pending_count", heldSessions(home_dir_));
  reply.Set("policy", policy::PolicyToJSON(current));
  reply.Set("hook_targets", hookTargetsToJSON(doctorDTOs(user_home_, home_dir_)));
  reply.Set("autostart", autostart::IsEnabled(user_home_));
  reply.Set("os", base::HostSystemName());
  reply.Set("language", file_language);
  reply.Set("resolved_language", i18n::Current());
  reply.Set("auth_me", auth.authMe ? remote::ToJSON(*auth.authMe) : json::Value());
  reply.Set("auth_error", auth.authError);
  reply.Set("initial_sync", initialSyncStatusToJSON(getInitialSyncStatus()));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleLanguage(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method == "GET") {
    config::LoadResult file = config::LoadFileFrom(home_dir_);
    json::Object reply;
    reply.Set("language", file.status ? file.config.Language : "");
    reply.Set("resolved_language", i18n::Current());
    writeJSON(w, 200, json::Value(std::move(reply)));
    return;
  }
  std::string requested;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "language request").String("language", requested).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const i18n::Preference preference = i18n::ParsePreference(requested);
  if (!preference.accepted) {
    writeError(w, 400,
               i18n::Pick("不支持的语言设置，请选择 auto、zh-CN 或 en",
                          "unsupported language setting; expected auto, zh-CN, or en"));
    return;
  }
  config::LoadResult file = config::LoadFileFrom(home_dir_);
  if (!file.status) {
    writeError(w, 500, file.status.error().message());
    return;
  }
  // The file alone: a language or credentials given through the environment are never written.
  file.config.Language = preference.language;
  if (auto saved = config::Save(home_dir_, file.config); !saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  i18n::SetPreference(preference.language);
  notifyStateChanged();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("language", preference.language);
  reply.Set("resolved_language", i18n::Current());
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
