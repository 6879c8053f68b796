#include "cmd/tavoro/starting_settings.h"

namespace tavoro::cli {

config::Config startingSettings(std::string_view home) { return config::LoadFileFrom(home).config; }

}  // namespace tavoro::cli
