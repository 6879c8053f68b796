// `tavoro install`, `uninstall` and `doctor`: thin front ends over the hook installer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/tavoro/commands.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/installer/installer.h"

namespace tavoro::cli {

// The first history sync that `install` starts for a signed-in user who has never synced: it syncs
// and uploads the targets' last `days` days, marks `settings` as synced and warns on its own.
using InitialSyncFunc =
    std::function<void(const std::vector<installer::Target>& targets, int64_t days, config::Config& settings)>;

// An empty initial_sync skips that step.
int ExecuteInstallCommand(const CommandIO& io, const InitialSyncFunc& initial_sync);
int ExecuteUninstallCommand(const CommandIO& io);
int ExecuteDoctorCommand(const CommandIO& io);

// The command table's entries.
int runInstallCommand(const CommandIO& io);
int runUninstallCommand(const CommandIO& io);
int runDoctorCommand(const CommandIO& io);

// The override when not blank, else the operating system's home directory.
base::Result<std::string> resolveCLIUserHome(std::string_view override_home);

}  // namespace tavoro::cli
