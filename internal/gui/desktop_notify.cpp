#include "internal/gui/desktop_notify.h"

#include <mutex>
#include <thread>

#include "internal/base/host.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/policy/policy.h"
#include "internal/tray/linux_notify.h"

namespace tavoro::gui {

namespace {

constexpr std::chrono::seconds kNotificationTimeout{10};

// The texts arrive as arguments: nothing from outside becomes script text.
constexpr std::string_view kNotificationScript = R"(on run argv
	display notification (item 3 of argv) with title (item 1 of argv) subtitle (item 2 of argv)
end run)";

std::mutex& notifierMutex() {
  static std::mutex mu;
  return mu;
}

DesktopNotifier& notifier() {
  static DesktopNotifier current = defaultNotifyDesktop;
  return current;
}

}  // namespace

DesktopNotifier SetNotifyDesktop(DesktopNotifier next) {
  std::lock_guard lock(notifierMutex());
  return std::exchange(notifier(), std::move(next));
}

DesktopNotifier NotifyDesktop() {
  std::lock_guard lock(notifierMutex());
  return notifier();
}

std::vector<std::string> desktopNotificationArgv(const std::string& title, const std::string& subtitle,
                                                 const std::string& body) {
  std::string shown_title(base::TrimSpace(title));
  if (shown_title.empty()) shown_title = i18n::Pick("Tavoro AI 助手", "Tavoro AI Assistant");
  return {"osascript", "-e", std::string(kNotificationScript), shown_title, std::string(base::TrimSpace(subtitle)),
          std::string(base::TrimSpace(body))};
}

void defaultNotifyDesktop(const std::string& title, const std::string& subtitle, const std::string& body) {
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) {
    std::string shown_title(base::TrimSpace(title));
    if (shown_title.empty()) shown_title = i18n::Pick("Tavoro AI 助手", "Tavoro AI Assistant");
    std::string text(base::TrimSpace(subtitle));
    if (std::string_view rest = base::TrimSpace(body); !rest.empty()) text += (text.empty() ? "" : "\n") + std::string(rest);
    tray::postLinuxNotification(shown_title, text);
    return;
  }
  base::ProcessOptions options;
  options.argv = desktopNotificationArgv(title, subtitle, body);
  options.timeout = kNotificationTimeout;
  try {
    std::thread([options = std::move(options)] { (void)base::RunProcess(options); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the notification is skipped, as a refused one would be.
  }
}

void Server::sendDesktopNotification(const std::string& title, const std::string& subtitle, const std::string& body,
                                     const std::string& tab, const std::map<std::string, std::string>& extras) {
  if (const policy::LoadResult loaded = policy::LoadFrom(home_dir_); loaded.status && !loaded.policy.NotificationsEnabled) {
    return;
  }
  base::json::Object payload;
  payload.Set("title", title);
  payload.Set("subtitle", subtitle);
  payload.Set("body", body);
  payload.Set("tab", tab);
  for (const auto& [key, value] : extras) {
    if (!base::TrimSpace(value).empty()) payload.Set(key, value);
  }
  Broadcast("desktop_notification", base::json::Value(std::move(payload)));
  if (events_.HasNativeNotifyClient()) return;
  if (DesktopNotifier notify = NotifyDesktop()) notify(title, subtitle, body);
}

}  // namespace tavoro::gui
