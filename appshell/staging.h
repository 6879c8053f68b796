// The console program that ships beside the shell, and its stable copy outside the bundle (the path
// the agents' hooks run), which the shell starts as the console.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/shell_platform.h"

namespace tavoro::appshell {

// The first executable file of: the bundle executable's folder, the folder of the program path
// (relative to the working folder), the bundle's Contents/MacOS, each plus "tavoro".
std::optional<std::string> FindSiblingTavoroBinary(const AppInfo& info);

// "1.2.3" against "1.10": negative, zero or positive; a leading "v" is ignored and a pre-release
// ("-rc1") is older than its release. None when either is not a dotted number.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

// The version `<path> version` prints ("tavoro 1.2.3"); none when it cannot be run or says nothing.
std::optional<std::string> BinaryVersion(const std::string& path);

struct StagingPlaces {
  std::string home;       // the user's home folder
  std::string data_home;  // the folder of gui.json
};

// The path to run: the stable copy (~/.local/bin/tavoro, else the data home's bin/tavoro), refreshed
// from source when missing, different or quarantined, but kept when it is a newer version than source
// (an update wrote it); source itself when no copy can be made. Holds lock throughout.
std::string StageBundledBinaryToStablePath(const std::string& source, const StagingPlaces& places, std::mutex& lock);

}  // namespace tavoro::appshell
