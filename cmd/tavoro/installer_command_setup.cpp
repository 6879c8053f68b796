#include "cmd/tavoro/installer_command_setup.h"

#include <fmt/format.h>

#include "cmd/tavoro/installer_commands.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/policy_overrides.h"
#include "internal/policy/policy.h"

namespace tavoro::cli {

base::Result<std::string> resolveCLIUserHome(std::string_view override_home) {
  if (!base::TrimSpace(override_home).empty()) return std::string(override_home);
  return base::UserHomeDir();
}

std::optional<std::vector<installer::Target>> parseCLITargets(const CommandIO& io, const std::string& text) {
  auto parsed = installer::ParseTargets(text);
  if (!parsed) {
    io.err << i18n::Pickf("无效的工具目标: {}\n", "invalid targets: {}\n", parsed.error().message());
    return std::nullopt;
  }
  return std::move(*parsed);
}

std::optional<std::string> cliUserHome(const CommandIO& io) {
  auto user_home = resolveCLIUserHome(io.deps.userHome);
  if (!user_home) {
    io.err << i18n::Pickf("解析用户主目录失败: {}\n", "resolve home dir failed: {}\n", user_home.error().message());
    return std::nullopt;
  }
  return std::move(*user_home);
}

installer::InstallerOptions policyInstallerOptions(const CommandIO& io, const std::string& user_home,
                                                   std::vector<installer::Target> targets) {
  // An unreadable policy only means no stored agent locations.
  const policy::LoadResult loaded = policy::LoadFrom(io.deps.homeDir);
  installer::InstallerOptions options;
  options.UserHome = user_home;
  options.Targets = std::move(targets);
  options.Overrides = installer::policyOverridesToInstaller(loaded.policy);
  options.EnableSystemDiscovery = installer::shouldEnableSystemDiscovery(user_home);
  return options;
}

void printActionResults(const CommandIO& io, const std::vector<installer::ActionResult>& results) {
  for (const installer::ActionResult& result : results) {
    io.out << fmt::format("[{}] {} ({}) {}\n", result.Status, result.Target, result.ConfigPath, result.Message);
  }
}

}  // namespace tavoro::cli
