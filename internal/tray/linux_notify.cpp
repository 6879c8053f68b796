#include "internal/tray/linux_notify.h"

#include <system_error>
#include <thread>

#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/tray/consent_notice.h"

namespace tavoro::tray {

namespace {

constexpr std::chrono::seconds kNotificationTimeout{10};

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> notifySendArgv(const std::string& title, const std::string& body) {
  // "--" ends the options: a title that starts with "-" stays a title.
  std::vector<std::string> argv = {"notify-send", "--app-name=Tavoro", "--", std::string(base::TrimSpace(title))};
  if (std::string_view text = base::TrimSpace(body); !text.empty()) argv.push_back(escapeMarkup(text));
  return argv;
}

std::string consentNotificationBody(std::string_view title, std::string_view project_path) {
  const std::string message = consentNoticeMessage(title);
  const std::string project = consentNoticeProject(project_path);
  return project.empty() ? message : project + "\n" + message;
}

void showLinuxNotification(const std::string& title, const std::string& body) {
  base::ProcessOptions options;
  options.argv = notifySendArgv(title, body);
  options.timeout = kNotificationTimeout;
  (void)base::RunProcess(options);
}

void postLinuxNotification(const std::string& title, const std::string& body) {
  if (!base::LookPath("notify-send")) return;
  try {
    std::thread([title, body] { showLinuxNotification(title, body); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the notification is skipped, as a refused one would be.
  }
}

}  // namespace tavoro::tray
