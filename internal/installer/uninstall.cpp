// One agent's uninstall: the entries are removed from every file where they may lie.
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/app_detect.h"
#include "internal/installer/apply.h"
#include "internal/installer/config_file.h"
#include "internal/installer/target_actions.h"

namespace tavoro::installer {

void appendUniquePath(std::vector<std::string>& list, std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return;
  const std::string cleaned = base::Clean(trimmed);
  for (const std::string& listed : list) {
    if (sameLocalPath(listed, cleaned)) return;
  }
  list.push_back(cleaned);
}

std::vector<std::string> allUninstallCandidatePaths(std::string_view user_home, const targetProfile& profile,
                                                    const targetDetection& detection) {
  std::vector<std::string> paths;
  for (const std::string& path : detection.ConfigPaths) appendUniquePath(paths, path);
  if (user_home.empty()) return paths;
  appendUniquePath(paths, configPathFor(user_home, profile));
  if (profile.Name == "workbuddy") {
    for (std::string_view edition : {".workbuddy-ai", ".workbuddy", ".codebuddy"}) {
      appendUniquePath(paths, base::Join({user_home, edition, "settings.json"}));
    }
  }
  return paths;
}

base::Result<SingleUninstall> uninstallSingleConfig(const std::string& path, bool dry_run, const targetProfile& profile) {
  SingleUninstall outcome;
  if (auto info = base::Stat(path); !info && base::Is(info.error(), base::ErrNotExist())) return outcome;
  auto file = readConfigObject(path);
  if (!file) return base::Fail(file.error());
  outcome.existed = file->existed;
  auto removed = applyUninstall(file->object, profile);
  if (!removed) return base::Fail(removed.error());
  outcome.removed = *removed;
  if (!outcome.removed || dry_run) return outcome;
  auto backup = writeConfigObject(path, file->object, file->bytes, file->existed);
  if (!backup) return base::Fail(backup.error());
  outcome.backup_path = *backup;
  return outcome;
}

TargetOutcome uninstallTarget(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options) {
  const targetDetection detection = resolveTargetDetection(user_home, profile, options);
  const std::vector<std::string> candidates = allUninstallCandidatePaths(user_home, profile, detection);
  ActionResult result{.Target = profile.Name,
                      .ConfigPath = candidates.empty() ? configPathFor(user_home, profile) : candidates.front(),
                      .Status = "",
                      .BackupPath = "",
                      .Message = ""};
  std::string first_changed;
  std::string first_backup;
  bool any_existed = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    auto outcome = uninstallSingleConfig(candidates[i], options.DryRun, profile);
    if (!outcome) {
      if (i > 0 && base::Is(outcome.error(), base::ErrNotExist())) continue;
      result.ConfigPath = candidates[i];
      result.Status = "error";
      result.Message = outcome.error().message();
      return TargetOutcome{std::move(result), outcome.error()};
    }
    any_existed = any_existed || outcome->existed;
    if (!outcome->removed) continue;
    if (first_changed.empty()) first_changed = candidates[i];
    if (first_backup.empty()) first_backup = outcome->backup_path;
  }
  if (first_changed.empty()) {
    result.Status = "not_installed";
    result.Message = any_existed ? i18n::Pick("未找到 tavoro hooks 配置", "no tavoro hooks found")
                                 : i18n::Pick("配置文件不存在", "config file does not exist");
    return TargetOutcome{std::move(result), std::nullopt};
  }
  result.ConfigPath = first_changed;
  if (options.DryRun) {
    result.Status = "dry-run";
    result.Message = i18n::Pickf("将从 {} 移除 tavoro hooks（备份于 {}.bak）", "would remove tavoro hooks from {} (backup at {}.bak)",
                                 first_changed, first_changed);
  } else {
    result.Status = "uninstalled";
    result.Message = i18n::Pick("已移除 tavoro hooks", "removed tavoro hooks");
    result.BackupPath = first_backup;
  }
  return TargetOutcome{std::move(result), std::nullopt};
}

}  // namespace tavoro::installer
