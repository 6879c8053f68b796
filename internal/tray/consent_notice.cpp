/*
 * Prepares the two texts of a consent notification, trimming the input and falling back when it is
 * blank.
 */
#include "internal/tray/consent_notice.h"

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::tray {

std::string consentNoticeMessage(std::string_view title) {
  std::string message(base::TrimSpace(title));
  if (message.empty()) message = i18n::Pick("新 AI 会话待确认上传", "New AI session waiting for upload consent");
  return message;
}

std::string consentNoticeProject(std::string_view project_path) {
  const std::string_view path = base::TrimSpace(project_path);
  if (path.empty()) return "";
  std::string project = base::Base(path);
  // These results name no folder: "/home/me/app" gives "app", while the root gives "".
  if (project == "." || project == "/") project.clear();
  return project;
}

}  // namespace tavoro::tray
