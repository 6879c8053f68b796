// What the command line and the console take from the consent policy and the user home before they
// call the installer: the agents' stored locations and whether system-wide discovery applies.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "internal/installer/options.h"
#include "internal/policy/policy.h"

namespace tavoro::installer {

// Every stored agent location under its trimmed, lower-cased key; custom unless a deep scan stored
// it (auto_scan) or both paths are blank.
std::map<Target, TargetOverride> policyOverridesToInstaller(const policy::Policy& policy);

// On for a blank user home or the operating system user's own home; a command or console pointed at
// another home looks at no system folders and no agent location variables.
bool shouldEnableSystemDiscovery(std::string_view user_home);

// Options for the targets with the policy's agent locations and system discovery for the user
// home; BinaryPath empty, RequireDetected off. A policy that does not load gives no overrides.
InstallerOptions installerOptions(std::string_view user_home, std::string_view data_home,
                                  std::vector<Target> targets);
// The same with a policy the caller has loaded already.
InstallerOptions installerOptions(std::string_view user_home, const policy::Policy& policy,
                                  std::vector<Target> targets);

// Trimmed, backslashes as slashes, cleaned; Windows-looking paths compare without regard to case.
bool equalFilePath(std::string_view a, std::string_view b);

}  // namespace tavoro::installer
