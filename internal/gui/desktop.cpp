#include "internal/gui/desktop.h"

#include <thread>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/config/config.h"
#include "internal/gui/autostart_command.h"
#include "internal/gui/desktop_actions.h"
#include "internal/config/gui_config.h"
#include "internal/gui/handover.h"
#include "internal/gui/hook_healing.h"
#include "internal/gui/server.h"
#include "internal/gui/signal_context.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/stable_binary.h"
#include "internal/policy/policy.h"
#include "internal/tray/tray.h"

namespace tavoro::gui {

namespace {

constexpr std::chrono::milliseconds kOldConsoleGrace{2500};
constexpr std::chrono::milliseconds kProbeEvery{100};
constexpr std::chrono::seconds kShutdownBudget{3};
constexpr int kWindowWidth = 1120;
constexpr int kWindowHeight = 760;

std::string withoutHash(std::string_view tab) {
  std::string_view trimmed = base::TrimSpace(tab);
  if (trimmed.starts_with('#')) trimmed.remove_prefix(1);
  return std::string(trimmed);
}

// The console page's tabs; "privacy" opens the settings at the privacy rules.
constexpr std::string_view kTabs[] = {"relay", "sessions", "overview", "assistant", "settings", "privacy"};
// Older names the page still maps onto its tabs.
constexpr std::string_view kOlderTabNames[] = {"sync", "remote", "shares"};

enum class Handover { kDone, kStartOwn };

// Steps 1-3 of the run: hand the request to a running console of the same version (its address goes
// into `running_url`), or make room for this one.
Handover handOver(const RunDesktopOptions& options, std::string_view version, std::string& running_url) {
  auto running = config::LoadGUIConfig(options.HomeDir);
  if (!running) return Handover::kStartOwn;
  const std::string url(base::TrimSpace(running->URL));
  const std::string token(base::TrimSpace(running->Token));
  if (url.empty() || token.empty()) return Handover::kStartOwn;
  const DaemonProbe probe = probeLocalDaemon(url, token);
  if (!probe.answered) return Handover::kStartOwn;

  if (probe.version == version) {
    running_url = url;
    if (!base::TrimSpace(options.InitialDeepLink).empty() &&
        requestLocalDaemonDeepLink(url, token, options.InitialDeepLink)) {
      return Handover::kDone;
    }
    if ((options.Open || !options.Silent) && !requestLocalDaemonOpenWindow(url, token, options.Tab)) {
      std::string page = fmt::format("{}/?token={}", url, base::QueryEscape(token));
      if (std::string tab = withoutHash(options.Tab); !tab.empty()) page += "#" + tab;
      (void)tray::New(url, token, {}, options.HomeDir)->OpenAppWindow(page, kWindowWidth, kWindowHeight, false);
    }
    return Handover::kDone;
  }

  (void)requestLocalDaemonQuit(url, token);
  const auto give_up = std::chrono::steady_clock::now() + kOldConsoleGrace;
  while (std::chrono::steady_clock::now() < give_up && probeLocalDaemon(url, token).answered) {
    std::this_thread::sleep_for(kProbeEvery);
  }
  return Handover::kStartOwn;
}

base::Context shutdownDeadline() { return base::Context::WithTimeout(base::Context::Background(), kShutdownBudget); }

}  // namespace

bool IsKnownTab(std::string_view tab) {
  const std::string name = withoutHash(tab);
  if (name.empty()) return true;
  return std::find(std::begin(kTabs), std::end(kTabs), name) != std::end(kTabs) ||
         std::find(std::begin(kOlderTabNames), std::end(kOlderTabNames), name) != std::end(kOlderTabNames);
}

base::Status RunDesktop(const base::Context& ctx, RunDesktopOptions options) {
  const SignalContext signals(ctx);
  // Resolved once: the browser's forwarding pages are written there too.
  if (options.HomeDir.empty()) options.HomeDir = config::HomeDir().value_or("");
  std::string user_home(base::TrimSpace(options.UserHome));
  if (user_home.empty()) user_home = base::UserHomeDir().value_or("");
  std::string version(base::TrimSpace(options.Version));
  if (version.empty()) version = kDefaultVersion;

  std::string running_url;
  if (handOver(options, version, running_url) == Handover::kDone) {
    if (options.Out != nullptr) {
      *options.Out << i18n::Pickf("已在运行: {}\n", "already running at {}\n", running_url);
    }
    return {};
  }

  if (auto initialized = policy::EnsureFrontendInitialized(options.HomeDir); !initialized) {
    return base::Fail(initialized.error());
  }
  (void)policy::SanitizeAndSave(options.HomeDir);
  healAndSyncHooks(user_home, options.HomeDir);

  const base::Context console = base::Context::WithCancel(signals.context());
  struct CancelOnReturn {
    base::Context ctx;
    ~CancelOnReturn() { ctx.Cancel(); }
  } cancel_on_return{console};

  ServerOptions server_options;
  server_options.HomeDir = options.HomeDir;
  server_options.UserHome = user_home;
  server_options.Addr = fmt::format("127.0.0.1:{}", options.Port);
  server_options.Version = version;
  server_options.OnQuit = [console] { console.Cancel(); };
  server_options.Language = options.Language;
  server_options.OpenBrowser = options.OpenBrowser;
  auto server = NewServer(std::move(server_options));
  if (!server) return base::Fail(server.error());
  // Start at login on the first run, never for a test build.
  if (auto self = base::ExecutablePath(); self && !installer::isTestBuild(*self)) ensureDefaultAutoStart(user_home, options.HomeDir);
  if (auto started = (*server)->Start(console); !started) return started;
  if (!base::TrimSpace(options.InitialDeepLink).empty()) {
    (void)(*server)->processDeepLink(console, options.InitialDeepLink);
  }

  // The address alone: the token stays in gui.json.
  if (options.Out != nullptr) {
    *options.Out << fmt::format("Tavoro GUI listening at {}\n", (*server)->URL());
    options.Out->Flush();
  }

  if (options.Headless) {
    if (options.Open) {
      const std::string page = (*server)->AppURL(options.Tab);
      if (options.OpenBrowser) {
        (void)options.OpenBrowser(page);
      } else {
        (void)tray::New("", "", {}, options.HomeDir)->OpenAppWindow(page, kWindowWidth, kWindowHeight, false);
      }
    }
    while (!console.WaitFor(std::chrono::hours(1))) {
    }
    return (*server)->Shutdown(shutdownDeadline());
  }

  auto actions = std::make_shared<desktopActions>(desktopActions::Inputs{
      .server = *server, .console = console, .home_dir = options.HomeDir, .user_home = user_home, .now = {}});
  std::shared_ptr<tray::Controller> controller = tray::New((*server)->URL(), (*server)->Token(), actions->callbacks(), options.HomeDir);
  actions->setController(controller);
  (*server)->SetTray(controller);
  (*server)->SyncTrayState();
  if (options.Open || !options.Silent || !alreadySetUp(**server, console, user_home, options.HomeDir)) {
    std::thread([controller, page = (*server)->AppURL(options.Tab)] {
      (void)controller->OpenAppWindow(page, kWindowWidth, kWindowHeight, false);
    }).detach();
  }
  base::Status ran = controller->Run(console);
  console.Cancel();
  (void)(*server)->Shutdown(shutdownDeadline());
  return ran;
}

}  // namespace tavoro::gui
