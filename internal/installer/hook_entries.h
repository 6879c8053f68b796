// Adding, repairing, finding and removing this program's entries in one event's list of an agent's
// configuration, leaving every other program's entries as they are. The operations never change
// what they are given: they return a new list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::installer {

struct ListEdit {
  base::json::Array list;
  bool changed = false;  // upsert: something was added or repaired; remove: something was dropped
};

// Groups ({"matcher", "hooks": [...]}) holding {"type": "command", "command": C} entries. The first
// entry of this program is kept or repaired in place, later ones are dropped; without one a new group
// is appended (without "matcher" for codex, whose blank matchers are removed once the entry is met).
ListEdit upsertMatcherHook(const base::json::Array& list, std::string_view target, std::string_view event,
                           std::string_view command);
ListEdit removeMatcherHook(const base::json::Array& list, std::string_view target, std::string_view event);
// The command of this program's first entry, or "".
std::string findMatcherHookCommand(const base::json::Array& list, std::string_view target, std::string_view event);

// Entries directly in the list; with_type also keeps "type" = "command" (flat style, not Cursor).
ListEdit upsertFlatHook(const base::json::Array& list, std::string_view target, std::string_view event,
                        std::string_view command, bool with_type);
ListEdit removeFlatHook(const base::json::Array& list, std::string_view target, std::string_view event);
std::string findFlatHookCommand(const base::json::Array& list, std::string_view target, std::string_view event);

// Cursor's top-level "version": a number of at least 1.
bool hasValidCursorVersion(const base::json::Object& config);
// Sets "version" to 1 unless it is valid; true when it did.
bool ensureCursorVersion(base::json::Object& config);

// The object under key (a new empty one when missing or null), or "expected %q to be a JSON object".
base::Result<base::json::Object> ensureObjectField(const base::json::Object& object, std::string_view key);
// The list under key (empty when missing or null), or "expected JSON array".
base::Result<base::json::Array> getSliceField(const base::json::Object& object, std::string_view key);

// The paths (holding a separator; bare program names are never reported) whose status cannot be read.
std::vector<std::string> missingBinaryPaths(const std::vector<std::string>& paths);

}  // namespace tavoro::installer
