// Start at login: on macOS a per-user launchd agent, the property list in ~/Library/LaunchAgents
// that launchd reads at the next login; on Linux an XDG autostart entry in ~/.config/autostart that
// the desktop session starts. The file exists exactly while start at login is on; nothing is asked
// to load or unload it, so a change takes effect at the next login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tavoro::autostart {

// The app shell's bundle identifier: the agent's label and the file's name.
inline constexpr std::string_view kBundleIdentifier = "com.tavoro.desktop";

// The environment variable in which the app shell names its own executable to the console it starts,
// so that the console registers the shell, not itself, to start at login.
inline constexpr const char* kAppShellPathEnv = "TAVORO_APP_SHELL";

// Whether the login item file exists (and is not a directory) for the home; a blank home is the
// operating system user's, a home that cannot be found counts as off.
bool IsEnabled(std::string_view user_home);

// Enabling writes the file (atomically, mode 0644; LaunchAgents created 0755, the autostart folder
// 0700), disabling removes it (a missing file is success).
base::Status SetEnabled(std::string_view user_home, std::string_view command, const std::vector<std::string>& args,
                        bool enabled);

// The property list that runs `command` with `args` at login; every string XML-escaped.
base::Result<std::string> RenderLaunchAgentPlist(std::string_view command, const std::vector<std::string>& args);

// <home>/Library/LaunchAgents/<kBundleIdentifier>.plist for a resolved home.
std::string LaunchAgentPath(std::string_view resolved_home);

// The desktop entry that runs `command` with `args` when the desktop session starts; each argument
// quoted as the Exec key's rules say.
base::Result<std::string> RenderDesktopEntry(std::string_view command, const std::vector<std::string>& args);

// <home>/.config/autostart/tavoro.desktop for a resolved home.
std::string DesktopEntryPath(std::string_view resolved_home);

// This system's login item file: the property list on macOS, the desktop entry elsewhere.
std::string LoginItemPath(std::string_view resolved_home);

// The trimmed, cleaned home, else the operating system's (cleaned), else that lookup's error.
base::Result<std::string> resolveUserHome(std::string_view user_home);

}  // namespace tavoro::autostart
