// The sign-in routes: the browser sign-in (one flow at a time, five minutes), the redemption of a
// one-time web authorisation code typed into the page or delivered by a `tavoro` link, the
// connection settings and sign-out. A completed sign-in saves the settings, connects the detected
// agents, tells every page and the app shell, and starts the first sync.
#include <thread>

#include "internal/authcli/login.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/config/config.h"
#include "internal/gui/agent_connection.h"
#include "internal/gui/hook_healing.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/model/event.h"
#include "internal/policy/policy.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

// Bounds the whole browser flow, counted from the start request. When it runs out the flow ends
// with a deadline error, which runLoginFlow reports to the page, unlike a cancellation, which
// stays silent.
constexpr std::chrono::minutes kLoginDeadline{5};
// How long after a completed sign-in an already used code is still answered as success by
// redeemAuthCode.
constexpr std::chrono::seconds kRecentSignIn{60};
// Limits the health request of handleAuthConfig; the credential check that follows it there has
// its own timeout.
constexpr std::chrono::seconds kHealthTimeout{5};

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Built as a value instead of being written at once, so that redeemAuthCode can serve both the
// exchange route and processDeepLink, which may still add to the body.
authReply failure(int status, std::string_view message) {
  json::Object body;
  body.Set("error", message);
  return {status, json::Value(std::move(body))};
}

void writeReply(base::ResponseWriter& w, const authReply& reply) { writeJSON(w, reply.status, reply.body); }

// The settings file alone, the base of every save here, so that nothing the environment overrides
// is ever written. A settings file that cannot be read is the error: saving over it would lose it.
base::Result<config::Config> settingsToSave(std::string_view home) {
  config::LoadResult file = config::LoadFileFrom(home);
  if (!file.status) return base::Fail(file.status.error());
  return file.config;
}

// Where this process signs in when no server is named: CORVANE_SERVER_URL when set, else the file's.
std::string currentServer(std::string_view home) { return trimServerURL(config::LoadFrom(home).config.ServerURL); }

// The given address, else the current one, else the built-in default.
std::string targetServer(std::string_view normalized, std::string_view current) {
  // With neither address given the default is used, so the result is empty only if the default is.
  // Sign-out passes "" as the first argument to keep the stored server.
  if (!normalized.empty()) return std::string(normalized);
  if (!current.empty()) return std::string(current);
  return trimServerURL(config::DefaultServerURL());
}

// Changes the settings in memory and leaves ServerURL and Language alone; the caller has to save
// them.
void clearAccount(config::Config& settings) {
  settings.APIKey.clear();
  settings.Org.clear();
  settings.Employee = model::Employee{};
  settings.InitialSyncAt.clear();
}

// An empty list becomes JSON null, not [], so readers of connected_agents must accept both null
// and an array.
json::Value agentList(const std::vector<installer::Target>& agents) {
  if (agents.empty()) return json::Value();
  json::Array list;
  for (const installer::Target& agent : agents) list.emplace_back(agent);
  return json::Value(std::move(list));
}

// config.json's record as the page sees it: everything but the key.
json::Value settingsWithoutKey(const config::Config& settings) {
  // server_url and employee are present even when empty, while the three omit_empty members
  // disappear.
  return json::ObjectWriter()
      .String("server_url", settings.ServerURL)
      .String("org", settings.Org, /*omit_empty=*/true)
      .String("initial_sync_at", settings.InitialSyncAt, /*omit_empty=*/true)
      .String("language", settings.Language, /*omit_empty=*/true)
      .Field("employee", model::EmployeeToJSON(settings.Employee))
      .Build();
}

}  // namespace

// --- browser sign-in --------------------------------------------------------------------------

void Server::handleAuthLoginStart(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // Stays empty when the request names no server; targetServer then falls back to the current
  // server and after that to the default.
  std::string requested;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "login request").String("server_url", requested).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  // Read before anything is changed, so an unreadable settings file stops the sign-in with a 500
  // and stays as it was.
  auto settings = settingsToSave(home_dir_);
  if (!settings) {
    writeError(w, 500, settings.error().message());
    return;
  }
  auto normalized = normalizeServerURL(requested);
  if (!normalized) {
    writeError(w, 400, normalized.error().message());
    return;
  }
  const std::string target = targetServer(*normalized, currentServer(home_dir_));
  const std::string stored = trimServerURL(settings->ServerURL);

  config::Config base_settings = *settings;
  if (!stored.empty() && stored != target) {
    // A new server: the old account's key and identity do not belong to it.
    config::Config fresh;
    // Only the address and the language carry over; the key, organisation, employee and first-sync
    // time keep their empty defaults.
    fresh.ServerURL = target;
    fresh.Language = settings->Language;
    // This save comes before the flow gets its slot, so the old account is gone even if the
    // request then ends in a 409.
    if (auto saved = config::Save(home_dir_, fresh); !saved) {
      writeError(w, 500, saved.error().message());
      return;
    }
    invalidateAuthCache();
    notifyStateChanged();
    base_settings = fresh;
  }

  // Bound to neither the request nor the console: the browser flow outlives both.
  const base::Context flow = base::Context::WithTimeout(base::Context::Background(), kLoginDeadline);
  // Begin gives this flow a number, or nothing while another flow holds the slot. The same number
  // must be handed to End to release the slot.
  const std::optional<int64_t> seq = login_.Begin(flow, target);
  if (!seq) {
    flow.Cancel();
    writeError(w, 409,
               i18n::Pick("已有授权登录正在进行中，请在浏览器完成授权",
                          "A sign-in flow is already in progress. Please complete authorization in your browser."));
    return;
  }
  try {
    // The thread is detached and outlives this handler, so it holds its own reference to the
    // server and copies of everything it uses.
    std::thread([self = shared_from_this(), seq = *seq, flow, target, base_settings] {
      self->runLoginFlow(seq, flow, target, base_settings);
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws when no thread can be started. runLoginFlow will then not run its own
    // cleanup, so the slot has to be released here or later starts would be refused.
    flow.Cancel();
    login_.End(*seq);
    writeError(w, 500, e.what());
    return;
  }
  // 202 says just that the flow has begun; its outcome reaches the pages later as an
  // auth_login_done event.
  json::Object reply;
  reply.Set("started", true);
  reply.Set("server_url", target);
  writeJSON(w, 202, json::Value(std::move(reply)));
}

// Runs on the detached thread and blocks in Login until the flow is approved, fails or ends. It
// then does one of three things: stay silent after a cancellation, broadcast a failure, or let
// completeAuthConfig save and announce the success. All three paths release the slot at the end.
void Server::runLoginFlow(int64_t seq, base::Context flow, std::string server_url, config::Config base_settings) {
  authcli::LoginOptions options;
  options.ServerURL = std::move(server_url);
  options.BaseConfig = std::move(base_settings);
  options.OpenBrowser = open_browser_;
  auto result = authcli::Login(flow, options);

  auto failed = [this](const std::string& message) {
    json::Object payload;
    payload.Set("success", false);
    payload.Set("error", message);
    Broadcast("auth_login_done", json::Value(std::move(payload)));
  };
  // Read before completeAuthConfig, which itself calls cancelPendingLogin. A passed deadline does
  // not discard a result: if Login succeeded just in time, the sign-in is still completed.
  const std::optional<base::Error> ended = flow.Err();
  if (ended && base::Is(*ended, base::ErrCanceled())) {
    // A code redemption, a reset or another server ended this flow, even if its approval came
    // back meanwhile: it has nothing to report and nothing to save.
  } else if (!result) {
    // If the deadline has passed, its message is shown in place of the error Login returned
    // because of it or alongside it.
    failed(ended ? ended->message() : result.error().message());
  } else if (auto completed = completeAuthConfig(*result); !completed) {
    failed(completed.error().message());
  }
  // The slot is released after the outcome was broadcast, so a page that reacts to the event at
  // once may still get a 409 for a moment.
  flow.Cancel();
  login_.End(seq);
}

// The cancelled flow takes the silent branch of runLoginFlow, so pages see no failure for it.
void Server::cancelPendingLogin() { login_.CancelPending(); }

// Both ways of signing in, browser flow and code redemption, end here. The order matters: other
// flows are cancelled first, the settings are saved, and only then is the success recorded and
// announced. A failed save returns early, so nothing claims a sign-in that is not on disk.
base::Result<std::vector<installer::Target>> Server::completeAuthConfig(const authcli::LoginResult& result) {
  cancelPendingLogin();
  config::Config merged = result.MergedConfig;
  // The merged settings can rest on a copy taken when the flow started, minutes ago. Reading the
  // language again keeps a choice made in the meantime; if the file cannot be read the language
  // becomes empty.
  config::LoadResult file = config::LoadFileFrom(home_dir_);
  merged.Language = file.status ? file.config.Language : "";
  if (auto saved = config::Save(home_dir_, merged); !saved) return base::Fail(saved.error());
  // wasRecentlyAuthenticated relies on this record to recognise a repeated code, so it is made
  // after the save succeeded, with the server that was saved.
  login_.RecordSuccess(now_(), merged.ServerURL);
  invalidateAuthCache();

  // Written only when a flag changes: a finished onboarding needs no policy lock.
  if (policy::LoadResult current = policy::LoadFrom(home_dir_);
      current.status && (!current.policy.OnboardingCompleted || !current.policy.InitialConnectDone)) {
    (void)policy::Update(home_dir_, [](policy::Policy& p) -> base::Status {
      // Both flags are set even if just one was missing. The result of the update is dropped, so a
      // failure here does not undo the sign-in already saved.
      p.OnboardingCompleted = true;
      p.InitialConnectDone = true;
      return {};
    });
  }
  // The list goes out twice: in the event for all pages, and to the caller, where redeemAuthCode
  // puts it into its own reply.
  std::vector<installer::Target> connected = autoConnectDetectedAgents(user_home_, home_dir_);

  json::Object payload;
  payload.Set("success", true);
  payload.Set("server_url", merged.ServerURL);
  payload.Set("org", merged.Org);
  payload.Set("enterprise_name", result.EnterpriseName);
  payload.Set("employee", model::EmployeeToJSON(merged.Employee));
  payload.Set("connected_agents", agentList(connected));
  Broadcast("auth_login_done", json::Value(std::move(payload)));
  notifyStateChanged();
  bringMainWindowToFront("");
  // The sync gets the console's lifecycle context, not that of a request, because the reply to a
  // redeemed code does not wait for it.
  if (!skip_persist_) triggerInitialSyncAsync(lifecycleContext());
  return connected;
}

// --- authorisation codes and deep links -------------------------------------------------------

bool Server::wasRecentlyAuthenticated(std::string_view server_url, std::chrono::seconds span) {
  // True when this console holds a key and its last recorded sign-in was for the same server and
  // lies within the span. An empty address on either side skips that comparison instead of failing
  // it.
  config::LoadResult settings = config::LoadFrom(home_dir_);
  // After a sign-out the key is blank, so a sign-in seconds earlier no longer counts.
  if (base::TrimSpace(settings.config.APIKey).empty()) return false;
  const std::string given = trimServerURL(server_url);
  const std::string configured = trimServerURL(settings.config.ServerURL);
  if (!given.empty() && !configured.empty() && given != configured) return false;
  const LoginFlow::Success last = login_.LastSuccess();
  // The zero time stands for no recorded sign-in; without this test it would be measured like a
  // real one.
  if (last.at == base::Time{}) return false;
  if (!given.empty() && !last.server_url.empty() && given != last.server_url) return false;
  // The limit is inclusive: with a span of 60 seconds, an age of 60 still passes and 61 does not.
  return now_() - last.at <= span;
}

// Returns 400 for a blank code, a bad address or a refused code, 409 for a used code outside the
// recent window, and 500 when settings cannot be read or saved. The blank check comes first, so it
// needs neither the settings file nor the server.
authReply Server::redeemAuthCode(const base::Context& ctx, std::string_view code, std::string_view server_url) {
  const std::string trimmed_code = trimmed(code);
  if (trimmed_code.empty()) {
    return failure(400, i18n::Pick("请输入网页授权码", "Please enter the web authorization code."));
  }
  auto base_settings = settingsToSave(home_dir_);
  if (!base_settings) return failure(500, base_settings.error().message());
  auto normalized = normalizeServerURL(server_url);
  if (!normalized) return failure(400, normalized.error().message());
  const std::string server = targetServer(*normalized, currentServer(home_dir_));

  // The file's settings are the base of the merged result, which completeAuthConfig later saves.
  auto exchanged = authcli::ExchangeCode(ctx, server, trimmed_code, std::nullopt, *base_settings);
  if (!exchanged) {
    const bool consumed = base::Is(exchanged.error(), authcli::ErrAuthCodeConsumed());
    if (consumed && wasRecentlyAuthenticated(server, kRecentSignIn)) {
      // The same code twice (a page and a link, or a double click): this console just signed in.
      const config::Config settings = config::LoadFrom(home_dir_).config;
      // Nothing is saved or broadcast a second time. The reply is built from the present settings,
      // so it lacks enterprise_name and connected_agents.
      bringMainWindowToFront("");
      json::Object reply;
      reply.Set("ok", true);
      reply.Set("connected", true);
      reply.Set("already_authenticated", true);
      reply.Set("server_url", settings.ServerURL);
      reply.Set("org", settings.Org);
      reply.Set("employee", model::EmployeeToJSON(settings.Employee));
      return {200, json::Value(std::move(reply))};
    }
    return failure(consumed ? 409 : 400, exchanged.error().message());
  }
  auto connected = completeAuthConfig(*exchanged);
  if (!connected) return failure(500, connected.error().message());
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("connected", true);
  reply.Set("server_url", exchanged->MergedConfig.ServerURL);
  reply.Set("org", exchanged->MergedConfig.Org);
  reply.Set("enterprise_name", exchanged->EnterpriseName);
  reply.Set("employee", model::EmployeeToJSON(exchanged->MergedConfig.Employee));
  reply.Set("connected_agents", agentList(*connected));
  return {200, json::Value(std::move(reply))};
}

void Server::handleAuthExchange(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string exchange_code, code, server_url;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "exchange request")
        .String("exchange_code", exchange_code)
        .String("code", code)
        .String("server_url", server_url)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  // A blank exchange_code counts as missing: " " together with code " code-1 " yields "code-1". If
  // both are blank, redeemAuthCode answers 400.
  const std::string chosen = trimmed(exchange_code).empty() ? trimmed(code) : trimmed(exchange_code);
  RequestContext request_ctx(w);
  writeReply(w, redeemAuthCode(request_ctx.ctx(), chosen, server_url));
}

authReply Server::processDeepLink(const base::Context& ctx, std::string_view link) {
  auto parsed = base::ParseURL(base::TrimSpace(link));
  if (!parsed || base::ToLowerASCII(parsed->scheme) != "tavoro") return failure(400, "invalid tavoro deep link");
  // Host and path are lowered for comparison, while the query is parsed as it came, so the code
  // and the tab keep their case.
  const std::string host = base::ToLowerASCII(base::TrimSpace(parsed->host));
  const std::string path = base::ToLowerASCII(base::TrimSpace(parsed->path));
  const base::QueryValues query = base::ParseQuery(parsed->raw_query);
  const std::string exchange_code = trimmed(query.Get("exchange_code"));

  // A code makes any link a sign-in, whatever its host. A callback link without a code comes here
  // too, so the user is told that the code is missing instead of just seeing the window open.
  if (!exchange_code.empty() || (host == "auth" && path.size() >= 9 && path.starts_with("/callback"))) {
    // A link may come from any web page: it signs in only to the server this console already uses
    // or is signing in to, never to one the link names on its own.
    const std::string named = query.Get("server_url");
    // An empty or malformed address passes this check and is settled in redeemAuthCode, which uses
    // the current server for the first and answers 400 for the second.
    if (auto wanted = normalizeServerURL(named); wanted && !wanted->empty()) {
      const std::string configured = trimServerURL(config::LoadFrom(home_dir_).config.ServerURL);
      // handleAuthLoginStart saves the target only when it replaces a stored address, so the
      // settings alone may not name the server of a sign-in under way.
      const std::optional<std::string> signing_in = login_.RunningServer();
      if (*wanted != configured && (!signing_in || *wanted != *signing_in)) {
        return failure(400, i18n::Pickf("登录链接指向另一个服务端 ({})，请在控制台中切换服务地址后再登录",
                                        "The sign-in link names another server ({}); switch the server in the "
                                        "console's settings before signing in there.",
                                        *wanted));
      }
    }
    authReply reply = redeemAuthCode(ctx, exchange_code, named);
    // Marks success as a sign-in, in contrast to "open" below; error replies keep their single
    // member.
    if (reply.status == 200 && reply.body.IsObject()) reply.body.AsObject().Set("action", "auth");
    return reply;
  }

  // Other links need no particular host, and a missing tab is passed on as an empty string.
  const std::string tab = trimmed(query.Get("tab"));
  bringMainWindowToFront(tab);
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("action", "open");
  reply.Set("tab", tab);
  return {200, json::Value(std::move(reply))};
}

void Server::handleDeepLink(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // Stays empty when the body has no url, which processDeepLink refuses as an invalid link.
  std::string url;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "deep link request").String("url", url).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  RequestContext request_ctx(w);
  writeReply(w, processDeepLink(request_ctx.ctx(), url));
}

// --- connection settings and sign-out ---------------------------------------------------------

void Server::handleAuthConfig(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // Optional, so that a missing member differs from an empty one: a missing server_url keeps the
  // server while a blank one is an error, and a missing org keeps the organisation while a blank
  // one clears it.
  std::optional<std::string> server_url, api_key, org;
  bool reset_default = false;
  model::Employee employee;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) -> base::Status {
    json::ObjectReader r(v, "connection settings");
    r.Bool("reset_default", reset_default).Nested("employee", [&](const json::Value& e) {
      return model::EmployeeFromJSON(e, employee);
    });
    for (auto [key, out] : {std::pair{"server_url", &server_url}, {"api_key", &api_key}, {"org", &org}}) {
      const json::Value* member = r.member(key);
      if (member == nullptr) continue;
      // A member of the wrong type, such as a number for org, rejects the whole request before
      // anything is changed.
      if (!member->IsString()) return base::Fail(base::Errorf("json: {} is not a string", key));
      *out = member->AsString();
    }
    return r.status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  auto settings = settingsToSave(home_dir_);
  if (!settings) {
    writeError(w, 500, settings.error().message());
    return;
  }
  const std::string old_server = trimServerURL(settings->ServerURL);
  std::string server = old_server;
  // reset_default wins over server_url, which is then not even validated.
  if (reset_default) {
    server = trimServerURL(config::DefaultServerURL());
  } else if (server_url) {
    if (base::TrimSpace(*server_url).empty()) {
      writeError(w, 400, i18n::Pick("请输入远端服务地址", "Please enter a remote server URL."));
      return;
    }
    auto normalized = normalizeServerURL(*server_url);
    if (!normalized) {
      writeError(w, 400, normalized.error().message());
      return;
    }
    server = *normalized;
  }
  if (server.empty()) server = trimServerURL(config::DefaultServerURL());
  // Having had no address before does not count as a change, so the account and a running sign-in
  // are then left alone.
  const bool server_changed = !old_server.empty() && old_server != server;
  // A sign-in still running belongs to the old server: its approval must not bring that server back.
  if (server_changed) cancelPendingLogin();

  // A blank key counts as not given, so on an unchanged server the stored key remains.
  const std::string new_key = api_key ? trimmed(*api_key) : "";
  // Another server needs its own sign-in, unless a key for it comes with the change.
  if (server_changed && new_key.empty()) clearAccount(*settings);
  // The request's values are applied after the account was cleared; the other way round, an
  // organisation or employee sent along with a new server would be lost.
  settings->ServerURL = server;
  if (!new_key.empty()) settings->APIKey = new_key;
  if (org) settings->Org = trimmed(*org);
  for (auto [from, to] : {std::pair{&employee.ID, &settings->Employee.ID},
                          {&employee.Name, &settings->Employee.Name},
                          {&employee.Email, &settings->Employee.Email},
                          {&employee.Department, &settings->Employee.Department}}) {
    // Blank fields keep what is stored: {"id":" E7 ","name":""} sets the ID to "E7" and leaves the
    // name alone.
    if (!base::TrimSpace(*from).empty()) *to = trimmed(*from);
  }
  // The settings are saved before the server is contacted, so they stay even if it cannot be
  // reached; the reply is still 200 and carries the problem in its fields.
  if (auto saved = config::Save(home_dir_, *settings); !saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  invalidateAuthCache();
  if (server_changed) healAndSyncHooks(user_home_, home_dir_);

  RequestContext request_ctx(w);
  remote::Client client = remote::NewClient(*settings);
  client.HTTPClient = remote::HTTPClientOptions{kHealthTimeout};
  auto health = client.GetHealth(request_ctx.ctx());
  const bool reachable = health && base::ToLowerASCII(base::TrimSpace(health->Status)) == "ok";
  // Holds the request's error if no answer came, a fixed text if the server answered with another
  // status than ok, and stays empty if it is healthy.
  std::string health_error;
  if (!health) {
    health_error = health.error().message();
  } else if (!reachable) {
    health_error = i18n::Pick("服务端健康检查未就绪", "server health check not ready");
  }
  // Forced past the cache, but the fresh answer is stored there unless the request has ended.
  // Pages that ask for the status after the notification below can then be served from it.
  const remoteAuthStatus auth = checkRemoteAuthStatus(request_ctx.ctx(), /*force=*/true, *settings);
  notifyStateChanged();

  json::Object reply;
  reply.Set("ok", true);
  reply.Set("connected", auth.connected);
  reply.Set("auth_error", auth.authError);
  reply.Set("server_changed", server_changed);
  reply.Set("server_reachable", reachable);
  reply.Set("server_version", health ? trimmed(health->Version) : "");
  reply.Set("health_error", health_error);
  reply.Set("config", settingsWithoutKey(*settings));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

// Sign-out is local: it clears the account in the settings file and sends no request to the
// server.
void Server::handleAuthLogout(const base::HttpServerRequest&, base::ResponseWriter& w) {
  auto settings = settingsToSave(home_dir_);
  if (!settings) {
    writeError(w, 500, settings.error().message());
    return;
  }
  // Taken from the file, not through currentServer, so an address set in the environment is not
  // written here.
  settings->ServerURL = targetServer("", trimServerURL(settings->ServerURL));
  clearAccount(*settings);
  if (auto saved = config::Save(home_dir_, *settings); !saved) {
    writeError(w, 500, saved.error().message());
    return;
  }
  invalidateAuthCache();
  healAndSyncHooks(user_home_, home_dir_);
  notifyStateChanged();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("connected", false);
  reply.Set("server_url", settings->ServerURL);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
