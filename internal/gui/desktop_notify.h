// Desktop notifications for results that finish in the background (assistant runs, relays): the
// app shell shows them when it listens; otherwise the operating system does.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavoro::gui {

using DesktopNotifier = std::function<void(const std::string& title, const std::string& subtitle, const std::string& body)>;

// The process-wide notifier sendDesktopNotification falls back to (defaultNotifyDesktop unless
// replaced); returns the previous one.
DesktopNotifier SetNotifyDesktop(DesktopNotifier notifier);
DesktopNotifier NotifyDesktop();

// A system notification through osascript (macOS; the texts passed as script arguments) or
// notify-send (Linux; the subtitle leads the body); started on a thread of its own with a 10 s
// deadline and not waited for. A missing tool shows nothing.
void defaultNotifyDesktop(const std::string& title, const std::string& subtitle, const std::string& body);

// The osascript arguments of defaultNotifyDesktop (a blank title becomes the assistant's name).
std::vector<std::string> desktopNotificationArgv(const std::string& title, const std::string& subtitle,
                                                 const std::string& body);

}  // namespace tavoro::gui
