// One agent's inspection: which of its files holds the hooks, and whether their executable exists.
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/app_detect.h"
#include "internal/installer/apply.h"
#include "internal/installer/config_file.h"
#include "internal/installer/hook_entries.h"
#include "internal/installer/target_actions.h"

namespace tavoro::installer {

namespace {

// The executable lists in these texts are read back by ExtractBinaryPathsFromDetail: keep their form.
std::string installedDetail(size_t events, const std::vector<std::string>& executables, bool& binary_missing) {
  const std::vector<std::string> missing = missingBinaryPaths(executables);
  if (!missing.empty()) {
    binary_missing = true;
    return i18n::Pickf("已配置全部 {} 个 hooks（警告：未找到可执行文件：{}）",
                       "all {} hooks configured (warning: binary not found: {})", events, base::Join(missing, ", "));
  }
  if (!executables.empty()) {
    return i18n::Pickf("已配置全部 {} 个 hooks（可执行文件：{}）", "all {} hooks configured (binary: {})", events,
                       base::Join(executables, ", "));
  }
  return i18n::Pickf("已配置全部 {} 个 hooks", "all {} hooks configured", events);
}

}  // namespace

SingleInspection doctorSingleConfig(const std::string& path, const targetProfile& profile) {
  SingleInspection inspection;
  DoctorItem& item = inspection.item;
  item.Target = profile.Name;
  item.ConfigPath = path;
  if (auto info = base::Stat(path); !info && base::Is(info.error(), base::ErrNotExist())) {
    item.Detail = i18n::Pick("未找到配置文件", "config file not found");
    inspection.file_missing = true;
    return inspection;
  }
  auto file = readConfigObject(path);
  if (!file) {
    item.Detail = file.error().message();
    return inspection;
  }
  auto found = inspectTarget(file->object, profile);
  if (!found) {
    item.Detail = found.error().message();
    return inspection;
  }
  if (found->missing_events.size() == profile.Events.size()) {
    item.Detail = i18n::Pick("尚未配置 tavoro hooks", "tavoro hooks not configured");
  } else if (!found->missing_events.empty()) {
    item.Detail = i18n::Pickf("缺少以下事件的 hooks：{}", "missing hooks for events: {}",
                              base::Join(found->missing_events, ", "));
  } else if (profile.Style == EntryStyle::cursorStyle && !hasValidCursorVersion(file->object)) {
    item.Detail = i18n::Pick("已配置 cursor hooks，但顶层 version < 1 或格式无效",
                             "cursor hooks configured but top-level version < 1 or invalid");
  } else {
    item.Installed = true;
    item.Detail = installedDetail(profile.Events.size(), found->executables, item.BinaryMissing);
  }
  return inspection;
}

DoctorItem doctorTarget(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options) {
  const targetDetection detection = resolveTargetDetection(user_home, profile, options);
  std::vector<std::string> candidates = allUninstallCandidatePaths(user_home, profile, detection);
  if (candidates.empty()) candidates.push_back(configPathFor(user_home, profile));

  SingleInspection first = doctorSingleConfig(candidates.front(), profile);
  DoctorItem answer = first.item;
  if (!first.item.Installed) {
    std::optional<DoctorItem> first_existing;
    bool found_installed = false;
    for (size_t i = 1; i < candidates.size(); ++i) {
      if (!pathExists(candidates[i])) continue;
      SingleInspection other = doctorSingleConfig(candidates[i], profile);
      if (other.item.Installed) {
        answer = std::move(other.item);
        found_installed = true;
        break;
      }
      if (!first_existing) first_existing = std::move(other.item);
    }
    if (!found_installed && first.file_missing && first_existing) answer = std::move(*first_existing);
  }
  answer.ConfigPaths = detection.ConfigPaths;
  answer.AppPath = detection.AppPath;
  answer.Variant = detection.Variant;
  answer.IsCustom = detection.IsCustom;
  answer.CustomAppPath = detection.CustomAppPath;
  answer.CustomConfigPath = detection.CustomConfigPath;
  answer.Detected = detection.Detected || answer.Installed;
  return answer;
}

}  // namespace tavoro::installer
