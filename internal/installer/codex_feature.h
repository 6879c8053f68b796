// Switching on Codex's hooks feature in its config.toml ([features] codex_hooks = true) by editing
// lines, so comments, order and formatting of everything else stay as they were.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::installer {

// The line cut before its first "#" and trimmed.
std::string stripTomlComment(std::string_view line);

struct TomlBool {
  std::string key;
  bool value = false;
  bool is_bool = false;  // "key = true" or "key = false" (any letter case)
};
TomlBool parseTomlKeyBool(std::string_view line);

// True when the file was (or, in a dry run, would be) written. An existing file is copied to
// path + ".bak" first and keeps its mode and line endings; a missing or blank one becomes the two
// lines "[features]" and "codex_hooks = true".
base::Result<bool> ensureCodexHooksFeatureEnabled(const std::string& path, bool dry_run);

}  // namespace tavoro::installer
