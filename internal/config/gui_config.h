// The console discovery file gui.json: where a running console listens and the token its local
// routes want. The console writes it; the hook and the app shell read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::config {

struct GUIConfig {
  int64_t PID = 0;
  int64_t Port = 0;
  std::string URL;    // the console's base address
  std::string Token;  // the console token
  std::string Version;  // omitted when empty
  std::string StartedAt;  // RFC 3339

  bool operator==(const GUIConfig&) const = default;
};

base::Status GUIConfigFromJSON(const base::json::Value& value, GUIConfig& out);

// gui.json of the data home (blank: the default data home). A missing file, a read failure or a
// file that does not decode is the error.
base::Result<GUIConfig> LoadGUIConfig(std::string_view home);

}  // namespace tavoro::config
