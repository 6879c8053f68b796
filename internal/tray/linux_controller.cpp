#include "internal/tray/linux_controller.h"

#include <mutex>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/forwarding_page.h"
#include "internal/tray/linux_notify.h"

namespace tavoro::tray {

namespace {

class linuxController final : public Controller {
 public:
  linuxController(std::string url, std::string token, Callbacks callbacks, std::string data_home)
      : localURL(std::move(url)), localToken(std::move(token)), cb(std::move(callbacks)), dataHome(std::move(data_home)) {}

  // A browser page has no size of its own to ask for.
  base::Status OpenAppWindow(const std::string& url, int, int, bool) override {
    return openThroughForwardingPage(dataHome, url);
  }

  void PopupConsent(const std::string& session_key, const std::string& title,
                    const std::string& project_path) override {
    std::string message(base::TrimSpace(title));
    if (message.empty()) message = i18n::Pick("新 AI 会话待确认上传", "New AI session waiting for upload consent");
    std::string project;
    if (std::string_view path = base::TrimSpace(project_path); !path.empty()) {
      project = base::Base(path);
      if (project == "." || project == "/") project.clear();
    }
    postLinuxNotification("Tavoro", project.empty() ? message : project + "\n" + message);
    if (std::string url = buildAppURL(localURL, localToken, "", "consent", session_key); !url.empty()) {
      (void)OpenAppWindow(url, 470, 390, true);
    }
  }

  base::Status Run(const base::Context& ctx) override {
    while (!ctx.WaitFor(std::chrono::hours(1))) {
    }
    removeForwardingPages();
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
  const std::string dataHome;
  std::mutex mu;  // guards state
  State state;
};

}  // namespace

std::shared_ptr<Controller> newLinuxController(std::string url, std::string token, Callbacks callbacks,
                                               std::string data_home) {
  return std::make_shared<linuxController>(std::move(url), std::move(token), std::move(callbacks),
                                           std::move(data_home));
}

}  // namespace tavoro::tray
