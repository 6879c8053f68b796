#include "appshell/tray_app.h"

#include <stdlib.h>

#include <utility>

#include "appshell/console_probe.h"
#include "appshell/launch_args.h"
#include "appshell/local_gui_config.h"
#include "appshell/staging.h"
#include "appshell/tray_icon.h"
#include "internal/base/crypto.h"
#include "internal/base/http_client.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/url.h"

namespace tavoro::appshell {
namespace {

using std::chrono::milliseconds;

constexpr int kSpawnWaitAttempts = 50;
constexpr milliseconds kSpawnWaitStep{150};
constexpr milliseconds kStaleQuitWait{2500};
constexpr milliseconds kStalePingStep{100};
constexpr milliseconds kStatusPollInterval{20000};
constexpr milliseconds kConsoleRequestTimeout{5000};

// An empty shell version accepts any console; otherwise the versions must be equal.
bool versionMatches(const std::string& shell_version, const std::string& console_version) {
  return shell_version.empty() || console_version == shell_version;
}

// A new random UUID in its standard textual form.
std::string newUUID() {
  std::string bytes = base::RandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = base::ToUpperASCII(base::HexEncode(bytes));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// A text member only when it is a string; anything else (or a payload that is no object) gives "".
std::string textOf(const base::json::Value& payload, std::string_view key) {
  const std::string* s = payload.GetString(key);
  return s != nullptr ? *s : "";
}

NavigationTarget targetOf(const base::json::Value& payload) {
  return {.tab = textOf(payload, "tab"),
          .subtab = textOf(payload, "subtab"),
          .chat_id = textOf(payload, "chat_id"),
          .report_id = textOf(payload, "report_id"),
          .status = textOf(payload, "status")};
}

}  // namespace

bool IsRunningInsideAppBundle(const AppInfo& info) {
  return (info.counts_as_bundle || base::ToLowerASCII(base::Ext(info.bundle_path)) == ".app") &&
         !base::TrimSpace(info.bundle_id).empty();
}

std::string TakeHandedToken() {
  std::string token(base::TrimSpace(base::Getenv(kTokenEnv)));
  unsetenv(kTokenEnv);
  return token;
}

TrayAppDelegate::TrayAppDelegate(ShellPlatform& platform, ShellEnvironment environment)
    : platform_(platform),
      environment_(std::move(environment)),
      language_sources_{environment_.getenv, environment_.preferred_languages},
      inside_bundle_(IsRunningInsideAppBundle(platform.Info())) {}

TrayAppDelegate::~TrayAppDelegate() {
  stopping_ = true;
  sse_client_.reset();
  tasks_.JoinAll();
}

std::string TrayAppDelegate::language() const { return ShellLanguage(state_.resolvedLanguage, language_sources_); }

void TrayAppDelegate::refreshMenuUI() {
  const std::string lang = language();
  // Once the shell has a console the item shows its counts; before, the launch tooltip (or the
  // not-found text) stays.
  if (state_.connected) {
    platform_.SetStatusTitle(StatusTitle(state_));
    platform_.SetStatusTooltip(StatusTooltip(state_, lang));
  }
  if (lang == labelled_language_) return;
  labelled_language_ = lang;
  auto text = [&](Label label) { return std::string(Text(label, lang)); };
  platform_.SetMainMenu({
      Menu{"",
           {{"performClose:", text(Label::kCloseWindow), "cmd+W"},
            {.separator = true},
            {"quitApp", text(Label::kQuitTavoro), "cmd+Q"}}},
      Menu{text(Label::kEdit),
           {{"undo:", text(Label::kUndo), "cmd+Z"},
            {"redo:", text(Label::kRedo), "cmd+shift+Z"},
            {.separator = true},
            {"cut:", text(Label::kCut), "cmd+X"},
            {"copy:", text(Label::kCopy), "cmd+C"},
            {"paste:", text(Label::kPaste), "cmd+V"},
            {"selectAll:", text(Label::kSelectAll), "cmd+A"}}},
  });
  platform_.SetStatusMenu(
      Menu{"", {{"openConsoleFromMenu", text(Label::kOpenControlCenter), ""}, {"quitApp", text(Label::kQuit), ""}}});
  if (main_created_) platform_.SetWindowTitle(Window::kMain, text(Label::kMainWindowTitle));
  if (consent_created_) platform_.SetWindowTitle(Window::kConsent, text(Label::kConsentPanelTitle));
}

void TrayAppDelegate::OnLaunched() {
  const AppInfo info = platform_.Info();
  refreshMenuUI();
  platform_.CreateStatusItem(info.bundle_id + ".status-item", MakeTemplateTrayIcon(), "Tavoro");
  if (inside_bundle_) platform_.RequestNotificationPermission();
  parseArguments();
  tasks_.Run([this] { preStage(); });
  tasks_.Run([this] { connectProcedure(); });
}

void TrayAppDelegate::parseArguments() {
  LaunchArgs args = ParseLaunchArguments(platform_.Info().arguments);
  if (!IsAcceptedConsoleURL(args.url)) args.url.clear();
  if (args.token.empty()) args.token = environment_.handed_token;
  launch_silent_ = args.silent;
  launch_tab_ = args.tab;
  setConsoleAddress(args.url, args.token);
  if (args.url.empty() || args.token.empty()) loadGUIConfigFromDisk();
}

std::pair<std::string, std::string> TrayAppDelegate::consoleAddress() {
  std::lock_guard lock(mu_);
  return {localURL_, localToken_};
}

void TrayAppDelegate::setConsoleAddress(std::string url, std::string token) {
  std::lock_guard lock(mu_);
  localURL_ = std::move(url);
  localToken_ = std::move(token);
}

void TrayAppDelegate::loadGUIConfigFromDisk() {
  std::lock_guard lock(mu_);
  LoadGUIConfigInto(GUIConfigPath(environment_.getenv), localURL_, localToken_);
}

void TrayAppDelegate::preStage() {
  if (auto sibling = FindSiblingTavoroBinary(platform_.Info())) {
    StageBundledBinaryToStablePath(*sibling, {environment_.getenv("HOME"), ShellDataHome(environment_.getenv)},
                                   staging_lock_);
  }
}

void TrayAppDelegate::terminateStaleBackend(const std::string& url, const std::string& token) {
  RequestBackendQuit(url, token);
  const auto deadline = platform_.Now() + kStaleQuitWait;
  while (platform_.Now() < deadline && !stopping_) {
    if (!ProbeBackendPing(url, token).alive) return;
    platform_.Sleep(kStalePingStep);
  }
}

bool TrayAppDelegate::spawnSiblingBackend() {
  auto sibling = FindSiblingTavoroBinary(platform_.Info());
  if (!sibling) return false;
  const std::string program = StageBundledBinaryToStablePath(
      *sibling, {environment_.getenv("HOME"), ShellDataHome(environment_.getenv)}, staging_lock_);
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  return backend_process_.Start(program, platform_.Info().executable_path);
}

void TrayAppDelegate::connectProcedure() {
  const std::string version(base::TrimSpace(platform_.Info().version));
  auto connected = [this] { platform_.PostToMain([this] { startConnectedServices(); }); };

  if (auto [url, token] = consoleAddress(); !url.empty()) {
    PingResult ping = ProbeBackendPing(url, token);
    if (ping.alive && versionMatches(version, ping.version)) return connected();
    if (ping.alive) terminateStaleBackend(url, token);
  }
  if (stopping_) return;

  setConsoleAddress("", "");
  loadGUIConfigFromDisk();
  if (auto [url, token] = consoleAddress(); !url.empty()) {
    PingResult ping = ProbeBackendPing(url, token);
    if (ping.alive && versionMatches(version, ping.version)) return connected();
    if (ping.alive) {
      terminateStaleBackend(url, token);
      setConsoleAddress("", "");
    }
  }
  if (stopping_) return;

  if (spawnSiblingBackend()) {
    for (int attempt = 0; attempt < kSpawnWaitAttempts && !stopping_; ++attempt) {
      platform_.Sleep(kSpawnWaitStep);
      setConsoleAddress("", "");
      loadGUIConfigFromDisk();
      auto [url, token] = consoleAddress();
      if (!url.empty() && ProbeBackendPing(url, token).alive) return connected();
    }
  }
  if (stopping_) return;
  platform_.PostToMain([this] { connectionNotFound(); });
}

void TrayAppDelegate::connectionNotFound() {
  if (!consoleAddress().first.empty()) return startConnectedServices();
  platform_.SetStatusTooltip(std::string(Text(Label::kServiceNotFound, language())));
}

void TrayAppDelegate::startConnectedServices() {
  if (stopping_) return;
  state_.connected = true;
  if (!launch_silent_ && !did_handle_initial_launch_) {
    did_handle_initial_launch_ = true;
    openMainWindow({.tab = launch_tab_});
  }
  refreshStatus();
  if (!pending_deep_link_urls_.empty()) {
    std::vector<std::string> urls = std::move(pending_deep_link_urls_);
    pending_deep_link_urls_.clear();
    openMainWindow({});
    forwardDeepLinks(std::move(urls));
  }
  if (sse_client_) sse_client_->stop();
  auto [url, token] = consoleAddress();
  sse_client_ = std::make_unique<SSEClient>(platform_, url, token, inside_bundle_,
                                            [this](const std::string& name, const std::string& data) {
                                              handleSSEEvent(name, data);
                                            });
  sse_client_->start();
  if (poll_timer_) platform_.CancelTimer(*poll_timer_);
  poll_timer_ = platform_.StartRepeatingTimer(kStatusPollInterval, [this] { refreshStatus(); });
}

TrayAppDelegate::ConsoleReply TrayAppDelegate::apiRequest(const std::string& method, const std::string& path,
                                                          const std::optional<base::json::Value>& body) {
  auto [url, token] = consoleAddress();
  base::HttpRequest request;
  request.method = method;
  request.url = url + path;
  if (url.empty() || !base::ParseURL(request.url)) return {};
  request.timeout = kConsoleRequestTimeout;
  request.follow_redirects = false;
  if (!token.empty()) request.headers.push_back({"X-Local-Token", token});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = base::json::Write(*body);
  }
  auto response = base::DoHTTP(request);
  if (!response) return {};
  return {response->status, std::move(response->body)};
}

void TrayAppDelegate::refreshStatus() {
  if (consoleAddress().first.empty()) return;
  tasks_.Run([this] {
    ConsoleReply reply = apiRequest("GET", "/api/local/status", std::nullopt);
    std::optional<StatusReply> status;
    // A reply outside 2xx is a failed request, not a status.
    if (reply.status && *reply.status >= 200 && *reply.status <= 299 && reply.body) {
      status = ParseStatusReply(*reply.body, base::Now());
    }
    platform_.PostToMain([this, status] { applyStatus(status); });
  });
}

void TrayAppDelegate::applyStatus(const std::optional<StatusReply>& reply) {
  if (!reply) {
    state_.serverOnline = false;
    refreshMenuUI();
    return;
  }
  ApplyStatusReply(state_, *reply);
  refreshMenuUI();
  if (launch_silent_ && !did_handle_initial_launch_) {
    did_handle_initial_launch_ = true;
    // Started at login: still show the console when sign-in or hook installation is missing.
    if (!(reply->connected && reply->installed_hooks > 0)) openMainWindow({});
  }
}

void TrayAppDelegate::forwardDeepLinks(std::vector<std::string> urls) {
  tasks_.Run([this, urls = std::move(urls)] {
    for (const std::string& url : urls) {
      ConsoleReply reply = apiRequest("POST", "/api/local/deeplink", base::json::ObjectWriter().String("url", url).Build());
      std::string tab;
      if (reply.body) {
        if (auto value = base::json::Parse(*reply.body)) tab = textOf(*value, "tab");
      }
      platform_.PostToMain([this, tab] {
        refreshStatus();
        openMainWindow({.tab = tab});
      });
    }
  });
}

void TrayAppDelegate::OnOpenURLs(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    auto parsed = base::ParseURL(url);
    if (!parsed || parsed->scheme != "tavoro") continue;
    if (state_.connected && !consoleAddress().first.empty()) {
      openMainWindow({});
      forwardDeepLinks({url});
    } else {
      pending_deep_link_urls_.push_back(url);
    }
  }
}

void TrayAppDelegate::showConsentPanel(const std::string& session_key) {
  active_consent_session_key_ = session_key;
  if (!consent_created_) {
    platform_.CreateWindow(Window::kConsent, {.width = 368,
                                              .height = 210,
                                              .title = std::string(Text(Label::kConsentPanelTitle, language())),
                                              .panel = true,
                                              .level = 25});
    consent_created_ = true;
  }
  const Rect frame = platform_.WindowFrame(Window::kConsent);
  const auto [pointer_x, pointer_y] = platform_.PointerLocation();
  if (auto placed = PlaceConsentPanel(platform_.Screens(), pointer_x, pointer_y, frame.width, frame.height)) {
    platform_.SetWindowFrame(Window::kConsent, *placed);
  }
  if (auto [url, token] = consoleAddress(); !url.empty()) {
    if (auto page = ConsentPageURL(url, token, session_key, base::UnixMilli(base::Now()))) {
      platform_.LoadURL(Window::kConsent, *page);
    }
  }
  platform_.ShowWindow(Window::kConsent, /*activate=*/false);
}

void TrayAppDelegate::handleSSEEvent(const std::string& name, const std::string& data) {
  const base::json::Value payload = base::json::Parse(data).value_or(base::json::Value());
  if (name == "state_changed") {
    refreshStatus();
  } else if (name == "auth_login_done") {
    refreshStatus();
    const base::json::Value* success = payload.Get("success");
    if (!(success != nullptr && success->IsBool() && !success->AsBool())) openMainWindow({});
  } else if (name == "consent_requested") {
    if (std::string key = textOf(payload, "session_key"); !key.empty()) showConsentPanel(key);
    refreshStatus();
  } else if (name == "consent_resolved" || name == "consent_dismissed") {
    const std::string key = textOf(payload, "session_key");
    // The panel shows another session: it stays.
    if (key.empty() || key == active_consent_session_key_) hideConsentPanel();
    refreshStatus();
  } else if (name == "open_window") {
    openMainWindow({.tab = textOf(payload, "tab")});
  } else if (name == "desktop_notification") {
    if (!inside_bundle_) return;
    std::string title = textOf(payload, "title");
    if (title.empty()) title = "Tavoro";
    postNotification(title, textOf(payload, "subtitle"), textOf(payload, "body"), targetOf(payload));
  }
}

void TrayAppDelegate::postNotification(const std::string& title, const std::string& subtitle, const std::string& body,
                                       const NavigationTarget& target) {
  platform_.PostNotification({.id = newUUID(),
                              .title = title.empty() ? "Tavoro" : title,
                              .subtitle = subtitle,
                              .body = body,
                              .user_info = base::json::ObjectWriter()
                                               .String("tab", target.tab)
                                               .String("subtab", target.subtab)
                                               .String("chat_id", target.chat_id)
                                               .String("report_id", target.report_id)
                                               .String("status", target.status)
                                               .Build()});
}

void TrayAppDelegate::OnNotificationClicked(const base::json::Value& user_info) {
  platform_.PostToMain([this, target = targetOf(user_info)] { openMainWindow(target); });
}

void TrayAppDelegate::openMainWindow(NavigationTarget target) {
  if (!main_created_) {
    platform_.CreateWindow(Window::kMain, {.width = 1120,
                                           .height = 760,
                                           .min_width = 560,
                                           .min_height = 460,
                                           .title = std::string(Text(Label::kMainWindowTitle, language())),
                                           .autosave_name = "TavoroMainWindow"});
    main_created_ = true;
  }
  target.tab = std::string(base::TrimChars(target.tab, "#"));
  if (main_loaded_base_) {
    // A script run before the page is there steers the empty view the page then replaces.
    if (!target.empty() && main_page_loaded_) {
      platform_.EvaluateScript(Window::kMain, NavigationScript(target));
    } else if (!target.empty()) {
      targets_before_load_.push_back(std::move(target));
    }
  } else if (auto [url, token] = consoleAddress(); !url.empty()) {
    if (auto page = MainPageURL(url, token, target)) {
      platform_.LoadURL(Window::kMain, *page);
      main_loaded_base_ = true;
    }
  }
  platform_.ShowWindow(Window::kMain, /*activate=*/true);
}

void TrayAppDelegate::OnPageLoaded(Window window) {
  if (window != Window::kMain || !main_loaded_base_ || main_page_loaded_) return;
  main_page_loaded_ = true;
  for (const NavigationTarget& target : std::exchange(targets_before_load_, {})) {
    platform_.EvaluateScript(Window::kMain, NavigationScript(target));
  }
}

void TrayAppDelegate::hideConsentPanel() {
  active_consent_session_key_.clear();
  if (consent_created_) platform_.HideWindow(Window::kConsent);
}

void TrayAppDelegate::quitApp() {
  terminateOwnedBackend();
  platform_.Terminate();
}

void TrayAppDelegate::terminateOwnedBackend() {
  OwnedConsole process;
  {
    std::lock_guard lock(mu_);
    process = std::move(backend_process_);
    backend_process_ = OwnedConsole();
  }
  process.Terminate(platform_);
}

void TrayAppDelegate::OnMenuAction(std::string_view id) {
  if (id == "openConsoleFromMenu") openMainWindow({});
  if (id == "quitApp") quitApp();
}

void TrayAppDelegate::OnReopen() { openMainWindow({}); }

void TrayAppDelegate::OnWindowCloseRequest(Window window) { platform_.HideWindow(window); }

void TrayAppDelegate::OnPageClosed(Window window) {
  if (window == Window::kConsent) {
    hideConsentPanel();
  } else {
    platform_.HideWindow(Window::kMain);
  }
}

bool TrayAppDelegate::OnNavigation(Window, const NavigationRequest& request) {
  const NavigationVerdict verdict = DecideNavigation(consoleAddress().first, request);
  if (verdict == NavigationVerdict::kOpenExternally) platform_.OpenExternal(request.url);
  return verdict == NavigationVerdict::kAllow;
}

void TrayAppDelegate::OnNewWindowRequest(Window, const std::string& url) {
  if (MayOpenExternally(url)) platform_.OpenExternal(url);
}

void TrayAppDelegate::OnScriptMessage(Window, const ScriptMessage& message) {
  if (!AcceptBridgeMessage(consoleAddress().first, message)) return;
  const std::string* action = message.body.GetString("action");
  if (action == nullptr) return;
  if (*action == "closeConsent") {
    hideConsentPanel();
  } else if (*action == "openMain") {
    hideConsentPanel();
    const std::string* tab = message.body.GetString("tab");
    openMainWindow({.tab = tab != nullptr ? *tab : "overview"});
  } else if (*action == "quitApp") {
    platform_.PostToMain([this] { quitApp(); });
  }
}

void TrayAppDelegate::OnFileChooser(Window window, bool multiple, FileChooserReply reply) {
  platform_.ChooseFiles(window, multiple, platform_.IsWindowVisible(window), std::move(reply));
}

void TrayAppDelegate::OnTerminate() {
  if (poll_timer_) platform_.CancelTimer(*poll_timer_);
  poll_timer_.reset();
  stopping_ = true;
  if (sse_client_) sse_client_->stop();
  sse_client_.reset();
  tasks_.JoinAll();
  terminateOwnedBackend();
}

}  // namespace tavoro::appshell
