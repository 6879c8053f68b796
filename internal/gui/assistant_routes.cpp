// The assistant's state routes: status, settings, MCP sync and engine sign-in, and the context that
// every assistant route and run gathers first.
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/assistant_manager.h"
#include "internal/gui/hook_healing.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/installer.h"
#include "internal/installer/policy_overrides.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

json::Value enginesJSON(const std::vector<assistant::EngineInfo>& engines) {
  json::Array out;
  for (const auto& e : engines) out.push_back(assistant::EngineInfoJSON(e));
  return json::Value(std::move(out));
}

std::vector<installer::DoctorItem> inspectHooks(const std::string& user_home, const std::string& data_home) {
  // When the inspection fails, the list is empty and engine detection goes on without hook
  // information.
  return installer::Doctor(installer::installerOptions(user_home, data_home, installer::AllTargets())).value_or(std::vector<installer::DoctorItem>{});
}

// A text member that is present and not null.
std::optional<std::string> textMember(const json::Value& body, std::string_view key) {
  const std::string* s = body.GetString(key);
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<bool> boolMember(const json::Value& body, std::string_view key) {
  const json::Value* v = body.Get(key);
  // A value of another type, such as the string "true" or the number 1, counts as absent.
  return v && v->IsBool() ? std::optional<bool>(v->AsBool()) : std::nullopt;
}

bool isCatalogueEngine(std::string_view id) { return assistant::FindEngineRow(id) != nullptr; }

void applySchedule(const json::Value& in, assistant::ReportSchedule& s, bool daily) {
  // Unlike time, engine and prompt, the two switches don't keep their old value when absent: a
  // schedule object without "enabled" turns the schedule off.
  s.Enabled = boolMember(in, "enabled").value_or(false);
  if (daily) s.WorkdaysOnly = boolMember(in, "workdays_only").value_or(false);
  // A blank time leaves the saved one in place. Other text is stored trimmed, with no check of its
  // format here.
  if (auto t = textMember(in, "time"); t && !base::TrimSpace(*t).empty()) s.Time = std::string(base::TrimSpace(*t));
  if (!daily) {
    // A missing or non-numeric weekday gives 0, which is stored. A number that Int64 can't deliver
    // becomes -1, and like 7 it falls outside 0 to 6, so the saved day remains.
    int64_t weekday = 0;
    if (const json::Value* w = in.Get("weekday"); w && w->IsNumber()) weekday = w->Int64().value_or(-1);
    if (weekday >= 0 && weekday <= 6) s.Weekday = weekday;
  }
  // An empty engine is accepted, unlike an empty time; startReportGeneration then falls back to
  // the general default engine.
  if (auto e = textMember(in, "engine")) s.Engine = assistant::NormalizeEngineID(*e);
  if (auto p = textMember(in, "prompt")) s.Prompt = *p;
}

// Applies a partial settings record member by member.
void applyPartialSettings(const json::Value& body, assistant::AssistantSettings& s) {
  // Unknown engines and unknown permissions are skipped without an error, so one bad member
  // doesn't stop the others from being applied. An empty default engine is skipped as well and
  // can't clear the saved one.
  if (auto e = textMember(body, "default_engine"); e && !e->empty()) {
    const std::string id = assistant::NormalizeEngineID(*e);
    if (isCatalogueEngine(id)) s.DefaultEngine = id;
  }
  if (auto p = textMember(body, "default_permission"); p && (*p == "read-only" || *p == "full")) s.DefaultPermission = *p;
  if (auto b = boolMember(body, "auto_sync_mcp")) s.AutoSyncMCP = *b;
  if (auto b = boolMember(body, "relay_auto_analyze_artifacts")) s.RelayAutoAnalyzeArtifacts = *b;
  if (auto e = textMember(body, "relay_auto_analyze_engine")) {
    // Here a blank text has a meaning of its own: it clears the choice. An absent member or an
    // unknown engine leaves the choice alone.
    if (base::TrimSpace(*e).empty()) {
      s.RelayAutoAnalyzeEngine.clear();
    } else if (const std::string id = assistant::NormalizeEngineID(*e); isCatalogueEngine(id)) {
      s.RelayAutoAnalyzeEngine = id;
    }
  }
  if (const json::Value* d = body.Get("daily_report"); d && d->IsObject()) applySchedule(*d, s.DailyReport, true);
  if (const json::Value* w = body.Get("weekly_report"); w && w->IsObject()) applySchedule(*w, s.WeeklyReport, false);
  if (const json::Value* list = body.Get("custom_templates"); list && list->IsArray()) {
    // The list is replaced as a whole, so a template the client leaves out is deleted and an empty
    // array deletes all of them. Without the member, the saved list stays.
    s.CustomTemplates.clear();
    for (const json::Value& item : list->AsArray()) {
      assistant::PromptTemplate t;
      if (!item.IsObject() || !assistant::DecodePromptTemplate(item, t)) continue;
      t.Name = std::string(base::TrimSpace(t.Name));
      t.Prompt = std::string(base::TrimSpace(t.Prompt));
      // A template needs both a name and a prompt after trimming; one that lacks either is dropped
      // while the rest are kept.
      if (t.Name.empty() || t.Prompt.empty()) continue;
      t.ID = std::string(base::TrimSpace(t.ID));
      // A template sent without an id is a new one; an id that is sent is kept, so edits keep
      // their identity.
      if (t.ID.empty()) t.ID = assistant::NewID("tpl");
      t.Description = std::string(base::TrimSpace(t.Description));
      // These fields are set whatever the client sent, so a saved template can't pass for a
      // built-in or an admin-only one.
      t.Category = "custom";
      t.AdminOnly = false;
      t.Builtin = false;
      s.CustomTemplates.push_back(std::move(t));
    }
  }
}

}  // namespace

// The manager is made on first use, and the lock ensures that this happens once even with
// simultaneous requests. That matters because its constructor closes unfinished messages and
// reports, which would hit live runs if a second manager were made.
assistantManager& Server::assistant() {
  std::lock_guard lock(assistant_mu_);
  if (!assistant_) {
    std::string home = home_dir_;
    // Without a configured home the default one is used; if that can't be found either, the
    // manager gets an empty path.
    if (base::TrimSpace(home).empty()) home = config::HomeDir().value_or("");
    assistant_ = std::make_unique<assistantManager>(home);
  }
  return *assistant_;
}

// Reads the configuration and detects the engines anew on each call, so changes to either show up
// without a restart. It fails in no visible way: what can't be found out simply yields a poorer
// bundle.
assistantBundle Server::assistantContext(const base::Context& ctx) {
  assistantBundle bundle;
  bundle.Settings = config::LoadFrom(home_dir_).config;
  bundle.MCP = assistant::BuildMCPConfig(bundle.Settings);
  std::optional<remote::AuthMeResponse> me;
  // The server is asked who the user is only when both its address and a key are set; otherwise
  // the role is worked out from the settings alone.
  if (!base::TrimSpace(bundle.Settings.ServerURL).empty() && !base::TrimSpace(bundle.Settings.APIKey).empty()) {
    me = checkRemoteAuthStatus(ctx, false, bundle.Settings).authMe;
  }
  bundle.Role = assistant::RoleContextFromAuth(me, bundle.Settings);
  // Detection goes through the manager's replaceable function object, so a substitute set there
  // takes effect here too.
  bundle.Engines = assistant().detectEngines(user_home_, inspectHooks(user_home_, home_dir_), bundle.MCP);
  return bundle;
}

void Server::handleAssistantStatus(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistantManager& mgr = assistant();
  if (mgr.store() == nullptr) return writeError(w, 500, "assistant store unavailable");
  RequestContext request_ctx(w);
  const assistantBundle bundle = assistantContext(request_ctx.ctx());
  assistant::AssistantSettings settings = mgr.store()->LoadSettings().first;  // the defaults on an error
  // An unavailable default is replaced in this reply only; the store isn't changed, so the user's
  // choice returns once its engine is available again. If no engine is available, the stored id is
  // shown as it is.
  const auto stored = findEngineInfo(bundle.Engines, settings.DefaultEngine);
  if (settings.DefaultEngine.empty() || !stored || !stored->Available) {
    if (std::string picked = PickDefaultEngine(bundle.Engines, settings.DefaultEngine); !picked.empty()) {
      settings.DefaultEngine = picked;
    }
  }
  assistant::MCPCheckResult mcp;
  // Without a check the reply still says whether and where the connection is configured.
  mcp.Configured = bundle.MCP.Configured;
  mcp.Endpoint = bundle.MCP.Endpoint;
  const std::string check = request.Query("check_mcp");
  // The connection is tested only on request ("1" or "true" in any case), since it contacts the
  // server and would hold up each status call.
  if ((check == "1" || base::ToLowerASCII(check) == "true") && bundle.MCP.Configured) {
    mcp = assistant::TestMCPConnection(request_ctx.ctx(), bundle.MCP);
  }
  json::Array templates;
  for (const auto& t : assistant::BuiltinTemplates(bundle.Role)) templates.push_back(assistant::PromptTemplateJSON(t));
  for (const auto& t : settings.CustomTemplates) templates.push_back(assistant::PromptTemplateJSON(t));
  json::Object reply;
  reply.Set("engines", enginesJSON(bundle.Engines));
  reply.Set("mcp", assistant::MCPCheckResultJSON(mcp));
  reply.Set("role_context", assistant::RoleContextJSON(bundle.Role));
  reply.Set("config", assistant::SettingsJSON(settings));
  reply.Set("templates", json::Value(std::move(templates)));
  reply.Set("default_daily_prompt", assistant::DefaultReportPrompt("daily", bundle.Role));
  reply.Set("default_weekly_prompt", assistant::DefaultReportPrompt("weekly", bundle.Role));
  // Counts registered runs of every kind, not only reports.
  reply.Set("active_runs", mgr.activeRunCount());
  // Once: the page says the settings were reset to the defaults.
  if (mgr.store()->TakeSettingsReset()) reply.Set("settings_reset", true);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

// GET returns the stored settings; other methods apply a partial update and return the result.
void Server::handleAssistantConfig(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  assistantManager& mgr = assistant();
  if (mgr.store() == nullptr) return writeError(w, 500, "assistant store unavailable");
  if (request.method == "GET") {
    auto [settings, status] = mgr.store()->LoadSettings();
    // Here a failed load is an error, whereas the status route goes on with the defaults.
    if (!status) return writeError(w, 500, status.error().message());
    return writeJSON(w, 200, assistant::SettingsJSON(settings));
  }
  json::Value body{json::Object{}};
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) -> base::Status {
    // An array or a bare value is valid JSON but is refused, because the members are looked up on
    // an object.
    if (!v.IsObject()) return base::Fail(base::Error("not an object"));
    body = v;
    return {};
  });
  if (!decoded) return writeError(w, 400, "invalid JSON body");
  // The edits are made on the settings that UpdateSettings hands in, not on a copy loaded earlier,
  // and the reply shows the record it returns.
  auto updated = mgr.store()->UpdateSettings([&](assistant::AssistantSettings& s) { applyPartialSettings(body, s); });
  if (!updated) return writeError(w, 500, updated.error().message());
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("config", assistant::SettingsJSON(*updated));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAssistantMCPSync(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // The body is optional: with no engine named, all eligible engines are synced.
  std::string engine;
  (void)decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "mcp sync request").String("engine", engine).status();
  });
  RequestContext request_ctx(w);
  assistantBundle bundle = assistantContext(request_ctx.ctx());
  if (!bundle.MCP.Configured) {
    return writeError(w, 400, i18n::Pick("请先在「设置」中登录或配置服务端连接地址与密钥",
                                         "Please sign in or configure the server URL and API key in Settings first."));
  }
  engine = assistant::NormalizeEngineID(engine);
  json::Object results;
  for (const auto& e : bundle.Engines) {
    // Skips engines other than the one asked for, those whose MCP setup isn't managed here, and
    // those that aren't available. If none is left, "results" stays empty.
    if ((!engine.empty() && e.ID != engine) || e.MCPMode != assistant::kMCPManaged || !e.Available) continue;
    auto st = assistant::SyncManagedMCP(request_ctx.ctx(), e.ID, e.BinaryPath, user_home_, bundle.MCP);
    // One engine's failure is noted under its id and the loop carries on with the next.
    results.Set(e.ID, st ? std::string("ok") : "error: " + st.error().message());
  }
  const assistant::MCPCheckResult check = assistant::TestMCPConnection(request_ctx.ctx(), bundle.MCP);
  // The engines are detected again because the bundle's list dates from before the sync.
  const auto engines = assistant().detectEngines(user_home_, inspectHooks(user_home_, home_dir_), bundle.MCP);
  json::Object reply;
  // "ok" tells whether the server could be reached, not whether the syncs worked; those are judged
  // one by one in "results".
  reply.Set("ok", check.Connected);
  reply.Set("results", json::Value(std::move(results)));
  reply.Set("mcp", assistant::MCPCheckResultJSON(check));
  reply.Set("engines", enginesJSON(engines));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleAssistantEngineLogin(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string raw;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "engine login request").String("engine", raw).status();
  });
  // The engine is essential here, so an unreadable body is refused instead of ignored as in the
  // sync route.
  if (!decoded) return writeError(w, 400, "invalid JSON body");
  const std::string engine = assistant::NormalizeEngineID(raw);
  if (!isCatalogueEngine(engine)) {
    // The message shows the name as the user typed it, trimmed, and not its normalised form.
    return writeError(w, 400, i18n::Pickf("不支持的本地工具: {}", "Unsupported local tool: {}", base::TrimSpace(raw)));
  }
  RequestContext request_ctx(w);
  assistantBundle bundle = assistantContext(request_ctx.ctx());
  const auto info = findEngineInfo(bundle.Engines, engine);
  // A known engine must also be installed, because the terminal is started with its detected
  // binary path.
  if (!info || !info->Available) return writeEngineNotInstalledError(w, newEngineNotInstalledError(engine, info));
  std::string data_home = assistant().dataHome();
  auto launched = assistant().launchTerminalLogin(
      request_ctx.ctx(), assistant::TerminalLoginRequest{engine, info->BinaryPath, user_home_, data_home});
  if (!launched) return writeError(w, 500, launched.error().message());
  json::Value reply = assistant::TerminalLoginResultJSON(*launched);
  // Inserting at the front puts "ok" first in the reply, as in the other routes; Set would not
  // place it ahead of the existing members.
  reply.AsObject().members.insert(reply.AsObject().members.begin(), {"ok", json::Value(true)});
  // A successful reply means that the terminal was opened, not that the sign-in is complete.
  reply.AsObject().Set("message", i18n::Pickf("已打开本地终端（{}）引导登录 {}", "Opened local terminal ({}) to sign in to {}",
                                              launched->Terminal, launched->EngineName));
  writeJSON(w, 200, reply);
}

}  // namespace tavoro::gui
