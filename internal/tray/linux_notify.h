// Desktop notifications on Linux through `notify-send` (libnotify's tool), when it is installed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::tray {

// "notify-send", "--app-name=Tavoro", "--", the title, then the body when it is not blank. The body
// has "&", "<" and ">" escaped: notification servers read bodies as markup.
std::vector<std::string> notifySendArgv(const std::string& title, const std::string& body);

// The body that announces a held session: the project folder's name (when there is one) over the
// session's title, or over the waiting text when it has none.
std::string consentNotificationBody(std::string_view title, std::string_view project_path);

// Shows the notification and returns once notify-send has ended (10 s at most), for a process that
// ends next; a missing notify-send shows nothing.
void showLinuxNotification(const std::string& title, const std::string& body);

// Posts the notification on a thread of its own with a 10 s deadline and does not wait; a missing
// notify-send or a desktop without a notification service shows nothing.
void postLinuxNotification(const std::string& title, const std::string& body);

}  // namespace tavoro::tray
