#include "internal/gui/agent_connection.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/gui/hook_healing.h"
#include "internal/installer/installer.h"
#include "internal/installer/policy_overrides.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace {

bool isSuccessStatus(std::string_view status) {
  return status == "installed" || status == "updated" || status == "unchanged";
}

void appendOnce(std::vector<installer::Target>& list, const installer::Target& target) {
  if (std::find(list.begin(), list.end(), target) == list.end()) list.push_back(target);
}

}  // namespace

std::vector<hookTargetDTO> doctorDTOs(std::string_view user_home, std::string_view data_home) {
  auto items = installer::Doctor(installer::installerOptions(user_home, data_home, installer::AllTargets()));
  if (!items) return {};
  std::vector<hookTargetDTO> dtos = doctorItemsToDTOs(*items);
  const policy::Policy policy = policy::LoadFrom(data_home).policy;
  for (hookTargetDTO& dto : dtos) dto.Disabled = policy.IsAgentDisabled(dto.Target);
  return dtos;
}

void updateAgentDisabledState(std::string_view data_home, const std::vector<installer::Target>& targets,
                              bool disabled) {
  if (targets.empty()) return;
  (void)policy::Update(data_home, [&](policy::Policy& policy) -> base::Status {
    for (const installer::Target& target : targets) policy::SetAgentDisabled(policy, target, disabled);
    return {};
  });
}

std::vector<installer::Target> autoConnectDetectedAgents(std::string_view user_home, std::string_view data_home) {
  healAndSyncHooks(user_home, data_home);
  return connectDetectedAgents(user_home, data_home, [&] { return resolveHookExecutable(user_home, data_home); });
}

std::vector<installer::Target> connectDetectedAgents(
    std::string_view user_home, std::string_view data_home,
    const std::function<base::Result<std::string>()>& hook_executable) {
  const policy::Policy policy = policy::LoadFrom(data_home).policy;
  auto items = installer::Doctor(installer::installerOptions(user_home, data_home, installer::AllTargets()));
  if (!items) return {};

  std::vector<installer::Target> connected;
  std::vector<installer::Target> to_install;
  for (const installer::DoctorItem& item : *items) {
    if (policy.IsAgentDisabled(item.Target)) continue;
    if (item.Installed) {
      connected.push_back(item.Target);
    } else if (item.Detected) {
      to_install.push_back(item.Target);
    }
  }
  if (to_install.empty()) return connected;

  auto executable = hook_executable();
  if (!executable || base::TrimSpace(*executable).empty()) return connected;
  installer::InstallerOptions options = installer::installerOptions(user_home, data_home, std::move(to_install));
  options.BinaryPath = *executable;
  options.RequireDetected = true;
  installer::ActionResults done = installer::Install(options);
  if (!done.status) return connected;
  for (const installer::ActionResult& result : done.results) {
    if (isSuccessStatus(result.Status)) appendOnce(connected, result.Target);
  }
  return connected;
}

}  // namespace tavoro::gui
