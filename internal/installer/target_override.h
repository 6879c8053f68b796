// Turning a location typed by the user (an application path and/or a config path) into a checked
// TargetOverride, and the path classifications that decision rests on.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/installer/options.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

// Decides which input names the program and which the config file (the user may mix them up),
// checks both and returns them with IsCustom on. Errors are bilingual texts. The user home argument
// plays no part: "~" expands to the operating system's home of the current user.
base::Result<TargetOverride> ResolveTargetOverride(std::string_view target, std::string_view user_home,
                                                   std::string_view app_path, std::string_view config_path);

// Trimmed, one pair of surrounding quotes removed, "~" expanded, cleaned; "" for blank input.
std::string cleanUserInputPath(std::string_view text);

// An existing directory is replaced by the config file inside it; a file must be JSON; a missing
// JSON file needs an existing folder.
base::Result<std::string> normalizeCustomConfigPath(const std::string& path, const targetProfile& profile);
// The target's config file inside a folder the user chose.
std::string resolveConfigFileInsideDir(const std::string& dir, const targetProfile& profile);

// By suffix (.app .exe .cmd .bat .appimage), an existing non-JSON file, or a folder with Contents/MacOS.
bool isExecutableOrAppBundle(std::string_view path);
// A folder holding an application's installation (Contents, resources or a known .exe).
bool isInstallRootDir(const std::string& dir);
// A lower-case folder name that only an agent's configuration folder has.
bool isKnownConfigDirBase(std::string_view lower_base);

bool isWorkBuddyIntlAppPath(std::string_view path);
bool isCodeBuddyAppPath(std::string_view path);
bool isWorkBuddyIntlConfigPath(std::string_view path);

}  // namespace tavoro::installer
