#include "internal/installer/locations.h"

#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/app_detect.h"
#include "internal/installer/target_override.h"

namespace tavoro::installer {

namespace {

// Adds a path once: trimmed, cleaned, blank ones ignored.
void addCandidate(std::vector<std::string>& list, std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return;
  const std::string cleaned = base::Clean(trimmed);
  for (const std::string& listed : list) {
    if (sameLocalPath(listed, cleaned)) return;
  }
  list.push_back(cleaned);
}

std::vector<std::string_view> locationVariables(std::string_view target) {
  if (target == "claude-code") return {"CLAUDE_CONFIG_DIR"};
  if (target == "codex") return {"CODEX_HOME"};
  if (target == "antigravity") return {"ANTIGRAVITY_CONFIG_DIR", "GEMINI_CONFIG_DIR"};
  if (target == "workbuddy") return {"WORKBUDDY_CONFIG_DIR", "CODEBUDDY_CONFIG_DIR"};
  if (target == "cursor") return {"CURSOR_CONFIG_DIR"};
  return {};
}

bool holdsAny(const std::string& dir, std::initializer_list<std::string_view> folders,
              std::initializer_list<std::string_view> files) {
  for (std::string_view folder : folders) {
    if (isDir(base::Join({dir, folder}))) return true;
  }
  for (std::string_view file : files) {
    if (pathExists(base::Join({dir, file}))) return true;
  }
  return false;
}

// The edition label of the first condition that holds.
std::string workBuddyVariant(bool custom_intl, bool intl, bool domestic, bool codebuddy, bool intl_app) {
  if (custom_intl) return i18n::Pick("国际版 (自定义)", "International (Custom)");
  if (intl && domestic) return i18n::Pick("国际版 + 国内版", "International + Domestic");
  if (intl || intl_app) return i18n::Pick("国际版", "International");
  if (domestic && codebuddy) return i18n::Pick("国内版 + CodeBuddy", "Domestic + CodeBuddy");
  if (domestic) return i18n::Pick("国内版", "Domestic");
  if (codebuddy) return "CodeBuddy";
  return "";
}

}  // namespace

std::string lookupEnv(const std::vector<std::string_view>& names, const InstallerOptions& options) {
  for (std::string_view name : names) {
    std::string value;
    if (options.Env) {
      if (auto it = options.Env->find(std::string(name)); it != options.Env->end()) value = it->second;
    } else if (options.EnableSystemDiscovery) {
      value = base::Getenv(std::string(name).c_str());
    }
    if (std::string_view trimmed = base::TrimSpace(value); !trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

bool hasAgentConfigDirFootprint(const std::string& dir, const std::string& config_path, const targetProfile& profile) {
  if (!isDir(dir)) return false;
  if (pathExists(config_path)) return true;
  if (profile.Name == "claude-code") return holdsAny(dir, {"projects", "todos"}, {".claude.json", ".credentials.json", "history.jsonl"});
  if (profile.Name == "codex") return holdsAny(dir, {"sessions"}, {"auth.json", "config.toml", "history.jsonl"});
  if (profile.Name == "cursor") return holdsAny(dir, {"projects", "extensions"}, {"argv.json", "mcp.json"});
  if (profile.Name == "antigravity") {
    const std::string base_dir = base::EqualFold(base::Base(dir), "config") ? base::Dir(dir) : dir;
    return holdsAny(base_dir, {"antigravity", "antigravity-cli", "antigravity-ide"}, {}) || holdsAny(dir, {"projects"}, {});
  }
  return true;
}

CandidateConfigPaths resolveWorkBuddyConfigPaths(std::string_view user_home, std::string_view custom_config_path,
                                                 std::string_view app_path, const targetProfile& /*profile*/,
                                                 const InstallerOptions& options) {
  std::string intl, domestic, codebuddy;
  bool intl_present = false, domestic_present = false, codebuddy_present = false;
  if (!user_home.empty()) {
    auto edition = [&](std::string_view folder, std::string& file, bool& present) {
      const std::string dir = base::Join({user_home, folder});
      file = base::Join({dir, "settings.json"});
      present = pathExists(file) || isDir(dir);
    };
    edition(".workbuddy-ai", intl, intl_present);
    edition(".workbuddy", domestic, domestic_present);
    edition(".codebuddy", codebuddy, codebuddy_present);
  }

  CandidateConfigPaths result;
  std::string env_location;
  if (std::string value = lookupEnv(locationVariables("workbuddy"), options); !value.empty()) {
    if (base::ToLower(value).ends_with(".json")) {
      env_location = base::Clean(value);
      result.env_found = pathExists(env_location) || isDir(base::Dir(env_location));
    } else {
      env_location = base::Join({value, "settings.json"});
      result.env_found = pathExists(env_location) || isDir(value);
    }
  }
  const bool intl_app = isWorkBuddyIntlAppPath(app_path);
  const bool codebuddy_app = isCodeBuddyAppPath(app_path);

  addCandidate(result.paths, custom_config_path);
  addCandidate(result.paths, env_location);
  if (intl_app || intl_present) {
    addCandidate(result.paths, intl);
    if (domestic_present) addCandidate(result.paths, domestic);
    if (codebuddy_present) addCandidate(result.paths, codebuddy);
  } else {
    if (domestic_present || !codebuddy_app) addCandidate(result.paths, domestic);
    if (codebuddy_present) addCandidate(result.paths, codebuddy);
    if (!domestic_present && codebuddy_app) {
      addCandidate(result.paths, codebuddy);
      addCandidate(result.paths, domestic);
    }
  }
  const bool custom_intl = !custom_config_path.empty() && isWorkBuddyIntlConfigPath(custom_config_path);
  result.variant = workBuddyVariant(custom_intl, intl_present, domestic_present, codebuddy_present, intl_app);
  return result;
}

CandidateConfigPaths resolveCandidateConfigPaths(std::string_view user_home, std::string_view custom_config_path,
                                                 std::string_view app_path, const targetProfile& profile,
                                                 const InstallerOptions& options) {
  if (profile.Name == "workbuddy") {
    return resolveWorkBuddyConfigPaths(user_home, custom_config_path, app_path, profile, options);
  }
  CandidateConfigPaths result;
  addCandidate(result.paths, custom_config_path);
  if (std::string value = lookupEnv(locationVariables(profile.Name), options); !value.empty()) {
    const std::string location = profile.Name == "antigravity" ? resolveConfigFileInsideDir(value, profile)
                                                             : base::Join({value, profile.ConfigRelPath.back()});
    addCandidate(result.paths, location);
    result.env_found = pathExists(location) || isDir(value);
  }
  if (!user_home.empty()) {
    const std::string default_path = configPathFor(user_home, profile);
    const bool unconditional = base::TrimSpace(custom_config_path).empty() && !result.env_found;
    if (unconditional || pathExists(default_path) ||
        hasAgentConfigDirFootprint(base::Dir(default_path), default_path, profile)) {
      addCandidate(result.paths, default_path);
    }
  }
  return result;
}

bool determineTargetDetected(std::string_view override_app_path, std::string_view override_config_path,
                             const targetProfile& profile, const targetDetection& detection) {
  if (!detection.AppPath.empty() || detection.EnvFound) return true;
  if (!base::TrimSpace(override_app_path).empty() && pathExists(override_app_path)) return true;
  if (!base::TrimSpace(override_config_path).empty() &&
      (pathExists(override_config_path) || isDir(base::Dir(override_config_path)))) {
    return true;
  }
  for (const std::string& candidate : detection.ConfigPaths) {
    if (pathExists(candidate) || hasAgentConfigDirFootprint(base::Dir(candidate), candidate, profile)) return true;
  }
  return false;
}

targetDetection resolveTargetDetection(std::string_view user_home, const targetProfile& profile,
                                       const InstallerOptions& options) {
  TargetOverride override_paths;
  if (auto it = options.Overrides.find(profile.Name); it != options.Overrides.end()) override_paths = it->second;

  targetDetection detection;
  detection.CustomAppPath = base::TrimSpace(override_paths.AppPath);
  detection.CustomConfigPath = base::TrimSpace(override_paths.ConfigPath);
  detection.IsCustom =
      override_paths.IsCustom && (!detection.CustomAppPath.empty() || !detection.CustomConfigPath.empty());
  detection.AppPath = !detection.CustomAppPath.empty() && pathExists(detection.CustomAppPath)
                          ? detection.CustomAppPath
                          : detectAppPath(user_home, profile, options);

  CandidateConfigPaths candidates =
      resolveCandidateConfigPaths(user_home, detection.CustomConfigPath, detection.AppPath, profile, options);
  detection.ConfigPaths = std::move(candidates.paths);
  detection.Variant = std::move(candidates.variant);
  detection.EnvFound = candidates.env_found;
  if (!detection.ConfigPaths.empty()) detection.ConfigPath = detection.ConfigPaths.front();
  detection.Detected = determineTargetDetected(detection.CustomAppPath, detection.CustomConfigPath, profile, detection);
  return detection;
}

}  // namespace tavoro::installer
