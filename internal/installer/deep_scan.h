// The deep scan the console runs when the user asks it to search the whole machine for agents: a
// Spotlight query for application bundles, then a bounded walk of the home and a few system folders.
// What it finds becomes detected (non-custom) locations for the doctor. Nothing here writes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/installer/installer.h"
#include "internal/installer/options.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

// Levels below a root that the walk still looks at.
inline constexpr int kDeepScanDepthLimit = 4;
// How long the Spotlight query may take (less when the caller's deadline is nearer).
inline constexpr std::chrono::milliseconds kSpotlightPatience{3000};

struct DeepScanResult {
  std::vector<DoctorItem> items;
  std::map<Target, TargetOverride> discovered;  // only targets whose location came from this scan
};

// Scans within the context's deadline, merges the finds into the options' overrides (filling gaps of
// custom ones, replacing the others) and runs the doctor with them. Fails only when the options cannot
// be resolved or the doctor fails.
base::Result<DeepScanResult> DeepScanTargets(const base::Context& ctx, const InstallerOptions& options);

// What the scan found for one target; the first find of each kind stays (see recordDeepScanApp).
struct deepScanMatch {
  std::string AppPath;
  std::string ConfigPath;
};
using deepScanMatches = std::map<Target, deepScanMatch>;

// The home (when non-empty), then /Applications, /opt and /usr/local below system_root.
std::vector<std::string> deepScanRoots(std::string_view user_home, std::string_view system_root);

// Spotlight first, so its finds win over the walk's.
deepScanMatches runDeepOSScan(const base::Context& ctx, const std::vector<std::string>& roots,
                              const std::vector<Target>& targets);
// `mdfind 'kMDItemKind == "Application"'`; a failure or time-out just finds nothing.
void scanMacSpotlightApps(const base::Context& ctx, const std::vector<Target>& targets, deepScanMatches& matches);
// Depth-first in name order, links not followed, ending at the first entry seen after the context ends.
void walkBoundedDeepScan(const base::Context& ctx, const std::vector<std::string>& roots, int depth_limit,
                         const std::vector<Target>& targets, deepScanMatches& matches);

// The target an application bundle name stands for.
std::optional<Target> matchMacAppName(std::string_view bundle_name);

struct ConfigDirMatch {
  Target target;            // "" when the folder is no agent's configuration folder
  std::string config_path;  // the hook configuration file inside it
};
ConfigDirMatch matchConfigDirEntry(std::string_view name, std::string_view path);

// The recording rule: a later find replaces an earlier one only for WorkBuddy, when the new path is
// the international edition's and the old one is not.
void recordDeepScanApp(deepScanMatches& matches, const Target& target, const std::string& path);
void recordDeepScanConfig(deepScanMatches& matches, const Target& target, const std::string& path);

}  // namespace tavoro::installer
