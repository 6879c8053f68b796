// Start at login: a per-user launchd agent, the property list in ~/Library/LaunchAgents that
// launchd reads at the next login. The file exists exactly while start at login is on; launchd is
// not asked to load or unload it, so a change takes effect at the next login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tavoro::autostart {

// The app shell's bundle identifier: the agent's label and the file's name.
inline constexpr std::string_view kBundleIdentifier = "com.tavoro.desktop";

// Whether the login item file exists (and is not a directory) for the home; a blank home is the
// operating system user's, a home that cannot be found counts as off.
bool IsEnabled(std::string_view user_home);

// Enabling writes the file (atomically, mode 0644, LaunchAgents created 0755), disabling removes it
// (a missing file is success).
base::Status SetEnabled(std::string_view user_home, std::string_view command, const std::vector<std::string>& args,
                        bool enabled);

// The property list that runs `command` with `args` at login; every string XML-escaped.
base::Result<std::string> RenderLaunchAgentPlist(std::string_view command, const std::vector<std::string>& args);

// <home>/Library/LaunchAgents/<kBundleIdentifier>.plist for a resolved home.
std::string LaunchAgentPath(std::string_view resolved_home);

// The trimmed, cleaned home, else the operating system's (cleaned), else that lookup's error.
base::Result<std::string> resolveUserHome(std::string_view user_home);

}  // namespace tavoro::autostart
