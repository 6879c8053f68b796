#include "internal/installer/policy_overrides.h"

#include <string>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::installer {

namespace {

std::string normalizedFilePath(std::string_view path) {
  std::string slashed(base::TrimSpace(path));
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return base::Clean(slashed);
}

bool looksWindows(std::string_view path) {
  const bool drive = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':';
  return drive || path.starts_with("//");
}

}  // namespace

std::map<Target, TargetOverride> policyOverridesToInstaller(const policy::Policy& policy) {
  std::map<Target, TargetOverride> overrides;
  for (const auto& [key, stored] : policy.AgentOverrides) {
    const std::string target = base::ToLower(base::TrimSpace(key));
    if (target.empty()) continue;
    const bool has_path = !base::TrimSpace(stored.AppPath).empty() || !base::TrimSpace(stored.ConfigPath).empty();
    overrides[target] = TargetOverride{stored.AppPath, stored.ConfigPath, !stored.AutoScan && has_path};
  }
  return overrides;
}

bool shouldEnableSystemDiscovery(std::string_view user_home) {
  if (base::TrimSpace(user_home).empty()) return true;
  auto home = base::UserHomeDir();
  if (!home || base::TrimSpace(*home).empty()) return false;
  return equalFilePath(user_home, *home);
}

bool equalFilePath(std::string_view a, std::string_view b) {
  const std::string left = normalizedFilePath(a);
  const std::string right = normalizedFilePath(b);
  if (looksWindows(left) || looksWindows(right)) return base::ToLowerASCII(left) == base::ToLowerASCII(right);
  return left == right;
}

InstallerOptions installerOptions(std::string_view user_home, std::string_view data_home,
                                  std::vector<Target> targets) {
  return installerOptions(user_home, policy::LoadFrom(data_home).policy, std::move(targets));
}

InstallerOptions installerOptions(std::string_view user_home, const policy::Policy& policy,
                                  std::vector<Target> targets) {
  InstallerOptions options;
  options.UserHome = std::string(user_home);
  options.Targets = std::move(targets);
  options.Overrides = policyOverridesToInstaller(policy);
  options.EnableSystemDiscovery = shouldEnableSystemDiscovery(user_home);
  return options;
}

}  // namespace tavoro::installer
