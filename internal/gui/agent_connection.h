// The console's view of the agents' connection: every agent's hook state for the page, the agents
// the user switched off, and the automatic connection of detected agents.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/gui/hook_targets.h"
#include "internal/installer/target.h"

namespace tavoro::gui {

// One entry per agent in table order, with `disabled` from the policy; empty when the inspection
// fails.
std::vector<hookTargetDTO> doctorDTOs(std::string_view user_home, std::string_view data_home);

// Adds the targets to the policy's disabled agents, or removes them, under the policy lock. A policy
// that does not load is left untouched.
void updateAgentDisabledState(std::string_view data_home, const std::vector<installer::Target>& targets, bool disabled);

// Heals, then installs the hooks of every detected agent that is neither installed nor switched
// off. Returns the connected agents: the already installed ones in table order, then the newly
// connected ones, each once.
std::vector<installer::Target> autoConnectDetectedAgents(std::string_view user_home, std::string_view data_home);

// The connection step after healing; `hook_executable` is asked only when something is to be installed,
// and its error or a blank path installs nothing.
std::vector<installer::Target> connectDetectedAgents(std::string_view user_home, std::string_view data_home,
                                                     const std::function<base::Result<std::string>()>& hook_executable);

}  // namespace tavoro::gui
