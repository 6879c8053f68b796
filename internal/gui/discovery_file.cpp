#include "internal/gui/discovery_file.h"

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/config/config.h"

namespace tavoro::gui {

base::Result<std::string> GUIConfigPath(std::string_view dir) {
  std::string home;
  if (base::TrimSpace(dir).empty()) {
    auto default_home = config::HomeDir();
    if (!default_home) return base::Fail(default_home.error());
    home = std::move(*default_home);
  } else {
    home = base::Clean(dir);
  }
  return base::Join({home, "gui.json"});
}

base::json::Value GUIConfigToJSON(const config::GUIConfig& config) {
  return base::json::ObjectWriter()
      .Int64("pid", config.PID)
      .Int64("port", config.Port)
      .String("url", config.URL)
      .String("token", config.Token)
      .String("version", config.Version, /*omit_empty=*/true)
      .String("started_at", config.StartedAt)
      .Build();
}

base::Status SaveGUIConfig(std::string_view dir, int64_t pid, int64_t port, std::string_view url,
                           std::string_view token, std::string_view version, base::Time started) {
  auto path = GUIConfigPath(dir);
  if (!path) return base::Fail(path.error());
  if (auto made = base::MkdirAll(base::Dir(*path), 0700); !made) return made;
  config::GUIConfig record{.PID = pid,
                   .Port = port,
                   .URL = std::string(url),
                   .Token = std::string(token),
                   .Version = std::string(version),
                   .StartedAt = base::FormatRFC3339UTC(started)};
  std::string text = base::json::Write(GUIConfigToJSON(record), base::json::WriteOptions{.indent = true});
  text.push_back('\n');
  return base::WriteFileAtomic(*path, text, base::WriteOptions{.mode = 0600});
}

void RemoveGUIConfig(std::string_view dir, std::string_view token) {
  auto path = GUIConfigPath(dir);
  if (!path) return;
  if (!token.empty()) {
    auto current = config::LoadGUIConfig(dir);
    if (!current || current->Token != token) return;
  }
  (void)base::Remove(*path);
}

std::string generateLocalToken() { return base::HexEncode(base::RandomBytes(32)); }

}  // namespace tavoro::gui
