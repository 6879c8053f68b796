/*
 * Reads the shell's options in one pass from left to right, so a repeated option keeps its last
 * value.
 */
#include "appshell/launch_args.h"

#include "internal/base/text.h"

namespace tavoro::appshell {

LaunchArgs ParseLaunchArguments(const std::vector<std::string>& arguments) {
  LaunchArgs args;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Guards the ++i below: a value-taking option in last place, such as a final "--tab", matches
    // no branch and is skipped.
    const bool has_value = i + 1 < arguments.size();
    if (arg == "--url" && has_value) {
      args.url = std::string(base::TrimChars(arguments[++i], "/"));
    } else if (arg == "--token" && has_value) {
      args.token = std::string(base::TrimSpace(arguments[++i]));
    } else if (arg == "--tab" && has_value) {
      args.tab = std::string(base::TrimSpace(arguments[++i]));
    } else if (arg == "--silent") {
      args.silent = true;
    } else if (arg == "--open") {
      args.silent = false;
    }
  }
  return args;
}

}  // namespace tavoro::appshell
