// The shell's launch arguments: the console daemon passes --url (and the token in its environment),
// the login item --silent, the updater's relaunch --open --tab settings.
#pragma once

#include <string>
#include <vector>

namespace tavoro::appshell {

struct LaunchArgs {
  std::string url{};    // every "/" at both ends removed
  std::string token{};  // trimmed
  std::string tab{};    // trimmed, passed on unchecked
  bool silent = false;
};

// Walks the arguments after the program path. Options match exactly; of --silent and --open the later
// one wins; unknown arguments and a value-taking option without its value are ignored.
LaunchArgs ParseLaunchArguments(const std::vector<std::string>& arguments);

}  // namespace tavoro::appshell
