// Install, uninstall and doctor: the installer's entry points. Each works through the requested
// agents in order and returns one result per agent; nothing is printed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/installer/options.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

// One agent's install or uninstall outcome. Status: "installed", "updated", "unchanged", "dry-run",
// "not_detected", "error", "uninstalled" or "not_installed"; Message in the interface language.
struct ActionResult {
  installer::Target Target;
  std::string ConfigPath;
  std::string Status;
  std::string BackupPath;  // the ".bak" written for this result; "" when none
  std::string Message;
};

// One agent's inspection. Installed: every event has this program's entry in ConfigPath (and, for
// Cursor, a valid top-level version).
struct DoctorItem {
  installer::Target Target;
  std::string ConfigPath;
  std::vector<std::string> ConfigPaths;
  std::string AppPath;
  std::string Variant;
  bool Detected = false;
  bool IsCustom = false;
  std::string CustomAppPath;
  std::string CustomConfigPath;
  bool Installed = false;
  bool BinaryMissing = false;
  std::string Detail;
};

// "target not detected": the cause of an install refused because RequireDetected found no trace of
// the agent (match with base::Is).
const base::Error& ErrTargetNotDetected();

// "all" (any case), blank, or a comma-separated list of targets (trimmed, lower-cased, repeats
// dropped). Errors are bilingual texts.
base::Result<std::vector<Target>> ParseTargets(std::string_view text);

// The results so far travel with the error: callers look at the failed agent's result too.
struct ActionResults {
  std::vector<ActionResult> results;
  base::Status status;
};

// Stops at the first agent whose install fails: its result is the last one, returned with the error.
// Options that cannot be prepared give no results and the error.
ActionResults Install(const InstallerOptions& options);
// Same stopping rule as Install.
ActionResults Uninstall(const InstallerOptions& options);
// Inspects every agent; fails only when the options cannot be prepared.
base::Result<std::vector<DoctorItem>> Doctor(const InstallerOptions& options);

// The trimmed path, else the running executable's absolute path, else "tavoro".
std::string resolveBinaryPath(std::string_view path);

struct BaseOptions {
  std::string user_home;
  std::vector<Target> targets;
};
// The user home (the options' or the operating system's) and the validated target list.
base::Result<BaseOptions> resolveBaseOptions(const InstallerOptions& options);

}  // namespace tavoro::installer
