// The texts of a desktop notification about a held session, shared by the controllers.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::tray {

// The session's title, or the waiting text when it has none.
std::string consentNoticeMessage(std::string_view title);
// The project folder's name; "" when there is no folder to name.
std::string consentNoticeProject(std::string_view project_path);

}  // namespace tavoro::tray
