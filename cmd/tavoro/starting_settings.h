// The settings that init and login start from before applying their own changes.
#pragma once

#include <string_view>

#include "internal/config/config.h"

namespace tavoro::cli {

// The settings file alone (default server filled in): what the CORVANE_* variables override holds for
// their one process and is never written into the file. Load errors are ignored: a broken settings
// file is replaced by what the command saves.
config::Config startingSettings(std::string_view home);

}  // namespace tavoro::cli
