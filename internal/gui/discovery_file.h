// Writing and removing the console discovery file gui.json (reading it is gui_config.h), and the
// local token it publishes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/gui_config.h"

namespace tavoro::gui {

// gui.json in the directory; a blank directory means the default data home.
base::Result<std::string> GUIConfigPath(std::string_view dir);

// The record in file order: pid, port, url, token, version (omitted when empty), started_at.
base::json::Value GUIConfigToJSON(const config::GUIConfig& config);

// Writes gui.json (two-space indent, final newline, mode 0600) through a temporary beside it, in a
// directory created with mode 0700; started_at is RFC 3339 UTC.
base::Status SaveGUIConfig(std::string_view dir, int64_t pid, int64_t port, std::string_view url,
                           std::string_view token, std::string_view version, base::Time started);

// Deletes gui.json; with a token only while the file still holds exactly that token, so a newer
// console's file survives. Every failure is ignored.
void RemoveGUIConfig(std::string_view dir, std::string_view token);

// 32 random bytes as 64 lower-case hex digits.
std::string generateLocalToken();

}  // namespace tavoro::gui
