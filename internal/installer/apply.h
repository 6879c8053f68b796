// One agent's hook entries applied to, removed from or looked up in a configuration object in memory.
#pragma once

#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/installer/target.h"

namespace tavoro::installer {

// Adds or repairs the entry of every event (and Cursor's version); true when anything changed.
base::Result<bool> applyInstall(base::json::Object& config, const std::string& executable, const targetProfile& profile);
// Drops this program's entries; emptied event lists and an emptied hook object disappear.
base::Result<bool> applyUninstall(base::json::Object& config, const targetProfile& profile);

struct Inspection {
  std::vector<std::string> missing_events;  // in table order
  std::vector<std::string> executables;     // named by the entries found, each once
};
base::Result<Inspection> inspectTarget(const base::json::Object& config, const targetProfile& profile);

}  // namespace tavoro::installer
