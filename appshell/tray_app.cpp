#include "appshell/tray_app.h"

#include "appshell/console_probe.h"
#include "appshell/launch_args.h"
#include "appshell/local_gui_config.h"
#include "appshell/staging.h"
#include "internal/base/text.h"

namespace tavoro::appshell {
namespace {

using std::chrono::milliseconds;

constexpr int kSpawnWaitAttempts = 50;
constexpr milliseconds kSpawnWaitStep{150};
constexpr milliseconds kStaleQuitWait{2500};
constexpr milliseconds kStalePingStep{100};

}  // namespace

TrayAppDelegate::TrayAppDelegate(ShellPlatform& platform, ShellEnvironment environment)
    : platform_(platform), environment_(std::move(environment)) {
  language_sources_ = {environment_.getenv, environment_.preferred_languages};
}

TrayAppDelegate::~TrayAppDelegate() {
  stopping_ = true;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workers_mu_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

std::string TrayAppDelegate::language() const { return ShellLanguage(resolved_language_, language_sources_); }

void TrayAppDelegate::refreshMenuUI() {
  const std::string lang = language();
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
  platform_.CreateStatusItem(info.bundle_id + ".status-item", "Tavoro");
  parseArguments();
  runInBackground([this] { preStage(); });
  runInBackground([this] { connectProcedure(); });
}

void TrayAppDelegate::parseArguments() {
  LaunchArgs args = ParseLaunchArguments(platform_.Info().arguments);
  if (!IsAcceptedConsoleURL(args.url)) args.url.clear();
  if (args.token.empty()) args.token = std::string(base::TrimSpace(environment_.getenv(kTokenEnv)));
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

void TrayAppDelegate::runInBackground(std::function<void()> work) {
  std::lock_guard lock(workers_mu_);
  if (stopping_) return;
  workers_.emplace_back(std::move(work));
}

void TrayAppDelegate::preStage() {
  if (auto sibling = FindSiblingTavoroBinary(platform_.Info())) {
    StageBundledBinaryToStablePath(*sibling, {environment_.getenv("HOME"), ShellDataHome(environment_.getenv)},
                                   staging_lock_);
  }
}

bool TrayAppDelegate::versionMatches(const std::string& shell_version, const std::string& console_version) const {
  return shell_version.empty() || console_version == shell_version;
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
  return backend_process_.Start(program);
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
  connected_ = true;
  if (!launch_silent_ && !did_handle_initial_launch_) {
    did_handle_initial_launch_ = true;
    openMainWindow({.tab = launch_tab_});
  }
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
    if (!target.empty()) platform_.EvaluateScript(Window::kMain, NavigationScript(target));
  } else if (auto [url, token] = consoleAddress(); !url.empty()) {
    if (auto page = MainPageURL(url, token, target)) {
      platform_.LoadURL(Window::kMain, *page);
      main_loaded_base_ = true;
    }
  }
  platform_.ShowWindow(Window::kMain, /*activate=*/true);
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

void TrayAppDelegate::OnOpenURLs(const std::vector<std::string>&) {}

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
  stopping_ = true;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workers_mu_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  terminateOwnedBackend();
}

}  // namespace tavoro::appshell
