// Finding where an agent's program lives: application folders, commands on the search path and in
// well-known folders, and code editor extensions. Nothing here writes; unreadable folders count as
// empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/options.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

// The target's command names, lower case, in the order they are tried; empty for an unknown target.
const std::vector<std::string_view>& targetBinaryNames(std::string_view target);

// Non-blank and an existing directory (links followed).
bool isDir(std::string_view path);
// Non-blank and an existing entry of any kind (links followed; a dangling link is missing).
bool pathExists(std::string_view path);
// Equal after trimming and lexical cleaning, byte for byte.
bool sameLocalPath(std::string_view a, std::string_view b);

// AppSearchDirs first; then, with system discovery on and the app search not skipped, the
// application folders, the commands and the editor extensions. "" when nothing is found.
std::string detectAppPath(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options);

// /Applications, /Applications/Utilities (below system_root) and ~/Applications.
std::string detectOSApp(std::string_view target, std::string_view user_home, std::string_view system_root);
// The search path, then the well-known command folders of the home and of the system.
std::string detectCLIBinary(std::string_view target, std::string_view user_home, std::string_view system_root);
// The first extension folder (name order) of the target's publisher prefix in the editors' folders.
std::string detectIDEExtension(std::string_view target, std::string_view user_home);

// A command file of the target in the folder, else an entry named after one of its keywords: an
// ".app" bundle, an ".exe", a file named exactly the keyword, or a command file inside a folder.
std::string findAppInDirectory(std::string_view target, const std::string& dir);
// A file in the folder named like one of the target's commands (exact name first, then any case).
std::string findMatchingBinaryInDir(std::string_view target, const std::string& dir);

}  // namespace tavoro::installer
