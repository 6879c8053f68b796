// The macOS controller: no menu of its own; it starts the app shell beside the console and opens
// windows through a browser or the system's opener.
#include <mutex>
#include <thread>

#include "internal/base/host.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/tray/app_shell_process.h"
#include "internal/tray/consent_notice.h"
#include "internal/tray/linux_controller.h"
#include "internal/tray/tray.h"
#include "internal/tray/app_window.h"

namespace tavoro::tray {

namespace {

// A notification that takes longer than this is not coming.
constexpr std::chrono::seconds kNotificationTimeout{10};

// The texts arrive as arguments: nothing from outside becomes script text.
constexpr std::string_view kConsentNotificationScript = R"(on run argv
	display notification (item 1 of argv) with title "Tavoro" subtitle (item 2 of argv)
end run)";

// Run starts and supervises the shell, while PopupConsent leaves the prompt to any Tavoro it finds
// running, started here or not. The address, token and callbacks are const and appShell does its
// own locking, so mu has only state to cover.
class darwinController final : public Controller {
 public:
  darwinController(std::string url, std::string token, Callbacks callbacks)
      : localURL(std::move(url)), localToken(std::move(token)), cb(std::move(callbacks)) {}

  base::Status OpenAppWindow(const std::string& url, int width, int height, bool new_window) override {
    return openAppWindow(url, width, height, new_window);
  }

  void PopupConsent(const std::string& session_key, const std::string& title,
                    const std::string& project_path) override {
    if (isMacOSAppRunning()) return;  // the app shell shows its own panel on consent_requested
    // osascript may take up to the timeout, so it runs apart from the caller. The thread holds its
    // own copies of both texts and nothing of the controller, which it may outlive.
    std::thread([message = consentNoticeMessage(title), subtitle = consentNoticeProject(project_path)] {
      base::ProcessOptions options;
      // The order matters: the script shows the first argument as the text and the second as the
      // subtitle.
      options.argv = {"osascript", "-e", std::string(kConsentNotificationScript), message, subtitle};
      options.timeout = kNotificationTimeout;
      (void)base::RunProcess(options);
    }).detach();
    // With a blank localURL there is no page to open, and the notification stands alone.
    if (std::string url = buildAppURL(localURL, localToken, "", "consent", session_key); !url.empty()) {
      (void)OpenAppWindow(url, 470, 390, true);
    }
  }

  base::Status Run(const base::Context& ctx) override {
    // No failure handler is passed, so a crash of the shell runs OnQuit just as an ordinary end
    // does. A failed start is ignored, because Supervise then returns false.
    if (std::string binary = findMacOSAppBinary(); !binary.empty() && !isMacOSAppRunning()) {
      (void)appShell.Start(binary, localURL, localToken, cb);
    }
    // False means that no shell was started here: none was found, one was already running, or the
    // start failed. Run must then block by itself until ctx ends.
    if (appShell.Supervise(ctx)) return {};
    // The hour only bounds a single wait; the loop goes on until WaitFor reports the end.
    while (!ctx.WaitFor(std::chrono::hours(1))) {
    }
    return {};
  }

  void UpdateState(const State& next) override {
    std::lock_guard lock(mu);
    state = next;
  }

 private:
  const std::string localURL;
  const std::string localToken;
  const Callbacks cb;
  std::mutex mu;  // guards state
  State state;
  AppShellProcess appShell;
};

}  // namespace

std::shared_ptr<Controller> New(std::string_view url, std::string_view token, Callbacks callbacks,
                                std::string_view data_home) {
  std::string_view base_url = base::TrimSpace(url);
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  // The host system is a compile-time constant, so this choice is fixed in the build. Only the
  // Linux controller takes data_home.
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) {
    return newLinuxController(std::string(base_url), std::string(base::TrimSpace(token)), std::move(callbacks),
                              std::string(data_home));
  }
  return newDarwinController(base_url, token, std::move(callbacks));
}

// Trims for itself because it can be called without New; repeating the trim on a clean address
// changes nothing.
std::shared_ptr<Controller> newDarwinController(std::string_view url, std::string_view token, Callbacks callbacks) {
  std::string_view base_url = base::TrimSpace(url);
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::make_shared<darwinController>(std::string(base_url), std::string(base::TrimSpace(token)),
                                            std::move(callbacks));
}

void invokeQuit(const Callbacks& callbacks) {
  if (!callbacks.OnQuit) return;
  // Runs on a thread of its own with a copy of the callback, so the shell's watcher neither waits
  // for the quit nor has to keep callbacks alive.
  std::thread([quit = callbacks.OnQuit] { quit(); }).detach();
}

}  // namespace tavoro::tray
