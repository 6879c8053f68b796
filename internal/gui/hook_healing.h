// Keeping the agents' installed hook entries pointed at the stable copy of the executable, and the
// installer options the console builds from the consent policy. Best effort throughout: a failure
// leaves the agents' files as the installer left them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/installer/options.h"

namespace tavoro::gui {

// Suffixes (after trimming, "\" as "/", lower case) of the stable copies this program manages,
// also under its earlier name.
bool isManagedStableBinaryPath(std::string_view path);

// Whether the running executable is a test build (installer::isTestBuild; false when its path cannot
// be found). Such a process never heals hooks, never stages the stable copy and never registers the
// login item.
bool runningTestBuild();

// The path can be examined and is not a directory.
bool fileExists(std::string_view path);

// The executable hook commands should name: the command-line program (resolveCLIBinaryPath), replaced
// by its stable copy unless this is a test build or staging fails.
base::Result<std::string> resolveHookExecutable(std::string_view user_home, std::string_view data_home);

// Heals with the running command-line program as the source; nothing for a test build.
void healAndSyncHooks(std::string_view user_home, std::string_view data_home);
// Stages the stable copy of `source` and reinstalls every installed agent whose hooks name no
// executable, the current one, a managed copy, or an unstable, translocated, bundle or Downloads
// path. Hooks naming some other executable, and agents without installed hooks, are left alone.
void healAndSyncHooksWithSource(std::string_view user_home, std::string_view data_home, std::string_view source);

}  // namespace tavoro::gui
