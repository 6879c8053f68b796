// One agent's install, uninstall and inspection, as Install, Uninstall and Doctor run them in turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/installer/installer.h"
#include "internal/installer/locations.h"

namespace tavoro::installer {

// The result is filled also when an error comes back with it.
struct TargetOutcome {
  ActionResult result;
  std::optional<base::Error> error;
};

TargetOutcome installTarget(std::string_view user_home, const std::string& executable, const targetProfile& profile,
                            const InstallerOptions& options);
TargetOutcome uninstallTarget(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options);
DoctorItem doctorTarget(std::string_view user_home, const targetProfile& profile, const InstallerOptions& options);

// Every file that may hold the entries: the detected candidates, the default file and, for
// WorkBuddy, all three editions' files.
std::vector<std::string> allUninstallCandidatePaths(std::string_view user_home, const targetProfile& profile,
                                                    const targetDetection& detection);
// Appends the cleaned path unless blank or already listed.
void appendUniquePath(std::vector<std::string>& list, std::string_view path);

struct SingleUninstall {
  bool removed = false;
  std::string backup_path;
  bool existed = false;
};
base::Result<SingleUninstall> uninstallSingleConfig(const std::string& path, bool dry_run, const targetProfile& profile);

struct SingleInspection {
  DoctorItem item;
  bool file_missing = false;
};
SingleInspection doctorSingleConfig(const std::string& path, const targetProfile& profile);

}  // namespace tavoro::installer
