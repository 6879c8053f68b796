#include "internal/tray/linux_controller.h"

#include <unistd.h>

#include <memory>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/app_shell_process.h"
#include "internal/tray/forwarding_page.h"
#include "internal/tray/linux_notify.h"

namespace tavoro::tray {

namespace {

// The desktop's app shell: `Tavoro` beside our own executable, when a display is there to show it.
std::string linuxAppShellBinary() {
  if (base::Getenv("DISPLAY").empty() && base::Getenv("WAYLAND_DISPLAY").empty()) return "";
  auto exe = base::ExecutablePath();
  if (!exe) return "";
  const std::string candidate = base::Join({base::Dir(*exe), "Tavoro"});
  auto info = base::Stat(candidate);
  return info && !info->is_dir ? candidate : "";
}

// Whether a Tavoro runs in this desktop session (the same session bus, else the same display): one
// there already owns the session's single instance, so a second start would only hand over and end.
bool linuxAppShellRunningInSession() {
  std::string session = base::Getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string key = session.empty() ? "DISPLAY=" : "DBUS_SESSION_BUS_ADDRESS=";
  if (session.empty()) session = base::Getenv("DISPLAY");
  auto entries = base::ListDir("/proc");
  if (!entries) return false;
  for (const base::DirEntry& entry : *entries) {
    if (entry.name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto comm = base::ReadFile("/proc/" + entry.name + "/comm");
    if (!comm || base::TrimSpace(*comm) != "Tavoro") continue;
    // Another user's processes keep their environment to themselves.
    auto environ = base::ReadFile("/proc/" + entry.name + "/environ");
    if (!environ) continue;
    for (std::string_view var : base::Split(*environ, std::string_view("\0", 1))) {
      if (var.starts_with(key) && var.substr(key.size()) == session) return true;
    }
  }
  return false;
}

class linuxController final : public Controller, public std::enable_shared_from_this<linuxController> {
 public:
  linuxController(std::string url, std::string token, Callbacks callbacks, std::string data_home)
      : localURL(std::move(url)),
        localToken(std::move(token)),
        cb(std::move(callbacks)),
        dataHome(std::move(data_home)),
        // Only the console's own desktop (the controller that can quit it) starts the shell.
        shellBinary(cb.OnQuit ? linuxAppShellBinary() : "") {}

  // A browser page has no size of its own to ask for. With the app shell the console's windows are
  // its own: it opens them on start and on the console's open_window event. The last one asked for
  // is kept in case the shell does not start.
  base::Status OpenAppWindow(const std::string& url, int, int, bool) override {
    {
      std::lock_guard lock(mu);
      if (!shellBinary.empty() && !browserMode) {
        wantedWindow = url;
        return {};
      }
    }
    return openThroughForwardingPage(dataHome, url);
  }

  void PopupConsent(const std::string& session_key, const std::string& title,
                    const std::string& project_path) override {
    if (!shellBinary.empty() && appShell.Running()) return;  // the app shell shows its own panel
    postLinuxNotification("Tavoro", consentNotificationBody(title, project_path));
    if (std::string url = buildAppURL(localURL, localToken, "", "consent", session_key); !url.empty()) {
      (void)OpenAppWindow(url, 470, 390, true);
    }
  }

  base::Status Run(const base::Context& ctx) override {
    if (!shellBinary.empty() && !linuxAppShellRunningInSession()) {
      (void)appShell.Start(shellBinary, localURL, localToken, cb,
                           [weak = weak_from_this(), ctx](const std::string& reason) {
                             auto self = weak.lock();
                             // A shell that went down with the console is no reason for a browser.
                             if (self && !ctx.Done()) self->carryOnInTheBrowser(reason);
                           });
    }
    if (!appShell.Supervise(ctx) || appShell.Failed()) {
      while (!ctx.WaitFor(std::chrono::hours(1))) {
      }
    }
    removeForwardingPages();
    return {};
  }

  void UpdateState(const State& next) override {
    std::lock_guard lock(mu);
    state = next;
  }

 private:
  // The shell failed, at its start (no display it can open, say) or later (a crash): the console is
  // not left without a window; it goes on as it does without a shell, and says why.
  void carryOnInTheBrowser(const std::string& reason) {
    std::string window;
    {
      std::lock_guard lock(mu);
      browserMode = true;
      window = std::move(wantedWindow);
    }
    const std::string line = i18n::Pickf("Tavoro 应用外壳异常退出（{}），控制台改用浏览器\n",
                                         "Tavoro, the app shell, failed ({}); the console goes on in the browser\n",
                                         reason);
    (void)base::WriteAll(STDERR_FILENO, line, "standard error");
    if (!window.empty()) (void)openThroughForwardingPage(dataHome, window);
  }

  const std::string localURL;
  const std::string localToken;
  const Callbacks cb;
  const std::string dataHome;
  const std::string shellBinary;  // "" in browser mode
  std::mutex mu;  // guards state, browserMode and wantedWindow
  State state;
  bool browserMode = false;  // the shell failed
  std::string wantedWindow;
  AppShellProcess appShell;
};

}  // namespace

std::shared_ptr<Controller> newLinuxController(std::string url, std::string token, Callbacks callbacks,
                                               std::string data_home) {
  return std::make_shared<linuxController>(std::move(url), std::move(token), std::move(callbacks),
                                           std::move(data_home));
}

}  // namespace tavoro::tray
