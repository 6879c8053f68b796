// The agents' hook state as the console sends it to the page, converted from the installer's
// inspection items and install or uninstall results.
#pragma once

#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/installer/installer.h"

namespace tavoro::gui {

struct hookTargetDTO {
  installer::Target Target;
  std::string ConfigPath;
  std::vector<std::string> ConfigPaths;  // omitted when empty
  std::string AppPath;                   // omitted when empty
  std::string Variant;                   // omitted when empty
  bool Detected = false;
  bool IsCustom = false;  // omitted when false
  std::string CustomAppPath;
  std::string CustomConfigPath;
  bool Installed = false;
  bool Disabled = false;  // omitted when false
  std::string Detail;
  std::string Warning;  // omitted when empty
};

struct hookResultDTO {
  installer::Target Target;
  std::string ConfigPath;
  std::string Status;
  std::string BackupPath;  // omitted when empty
  std::string Message;
};

// One entry per item, in order, with the warning the page shows beside the agent: the detail itself
// for a missing executable or a detail that warns, else a repair hint for installed hooks that name
// a translocated, bundle-internal or Downloads executable.
std::vector<hookTargetDTO> doctorItemsToDTOs(const std::vector<installer::DoctorItem>& items);
std::vector<hookResultDTO> actionResultsToDTOs(const std::vector<installer::ActionResult>& results);

base::json::Value hookTargetsToJSON(const std::vector<hookTargetDTO>& targets);
base::json::Value hookResultsToJSON(const std::vector<hookResultDTO>& results);

}  // namespace tavoro::gui
