#include "internal/config/gui_config.h"

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/config/config.h"

namespace tavoro::config {

base::Status GUIConfigFromJSON(const base::json::Value& value, GUIConfig& out) {
  return base::json::ObjectReader(value, "GUIConfig")
      .Int64("pid", out.PID)
      .Int64("port", out.Port)
      .String("url", out.URL)
      .String("token", out.Token)
      .String("version", out.Version)
      .String("started_at", out.StartedAt)
      .status();
}

base::Result<GUIConfig> LoadGUIConfig(std::string_view home) {
  std::string dir;
  if (base::TrimSpace(home).empty()) {
    auto default_home = config::HomeDir();
    if (!default_home) return base::Fail(default_home.error());
    dir = std::move(*default_home);
  } else {
    dir = base::Clean(home);
  }
  const std::string path = base::Join({dir, "gui.json"});
  auto data = base::ReadFile(path);
  if (!data) return base::Fail(data.error());
  auto value = base::json::Parse(*data);
  if (!value) return base::Fail(value.error());
  GUIConfig cfg;
  if (auto decoded = GUIConfigFromJSON(*value, cfg); !decoded) return base::Fail(decoded.error());
  return cfg;
}

}  // namespace tavoro::config
