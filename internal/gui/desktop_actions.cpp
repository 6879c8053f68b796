#include "internal/gui/desktop_actions.h"

#include <algorithm>
#include <chrono>

#include "internal/autostart/autostart.h"
#include "internal/config/config.h"
#include "internal/gui/agent_connection.h"
#include "internal/gui/autostart_command.h"
#include "internal/gui/server.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace {

constexpr int kMainWidth = 1120;
constexpr int kMainHeight = 760;
constexpr int kConsentWidth = 380;
constexpr int kConsentHeight = 244;
constexpr auto kTrayPause = std::chrono::hours(1);

}  // namespace

tray::Callbacks desktopActions::callbacks() {
  std::weak_ptr<desktopActions> weak = weak_from_this();
  auto bind = [weak](auto action) {
    return [weak, action](auto&&... args) {
      if (auto self = weak.lock()) ((*self).*action)(args...);
    };
  };
  tray::Callbacks out;
  out.OnOpenMain = bind(&desktopActions::openMain);
  out.OnOpenConsent = bind(&desktopActions::openConsent);
  out.OnSetUploadMode = bind(&desktopActions::setUploadMode);
  out.OnTogglePause = bind(&desktopActions::togglePause);
  out.OnToggleAutoStart = bind(&desktopActions::toggleAutoStart);
  out.OnQuit = [console = in_.console] { console.Cancel(); };
  return out;
}

void desktopActions::setController(std::weak_ptr<tray::Controller> controller) {
  std::lock_guard lock(mu_);
  controller_ = std::move(controller);
}

std::shared_ptr<tray::Controller> desktopActions::controller() {
  std::lock_guard lock(mu_);
  return controller_.lock();
}

void desktopActions::stateChanged() {
  if (auto server = in_.server.lock()) server->notifyStateChanged();
}

void desktopActions::openMain(const std::string& tab) {
  auto server = in_.server.lock();
  if (!server) return;
  base::json::Object payload;
  payload.Set("tab", tab);
  server->Broadcast("open_window", base::json::Value(std::move(payload)));
  if (auto tray = controller()) (void)tray->OpenAppWindow(server->AppURL(tab), kMainWidth, kMainHeight, false);
}

void desktopActions::openConsent(const std::string& session_key) {
  auto server = in_.server.lock();
  if (!server) return;
  if (auto tray = controller()) {
    (void)tray->OpenAppWindow(server->ConsentURL(session_key), kConsentWidth, kConsentHeight, true);
  }
}

void desktopActions::setUploadMode(const std::string& mode) {
  if (mode != policy::kUploadModeAsk && mode != policy::kUploadModeAuto && mode != policy::kUploadModeManual) return;
  auto saved = policy::Update(in_.home_dir, [&mode](policy::Policy& p) -> base::Status {
    p.FrontendEnabled = true;
    p.UploadMode = mode;
    return {};
  });
  if (saved) stateChanged();
}

void desktopActions::togglePause() {
  const base::Time now = in_.now ? in_.now() : base::Now();
  auto saved = policy::Update(in_.home_dir, [now](policy::Policy& p) -> base::Status {
    if (policy::IsPaused(p, now)) {
      p.PausedUntil.clear();
    } else {
      p.FrontendEnabled = true;
      p.PausedUntil = base::FormatRFC3339UTC(now + kTrayPause);
    }
    return {};
  });
  if (saved) stateChanged();
}

void desktopActions::toggleAutoStart() {
  const bool wanted = !autostart::IsEnabled(in_.user_home);
  const LaunchCommand launch = resolveAutoStartCommand(in_.user_home, in_.home_dir);
  if (!autostart::SetEnabled(in_.user_home, launch.command, launch.args, wanted)) return;
  (void)policy::Update(in_.home_dir, [wanted](policy::Policy& p) -> base::Status {
    p.AutoStart = wanted;
    p.AutoStartConfigured = true;
    return {};
  });
  stateChanged();
}

bool alreadySetUp(Server& server, const base::Context& ctx, const std::string& user_home,
                  const std::string& home_dir) {
  const config::LoadResult settings = config::LoadFrom(home_dir);
  if (!server.checkRemoteAuthStatus(ctx, /*force=*/false, settings.config).connected) return false;
  const std::vector<hookTargetDTO> targets = doctorDTOs(user_home, home_dir);
  return std::any_of(targets.begin(), targets.end(), [](const hookTargetDTO& t) { return t.Installed; });
}

}  // namespace tavoro::gui
