// What install, uninstall and doctor share: the target list, the user home and the installer options
// built from the consent policy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmd/tavoro/commands.h"
#include "internal/installer/installer.h"

namespace tavoro::cli {

// nullopt after the failure was written to stderr.
std::optional<std::vector<installer::Target>> parseCLITargets(const CommandIO& io, const std::string& text);
std::optional<std::string> cliUserHome(const CommandIO& io);

// The user home, the targets, the agent locations stored in the consent policy and system discovery
// for the operating system user's own home.
installer::InstallerOptions policyInstallerOptions(const CommandIO& io, const std::string& user_home,
                                                   std::vector<installer::Target> targets);

// "[status] target (config path) message" lines.
void printActionResults(const CommandIO& io, const std::vector<installer::ActionResult>& results);

}  // namespace tavoro::cli
