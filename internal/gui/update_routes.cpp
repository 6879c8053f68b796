// The settings view's update routes: a check with the matching release note, one background update
// at a time with its progress on the event stream, and opening the download page.
#include <thread>

#include "internal/authcli/browser.h"
#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/manifest.h"

namespace tavoro::gui {

namespace {

namespace json = base::json;

constexpr std::chrono::seconds kUpdateDeadline{360};
constexpr std::chrono::seconds kReleaseNoteLimit{3};
// Lets the relaunched program start before this console goes.
constexpr std::chrono::milliseconds kQuitAfterRestart{450};

std::string normalizeReleaseVersion(std::string_view version) {
  std::string v = base::ToLowerASCII(base::TrimSpace(version));
  if (v.starts_with('v')) v.erase(0, 1);
  return v;
}

// The release note of `version` from the server's list, or none.
std::optional<json::Value> fetchMatchingReleaseNote(const base::Context& parent, const std::string& server,
                                                    std::string_view version) {
  const std::string wanted = normalizeReleaseVersion(version);
  if (base::TrimSpace(server).empty() || wanted.empty()) return std::nullopt;
  const base::Context ctx = base::Context::WithTimeout(parent, kReleaseNoteLimit);
  base::HttpRequest request{.url = server + "/api/release-notes", .headers = {{"Accept", "application/json"}},
                            .timeout = kReleaseNoteLimit};
  auto reply = base::DoHTTP(request, ctx);
  ctx.Cancel();
  if (!reply || reply->status != 200) return std::nullopt;
  auto body = json::Parse(reply->body, {.allow_trailing = true});
  if (!body) return std::nullopt;
  const json::Value* releases = body->Get("releases");
  if (releases == nullptr || !releases->IsArray()) return std::nullopt;
  for (const char* key : {"version", "tag"}) {
    for (const json::Value& item : releases->AsArray()) {
      const std::string* value = item.GetString(key);
      if (value != nullptr && normalizeReleaseVersion(*value) == wanted) return item;
    }
  }
  return std::nullopt;
}

// The configured server, trimmed; blank: the built-in default.
std::string configuredServer(const std::string& home) {
  config::LoadResult loaded = config::LoadFrom(home);
  return updater::ServerBaseURL(loaded.status ? loaded.config.ServerURL : "");
}

}  // namespace

void Server::handleUpdateCheck(const base::HttpServerRequest&, base::ResponseWriter& w) {
  RequestContext request_ctx(w);
  const std::string server = configuredServer(home_dir_);
  auto check = updater::CheckDesktopUpdate(
      request_ctx.ctx(), updater::DesktopCheckOptions{server, version_, updates_.programPath(), "", ""});
  if (!check) {
    writeError(w, 502, check.error().message());
    return;
  }
  const std::string note_version =
      check->has_update && !check->remote_version.empty() ? check->remote_version : check->current_version;
  std::optional<json::Value> note = fetchMatchingReleaseNote(request_ctx.ctx(), server, note_version);
  updates_.setLastCheck(*check);
  const UpdateManager::Snapshot state = updates_.snapshot();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("check", check->ToJSON());
  reply.Set("in_progress", state.in_progress);
  reply.Set("progress", state.progress.ToJSON());
  if (note) reply.Set("release_notes", std::move(*note));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleUpdateApply(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  bool force = false;
  // A body that does not decode counts as no force.
  (void)decodeJSONBody(request, [&force](const json::Value& v) {
    bool value = false;
    if (json::ObjectReader(v, "update request").Bool("force", value).status()) force = value;
    return base::Status{};
  });
  updater::UpdateProgress preparing;
  preparing.status = "checking";
  preparing.message = i18n::Pick("正在准备更新...", "Preparing update...");
  if (!updates_.tryStart(preparing)) {
    json::Object reply;
    reply.Set("ok", true);
    reply.Set("started", false);
    reply.Set("in_progress", true);
    reply.Set("progress", updates_.snapshot().progress.ToJSON());
    writeJSON(w, 200, json::Value(std::move(reply)));
    return;
  }
  const std::string server = configuredServer(home_dir_);
  startCountedTask([this, server, force](const base::Context& lifetime) { runUpdateTask(lifetime, server, force); });
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("started", true);
  reply.Set("in_progress", true);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::runUpdateTask(const base::Context& lifetime, const std::string& server, bool force) {
  // Bound by the console's lifetime: shutdown cancels the download; the final rename is not cut.
  const base::Context ctx = base::Context::WithTimeout(lifetime, kUpdateDeadline);
  updater::DesktopApplyOptions options;
  options.ServerURL = server;
  options.CurrentVersion = version_;
  options.ProgramPath = updates_.programPath();
  options.UserHome = user_home_;
  options.DataHome = home_dir_;
  options.Force = force;
  options.Progress = [this](const updater::UpdateProgress& p) {
    updates_.setProgress(p);
    Broadcast("app_update_progress", p.ToJSON());
  };
  auto [result, status] = updater::ApplyDesktopUpdate(ctx, options);
  ctx.Cancel();
  std::optional<updater::UpdateProgress> failure;
  if (!status) {
    failure.emplace();
    failure->status = "error";
    failure->error = failure->message = status.error().message();
    failure->remote_version = result.check.remote_version;
    failure->delta_error = result.delta_error;
  }
  updates_.finish(result.check, failure);
  if (failure) {
    Broadcast("app_update_progress", failure->ToJSON());
    return;
  }
  if (result.restart_scheduled && !result.manual_install_required && on_quit_) {
    std::thread([quit = on_quit_] {
      std::this_thread::sleep_for(kQuitAfterRestart);
      quit();
    }).detach();
  }
}

void Server::handleUpdateOpenDownload(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string url;
  (void)decodeJSONBody(request, [&url](const json::Value& v) {
    std::string value;
    if (json::ObjectReader(v, "open-download request").String("url", value).status()) url = value;
    return base::Status{};
  });
  std::string link(base::TrimSpace(url));
  if (link.empty()) {
    if (auto last = updates_.snapshot().last_check) link = last->download_url;
  }
  if (link.empty()) link = configuredServer(home_dir_);
  // Only web addresses go to the browser: a page or a manifest must not open files or programs.
  if (!authcli::IsBrowsableURL(link)) {
    writeError(w, 400, "download url must be an absolute http(s) address");
    return;
  }
  auto opened = open_browser_ ? open_browser_(link) : authcli::OpenSystemBrowser(link);
  if (!opened) {
    writeError(w, 500, opened.error().message());
    return;
  }
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("url", link);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
