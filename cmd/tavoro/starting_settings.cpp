#include "cmd/tavoro/starting_settings.h"

namespace tavoro::cli {

config::Config startingSettings(std::string_view home) {
  config::Config settings = config::LoadFrom(home).config;
  settings.Language = config::LoadFileFrom(home).config.Language;
  return settings;
}

}  // namespace tavoro::cli
