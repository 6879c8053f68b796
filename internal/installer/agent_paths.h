// Paths the console and the command line share: the user's configuration folder of an agent and
// the command-line program beside the console's executable.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/policy/policy.h"

namespace tavoro::installer {

// The configuration folder the user set for the agent in the policy, cleaned: a path to a ".json"
// file gives its folder, and Antigravity's final "config" element gives its parent. Empty when none.
std::string customAgentConfigDirFromPolicy(std::string_view agent, const policy::Policy& policy);

// The running executable, or the `tavoro` beside it when the running one is the console build
// ("tavoro-gui" in its name).
base::Result<std::string> resolveCLIBinaryPath();

}  // namespace tavoro::installer
