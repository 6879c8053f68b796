#include "internal/installer/target_override.h"

#include <utility>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/app_detect.h"

namespace tavoro::installer {

namespace {

std::string lowerTrimmed(std::string_view path) { return base::ToLower(base::TrimSpace(path)); }

bool isProgramLocation(const std::string& path) {
  return isExecutableOrAppBundle(path) || (isDir(path) && isInstallRootDir(path));
}

const std::string& configFileName(const targetProfile& profile) { return profile.ConfigRelPath.back(); }

bool hasJSONExtension(std::string_view path) { return base::ToLower(base::Ext(path)) == ".json"; }

}  // namespace

std::string cleanUserInputPath(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.size() >= 2 && ((trimmed.front() == '"' && trimmed.back() == '"') ||
                              (trimmed.front() == '\'' && trimmed.back() == '\''))) {
    trimmed = base::TrimSpace(trimmed.substr(1, trimmed.size() - 2));
  }
  if (trimmed.empty()) return "";
  std::string path(trimmed);
  if (trimmed == "~" || trimmed.starts_with("~/") || trimmed.starts_with("~\\")) {
    if (auto home = base::UserHomeDir(); home && !home->empty()) {
      path = trimmed == "~" ? *home : base::Join({*home, trimmed.substr(2)});
    }
  }
  return base::Clean(path);
}

bool isExecutableOrAppBundle(std::string_view path) {
  const std::string lower = lowerTrimmed(path);
  if (lower.empty()) return false;
  for (std::string_view suffix : {".app", ".exe", ".cmd", ".bat", ".appimage"}) {
    if (lower.ends_with(suffix)) return true;
  }
  const std::string p(path);
  if (auto info = base::Stat(p); info && !info->is_dir) return !lower.ends_with(".json");
  return isDir(base::Join({p, "Contents", "MacOS"}));
}

bool isInstallRootDir(const std::string& dir) {
  for (std::string_view entry : {"Contents", "resources", "WorkBuddy AI.exe", "WorkBuddy.exe", "CodeBuddy.exe",
                                 "Cursor.exe", "Antigravity.exe", "Codex.exe", "claude.exe"}) {
    if (pathExists(base::Join({dir, entry}))) return true;
  }
  return false;
}

bool isKnownConfigDirBase(std::string_view lower_base) {
  for (std::string_view known : {".codex", "config", ".claude", ".cursor", ".gemini", ".codebuddy", ".workbuddy",
                                 ".workbuddy-ai"}) {
    if (lower_base == known) return true;
  }
  return false;
}

bool isWorkBuddyIntlAppPath(std::string_view path) {
  const std::string lower = base::ToLower(path);
  return lower.find("workbuddy ai") != std::string::npos || lower.find("workbuddy-ai") != std::string::npos ||
         lower.find("workbuddyai") != std::string::npos;
}

bool isCodeBuddyAppPath(std::string_view path) {
  const std::string lower = base::ToLower(path);
  return lower.find("codebuddy") != std::string::npos && lower.find("workbuddy") == std::string::npos;
}

bool isWorkBuddyIntlConfigPath(std::string_view path) {
  return base::ToLower(path).find("/.workbuddy-ai/") != std::string::npos;
}

std::string resolveConfigFileInsideDir(const std::string& dir, const targetProfile& profile) {
  if (profile.Name == "antigravity") {
    const std::string direct = base::Join({dir, "hooks.json"});
    if (pathExists(direct)) return direct;
    const std::string config_dir = base::Join({dir, "config"});
    const bool named_config = base::EqualFold(base::Base(dir), "config");
    const bool gemini_layout = named_config || (!isDir(base::Join({dir, "antigravity"})) && isDir(config_dir));
    if (gemini_layout && isDir(config_dir)) return base::Join({config_dir, "hooks.json"});
    if (base::EqualFold(base::Base(dir), ".gemini")) return base::Join({config_dir, "hooks.json"});
    return direct;
  }
  if (profile.Name == "workbuddy") {
    for (std::string_view edition : {".workbuddy-ai", ".workbuddy", ".codebuddy"}) {
      const std::string folder = base::Join({dir, edition});
      if (isDir(folder)) return base::Join({folder, "settings.json"});
    }
  }
  return base::Join({dir, configFileName(profile)});
}

base::Result<std::string> normalizeCustomConfigPath(const std::string& path, const targetProfile& profile) {
  if (isDir(path)) return resolveConfigFileInsideDir(path, profile);
  if (pathExists(path)) {
    if (hasJSONExtension(path)) return path;
    return base::Fail(base::Error(
        i18n::Pickf("配置文件需为 JSON 文件: {}", "config file must be a JSON file: {}", path)));
  }
  if (!hasJSONExtension(path)) {
    return base::Fail(base::Error(i18n::Pickf("配置路径不存在: {}", "config path does not exist: {}", path)));
  }
  const std::string dir = base::Dir(path);
  if (isDir(dir)) return path;
  if (profile.Name == "antigravity" && base::EqualFold(base::Base(dir), "config") && isDir(base::Dir(dir))) return path;
  return base::Fail(base::Error(i18n::Pickf("配置目录不存在: {}", "config directory does not exist: {}", dir)));
}

base::Result<TargetOverride> ResolveTargetOverride(std::string_view target, std::string_view /*user_home*/,
                                                   std::string_view app_path, std::string_view config_path) {
  const targetProfile* profile = findProfile(target);
  if (profile == nullptr) {
    return base::Fail(base::Error(i18n::Pickf("未知工具 {}", "unknown target {}", base::Quote(target))));
  }
  std::string app = cleanUserInputPath(app_path);
  std::string config = cleanUserInputPath(config_path);

  if (!app.empty() && config.empty()) {
    const std::string lower = base::ToLower(app);
    if (lower.ends_with(".json") || isKnownConfigDirBase(base::ToLower(base::Base(app))) ||
        pathExists(base::Join({app, configFileName(*profile)}))) {
      config = std::exchange(app, "");
    }
  } else if (!app.empty() && !config.empty()) {
    if (!isProgramLocation(app) && isProgramLocation(config)) std::swap(app, config);
  } else if (!config.empty() && isProgramLocation(config)) {
    app = std::exchange(config, "");
  }

  TargetOverride result{.AppPath = "", .ConfigPath = "", .IsCustom = true};
  if (!app.empty()) {
    if (!pathExists(app)) {
      return base::Fail(
          base::Error(i18n::Pickf("应用位置不存在: {}", "application path does not exist: {}", app)));
    }
    result.AppPath = app;
    if (isDir(app) && !base::ToLower(app).ends_with(".app")) {
      if (std::string binary = findMatchingBinaryInDir(profile->Name, app); !binary.empty()) result.AppPath = binary;
    }
  }
  if (!config.empty()) {
    auto normalized = normalizeCustomConfigPath(config, *profile);
    if (!normalized) return base::Fail(normalized.error());
    result.ConfigPath = std::move(*normalized);
  }
  if (result.AppPath.empty() && result.ConfigPath.empty()) {
    return base::Fail(base::Error(i18n::Pick("请至少指定应用位置或配置位置",
                                             "please specify at least an application path or a config path")));
  }
  return result;
}

}  // namespace tavoro::installer
