#include "internal/installer/deep_scan.h"

#include <algorithm>
#include <set>

#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/installer/app_detect.h"
#include "internal/installer/locations.h"
#include "internal/installer/target_override.h"

namespace tavoro::installer {

namespace {

const std::set<std::string, std::less<>>& deepScanSkipDirNames() {
  static const std::set<std::string, std::less<>> kNames = {
      "windows", "$recycle.bin", "system volume information", "winsxs", "node_modules", ".git", ".cache",
      "__pycache__", "pkg", "tmp", "temp", "cache", "caches", "crashpad", "logs", "library", "system",
      "proc", "sys", "dev", "run", "snap"};
  return kNames;
}

bool wanted(const std::vector<Target>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

int pathDepth(std::string_view path) { return static_cast<int>(std::count(path.begin(), path.end(), '/')); }

std::string underRoot(std::string_view root, std::string_view absolute) {
  return root.empty() ? std::string(absolute) : base::Join({root, absolute});
}

// What is left of the caller's deadline, capped at `cap`; zero or less when it has passed.
std::chrono::milliseconds remainingWithin(const base::Context& ctx, std::chrono::milliseconds cap) {
  auto deadline = ctx.Deadline();
  if (!deadline) return cap;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Now());
  return std::min(left, cap);
}

struct Walk {
  const base::Context& ctx;
  int depth_limit;
  const std::vector<Target>& targets;
  std::map<std::string, Target, std::less<>> command_names;
  deepScanMatches& matches;
  bool stopped = false;

  // The entry P at `path`; `is_dir` as the listing saw it (links are not directories here).
  void visit(const std::string& path, bool is_dir, int root_depth, bool is_root) {
    if (ctx.Done()) {
      stopped = true;
      return;
    }
    const std::string name = base::ToLower(base::Base(path));
    if (!is_dir) {
      if (auto it = command_names.find(name); it != command_names.end()) recordDeepScanApp(matches, it->second, path);
      return;
    }
    if (base::ToLower(path).find(".corvane") != std::string::npos) return;
    if (!is_root && deepScanSkipDirNames().contains(name)) return;
    if (name.ends_with(".app")) {
      if (auto target = matchMacAppName(name); target && wanted(targets, *target)) {
        recordDeepScanApp(matches, *target, path);
      }
      return;
    }
    if (ConfigDirMatch config = matchConfigDirEntry(name, path);
        !config.target.empty() && wanted(targets, config.target)) {
      const targetProfile* profile = findProfile(config.target);
      if (pathExists(config.config_path) ||
          (profile && hasAgentConfigDirFootprint(base::Dir(config.config_path), config.config_path, *profile))) {
        recordDeepScanConfig(matches, config.target, config.config_path);
      }
      return;
    }
    if (pathDepth(path) - root_depth >= depth_limit) return;
    auto entries = base::ListDir(path);
    if (!entries) return;
    for (const base::DirEntry& entry : *entries) {
      visit(base::Join({path, entry.name}), entry.is_dir, root_depth, false);
      if (stopped) return;
    }
  }
};

}  // namespace

std::optional<Target> matchMacAppName(std::string_view bundle_name) {
  const std::string lower = base::ToLower(bundle_name);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("workbuddy") || has("codebuddy")) return "workbuddy";
  if (has("antigravity")) return "antigravity";
  if (has("cursor")) return "cursor";
  if (has("codex")) return "codex";
  if (has("claude")) return "claude-code";
  return std::nullopt;
}

ConfigDirMatch matchConfigDirEntry(std::string_view name, std::string_view path) {
  const std::string lower = base::ToLower(name);
  auto inside = [&](std::string_view rel) { return base::Join({path, rel}); };
  if (lower == ".codex") return {"codex", inside("hooks.json")};
  if (lower == ".claude") return {"claude-code", inside("settings.json")};
  if (lower == ".cursor") return {"cursor", inside("hooks.json")};
  if (lower == ".gemini") return {"antigravity", inside("config/hooks.json")};
  if (lower == ".codebuddy" || lower == ".workbuddy" || lower == ".workbuddy-ai") {
    return {"workbuddy", inside("settings.json")};
  }
  return {};
}

void recordDeepScanApp(deepScanMatches& matches, const Target& target, const std::string& path) {
  deepScanMatch& match = matches[target];
  if (match.AppPath.empty() ||
      (target == "workbuddy" && isWorkBuddyIntlAppPath(path) && !isWorkBuddyIntlAppPath(match.AppPath))) {
    match.AppPath = path;
  }
}

void recordDeepScanConfig(deepScanMatches& matches, const Target& target, const std::string& path) {
  deepScanMatch& match = matches[target];
  if (match.ConfigPath.empty() ||
      (target == "workbuddy" && isWorkBuddyIntlConfigPath(path) && !isWorkBuddyIntlConfigPath(match.ConfigPath))) {
    match.ConfigPath = path;
  }
}

std::vector<std::string> deepScanRoots(std::string_view user_home, std::string_view system_root) {
  std::vector<std::string> roots;
  if (!user_home.empty()) roots.emplace_back(user_home);
  for (std::string_view absolute : {"/Applications", "/opt", "/usr/local"}) {
    roots.push_back(underRoot(system_root, absolute));
  }
  return roots;
}

void scanMacSpotlightApps(const base::Context& ctx, const std::vector<Target>& targets, deepScanMatches& matches) {
  // Spotlight is macOS's; elsewhere the bounded walk alone finds the applications.
  if constexpr (base::kHostSystem != base::HostSystem::kDarwin) return;
  const auto patience = remainingWithin(ctx, kSpotlightPatience);
  if (patience.count() <= 0) return;
  base::ProcessOptions query;
  query.argv = {"mdfind", "kMDItemKind == \"Application\""};
  query.timeout = patience;
  auto ran = base::RunProcess(query);
  if (!ran || ran->timed_out || ran->exit_code != 0) return;
  for (std::string_view raw : base::Split(ran->out, "\n")) {
    const std::string_view line = base::TrimSpace(raw);
    if (line.empty() || !base::ToLower(line).ends_with(".app")) continue;
    const std::string path(line);
    auto target = matchMacAppName(base::Base(path));
    if (target && wanted(targets, *target) && pathExists(path)) recordDeepScanApp(matches, *target, path);
  }
}

void walkBoundedDeepScan(const base::Context& ctx, const std::vector<std::string>& roots, int depth_limit,
                         const std::vector<Target>& targets, deepScanMatches& matches) {
  Walk walk{ctx, depth_limit, targets, {}, matches};
  for (const Target& target : targets) {
    for (std::string_view name : targetBinaryNames(target)) walk.command_names.emplace(name, target);
  }
  for (const std::string& root : roots) {
    if (ctx.Done()) return;
    if (!isDir(root)) continue;
    const std::string clean = base::Clean(root);
    walk.visit(clean, true, pathDepth(clean), true);
    if (walk.stopped) return;
  }
}

deepScanMatches runDeepOSScan(const base::Context& ctx, const std::vector<std::string>& roots,
                              const std::vector<Target>& targets) {
  deepScanMatches matches;
  scanMacSpotlightApps(ctx, targets, matches);
  walkBoundedDeepScan(ctx, roots, kDeepScanDepthLimit, targets, matches);
  return matches;
}

base::Result<DeepScanResult> DeepScanTargets(const base::Context& ctx, const InstallerOptions& options) {
  InstallerOptions scan_options = options;
  scan_options.EnableSystemDiscovery = true;
  auto resolved = resolveBaseOptions(scan_options);
  if (!resolved) return base::Fail(resolved.error());

  const deepScanMatches matches =
      runDeepOSScan(ctx, deepScanRoots(resolved->user_home, scan_options.SystemRoot), resolved->targets);

  DeepScanResult result;
  std::map<Target, TargetOverride> merged = options.Overrides;
  for (const Target& target : resolved->targets) {
    auto found = matches.find(target);
    if (found == matches.end()) continue;
    const deepScanMatch& match = found->second;
    if (auto it = merged.find(target); it != merged.end() && it->second.IsCustom) {
      if (it->second.AppPath.empty() && !match.AppPath.empty()) it->second.AppPath = match.AppPath;
      if (it->second.ConfigPath.empty() && !match.ConfigPath.empty()) it->second.ConfigPath = match.ConfigPath;
      continue;
    }
    if (match.AppPath.empty() && match.ConfigPath.empty()) continue;
    const TargetOverride discovered{match.AppPath, match.ConfigPath, false};
    merged[target] = discovered;
    result.discovered[target] = discovered;
  }

  scan_options.Overrides = std::move(merged);
  auto items = Doctor(scan_options);
  if (!items) return base::Fail(items.error());
  result.items = std::move(*items);
  return result;
}

}  // namespace tavoro::installer
