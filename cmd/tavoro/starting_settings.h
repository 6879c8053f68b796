// The settings that init and login start from before applying their own changes.
#pragma once

#include <string_view>

#include "internal/config/config.h"

namespace tavoro::cli {

// The effective settings (file, environment, default server) with the language of the file alone, so
// that a language given only in the environment is not written into the file. Load errors are
// ignored: a broken settings file is replaced by what the command saves.
config::Config startingSettings(std::string_view home);

}  // namespace tavoro::cli
