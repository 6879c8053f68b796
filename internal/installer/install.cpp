// One agent's install: the primary configuration file decides the result; secondary files and
// Codex's feature switch are kept in step quietly.
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/apply.h"
#include "internal/installer/codex_feature.h"
#include "internal/installer/config_file.h"
#include "internal/installer/target_actions.h"

namespace tavoro::installer {

namespace {

TargetOutcome failed(ActionResult result, base::Error error) {
  result.Status = "error";
  result.Message = error.message();
  return TargetOutcome{std::move(result), std::move(error)};
}

// Writes the entries into each secondary file that lacks them; a file that cannot be read or written
// is passed over. Returns "updated" when a written file existed, "installed" when only new files were
// written, "" when none was.
std::string syncSecondaryFiles(const std::vector<std::string>& files, const std::string& executable,
                               const targetProfile& profile) {
  std::string status;
  for (const std::string& path : files) {
    auto file = readConfigObject(path);
    if (!file) continue;
    auto changed = applyInstall(file->object, executable, profile);
    if (!changed || !*changed) continue;
    if (!writeConfigObject(path, file->object, file->bytes, file->existed)) continue;
    if (file->existed) {
      status = "updated";
    } else if (status.empty()) {
      status = "installed";
    }
  }
  return status;
}

}  // namespace

TargetOutcome installTarget(std::string_view user_home, const std::string& executable, const targetProfile& profile,
                            const InstallerOptions& options) {
  const targetDetection detection = resolveTargetDetection(user_home, profile, options);
  std::vector<std::string> files = detection.ConfigPaths;
  if (files.empty()) files.push_back(configPathFor(user_home, profile));
  const std::string& primary = files.front();

  ActionResult result{.Target = profile.Name, .ConfigPath = primary, .Status = "", .BackupPath = "", .Message = ""};
  if (options.RequireDetected && !detection.Detected) {
    const std::string text = i18n::Pickf(
        "未检测到 {} 的应用或配置目录，请先点击「全盘扫描检测」或「指定位置」后再连接",
        "No application or config directory detected for {}. Please click \"Deep Scan\" or \"Specify Location\" first.",
        profile.Name);
    result.Status = "not_detected";
    result.Message = text;
    return TargetOutcome{std::move(result), base::Error::WithCause(text, ErrTargetNotDetected())};
  }

  auto file = readConfigObject(primary);
  if (!file) return failed(std::move(result), file.error());
  auto changed = applyInstall(file->object, executable, profile);
  if (!changed) return failed(std::move(result), changed.error());

  std::string secondary_status;
  if (!options.DryRun) {
    secondary_status = syncSecondaryFiles({files.begin() + 1, files.end()}, executable, profile);
    // The switch lives beside the primary hook file; a Codex install succeeds even when it fails.
    if (profile.Name == "codex") (void)ensureCodexHooksFeatureEnabled(base::Join({base::Dir(primary), "config.toml"}), false);
  }

  if (!*changed) {
    if (!secondary_status.empty()) {
      result.Status = secondary_status;
      result.Message = i18n::Pick("已同步关联配置中的 hooks", "synced secondary config hooks");
    } else {
      result.Status = "unchanged";
      result.Message = i18n::Pick("已连接", "already installed");
    }
    return TargetOutcome{std::move(result), std::nullopt};
  }
  if (options.DryRun) {
    result.Status = "dry-run";
    result.Message = file->existed
                         ? i18n::Pickf("将更新 {}（备份于 {}.bak）", "would update {} (backup at {}.bak)", primary, primary)
                         : i18n::Pickf("将创建 {}", "would create {}", primary);
    return TargetOutcome{std::move(result), std::nullopt};
  }
  auto backup = writeConfigObject(primary, file->object, file->bytes, file->existed);
  if (!backup) return failed(std::move(result), backup.error());
  result.BackupPath = *backup;
  if (file->existed) {
    result.Status = "updated";
    result.Message = i18n::Pick("已合并写入 hooks 到现有配置", "merged hooks into existing config");
  } else {
    result.Status = "installed";
    result.Message = i18n::Pick("已创建配置并写入 hooks", "created config with hooks");
  }
  return TargetOutcome{std::move(result), std::nullopt};
}

}  // namespace tavoro::installer
