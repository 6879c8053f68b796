// Where each agent lives on this machine: the candidate configuration files for its hooks (a
// user-set location, the agent's own environment variable, the default file; three WorkBuddy
// editions), and whether the agent counts as present. Reads the file system and the environment
// afresh on every call; writes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/options.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

struct targetDetection {
  std::string AppPath;                   // the override's existing application, else what detection found
  std::string ConfigPath;                // the first candidate, "" when there is none
  std::vector<std::string> ConfigPaths;  // in priority order, no duplicates
  bool EnvFound = false;                 // an agent location variable names an existing place
  std::string Variant;                   // WorkBuddy edition label (bilingual); "" for the others
  bool Detected = false;
  bool IsCustom = false;  // the override is marked custom and has a non-blank path
  std::string CustomAppPath;
  std::string CustomConfigPath;
};

targetDetection resolveTargetDetection(std::string_view user_home, const targetProfile& profile,
                                       const InstallerOptions& options);

bool determineTargetDetected(std::string_view override_app_path, std::string_view override_config_path,
                             const targetProfile& profile, const targetDetection& detection);

struct CandidateConfigPaths {
  std::vector<std::string> paths;
  std::string variant;
  bool env_found = false;
};
CandidateConfigPaths resolveCandidateConfigPaths(std::string_view user_home, std::string_view custom_config_path,
                                                 std::string_view app_path, const targetProfile& profile,
                                                 const InstallerOptions& options);
CandidateConfigPaths resolveWorkBuddyConfigPaths(std::string_view user_home, std::string_view custom_config_path,
                                                 std::string_view app_path, const targetProfile& profile,
                                                 const InstallerOptions& options);

// A folder that the agent has used: the config file exists, or one of the agent's own files or
// folders is there (any existing folder for WorkBuddy).
bool hasAgentConfigDirFootprint(const std::string& dir, const std::string& config_path, const targetProfile& profile);

// The first non-blank value (trimmed) of the variables: from options.Env when present, else from the
// process environment only with system discovery on.
std::string lookupEnv(const std::vector<std::string_view>& names, const InstallerOptions& options);

}  // namespace tavoro::installer
