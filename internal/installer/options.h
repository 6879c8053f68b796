// The options record of install, uninstall and doctor, and a user-set agent location.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/installer/target.h"

namespace tavoro::installer {

// A location of one agent set by the user (IsCustom) or found by a deep scan. JSON keys, when
// serialised: app_path, config_path (omitted when empty), is_custom (omitted when false).
struct TargetOverride {
  std::string AppPath;
  std::string ConfigPath;
  bool IsCustom = false;

  bool operator==(const TargetOverride&) const = default;
};

struct InstallerOptions {
  std::string BinaryPath;       // written into the hook commands; empty: the running executable
  std::string UserHome;         // empty: the operating system's
  std::vector<Target> Targets;  // empty: all five in table order
  bool DryRun = false;
  std::map<Target, TargetOverride> Overrides;
  bool RequireDetected = false;  // install refuses an agent that is not detected
  // Agent location variables come from the process environment, and the system-wide search for
  // applications, commands and editor extensions runs.
  bool EnableSystemDiscovery = false;
  bool SkipAppSearch = false;              // no system-wide search even with discovery on
  std::vector<std::string> AppSearchDirs;  // searched first for an agent's application
  // When present, the only source of agent location variables.
  std::optional<std::map<std::string, std::string>> Env;
  // Prefix of the fixed system folders (/Applications, /usr/local/bin, ...); empty: the real root.
  // Tests point it at a fixture tree.
  std::string SystemRoot;
};

}  // namespace tavoro::installer
