#include "internal/installer/hook_entries.h"

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/installer/hook_command_line.h"

namespace tavoro::installer {

namespace json = base::json;

namespace {

constexpr std::string_view kCommandType = "command";

// This program's entry: an object whose string "command" is a hook command for target and event.
bool isOwnEntry(const json::Value& entry, std::string_view target, std::string_view event) {
  const std::string* command = entry.GetString("command");
  return command != nullptr && isTavoroCommand(*command, target, event);
}

bool hasCommandType(const json::Value& entry) {
  const std::string* type = entry.GetString("type");
  return type != nullptr && *type == kCommandType;
}

json::Value repairedEntry(const json::Value& entry, std::string_view command, bool with_type) {
  json::Value copy = entry;
  if (with_type) copy.AsObject().Set("type", json::Value(kCommandType));
  copy.AsObject().Set("command", json::Value(command));
  return copy;
}

json::Value newEntry(std::string_view command, bool with_type) {
  json::Object entry;
  if (with_type) entry.Set("type", json::Value(kCommandType));
  entry.Set("command", json::Value(command));
  return json::Value(std::move(entry));
}

// The group's "hooks" list, or nullptr when the element is not such a group.
const json::Array* groupEntries(const json::Value& element) {
  const json::Value* hooks = element.Get("hooks");
  return hooks != nullptr && hooks->IsArray() ? &hooks->AsArray() : nullptr;
}

bool hasBlankMatcher(const json::Value& group) {
  const std::string* matcher = group.GetString("matcher");
  return matcher != nullptr && base::TrimSpace(*matcher).empty();
}

json::Value groupWithEntries(const json::Value& group, json::Array entries) {
  json::Value copy = group;
  copy.AsObject().Set("hooks", json::Value(std::move(entries)));
  return copy;
}

}  // namespace

ListEdit upsertMatcherHook(const json::Array& list, std::string_view target, std::string_view event,
                           std::string_view command) {
  const bool codex = target == "codex";
  ListEdit edit;
  bool found = false;
  for (const json::Value& element : list) {
    const json::Array* entries = groupEntries(element);
    if (entries == nullptr) {
      edit.list.push_back(element);
      continue;
    }
    json::Array kept;
    bool replaced = false;
    bool dropped = false;
    for (const json::Value& entry : *entries) {
      if (!isOwnEntry(entry, target, event)) {
        kept.push_back(entry);
      } else if (found) {
        dropped = true;
      } else {
        found = true;
        const std::string* current = entry.GetString("command");
        if (*current != command || !hasCommandType(entry)) {
          kept.push_back(repairedEntry(entry, command, true));
          replaced = true;
        } else {
          kept.push_back(entry);
        }
      }
    }
    if (replaced || dropped) edit.changed = true;
    if (dropped && kept.empty()) continue;
    if (replaced || dropped) {
      json::Value copy = groupWithEntries(element, std::move(kept));
      if (codex && hasBlankMatcher(copy)) copy.AsObject().Erase("matcher");
      edit.list.push_back(std::move(copy));
    } else if (codex && found && hasBlankMatcher(element)) {
      json::Value copy = element;
      copy.AsObject().Erase("matcher");
      edit.list.push_back(std::move(copy));
      edit.changed = true;
    } else {
      edit.list.push_back(element);
    }
  }
  if (!found) {
    json::Object group;
    group.Set("hooks", json::Value(json::Array{newEntry(command, true)}));
    if (!codex) group.Set("matcher", json::Value(""));
    edit.list.push_back(json::Value(std::move(group)));
    edit.changed = true;
  }
  return edit;
}

ListEdit removeMatcherHook(const json::Array& list, std::string_view target, std::string_view event) {
  ListEdit edit;
  for (const json::Value& element : list) {
    const json::Array* entries = groupEntries(element);
    if (entries == nullptr) {
      edit.list.push_back(element);
      continue;
    }
    json::Array kept;
    for (const json::Value& entry : *entries) {
      if (!isOwnEntry(entry, target, event)) kept.push_back(entry);
    }
    if (kept.size() == entries->size()) {
      edit.list.push_back(element);
      continue;
    }
    edit.changed = true;
    if (!kept.empty()) edit.list.push_back(groupWithEntries(element, std::move(kept)));
  }
  return edit;
}

std::string findMatcherHookCommand(const json::Array& list, std::string_view target, std::string_view event) {
  for (const json::Value& element : list) {
    const json::Array* entries = groupEntries(element);
    if (entries == nullptr) continue;
    for (const json::Value& entry : *entries) {
      if (isOwnEntry(entry, target, event)) return *entry.GetString("command");
    }
  }
  return "";
}

ListEdit upsertFlatHook(const json::Array& list, std::string_view target, std::string_view event,
                        std::string_view command, bool with_type) {
  ListEdit edit;
  bool found = false;
  for (const json::Value& entry : list) {
    if (!isOwnEntry(entry, target, event)) {
      edit.list.push_back(entry);
    } else if (found) {
      edit.changed = true;
    } else {
      found = true;
      if (*entry.GetString("command") != command || (with_type && !hasCommandType(entry))) {
        edit.list.push_back(repairedEntry(entry, command, with_type));
        edit.changed = true;
      } else {
        edit.list.push_back(entry);
      }
    }
  }
  if (!found) {
    edit.list.push_back(newEntry(command, with_type));
    edit.changed = true;
  }
  return edit;
}

ListEdit removeFlatHook(const json::Array& list, std::string_view target, std::string_view event) {
  ListEdit edit;
  for (const json::Value& entry : list) {
    if (isOwnEntry(entry, target, event)) {
      edit.changed = true;
    } else {
      edit.list.push_back(entry);
    }
  }
  return edit;
}

std::string findFlatHookCommand(const json::Array& list, std::string_view target, std::string_view event) {
  for (const json::Value& entry : list) {
    if (isOwnEntry(entry, target, event)) return *entry.GetString("command");
  }
  return "";
}

bool hasValidCursorVersion(const json::Object& config) {
  const json::Value* version = config.Find("version");
  if (version == nullptr || !version->IsNumber()) return false;
  if (auto exact = version->Int64()) return *exact > 0;
  auto approx = version->Double();
  return approx.has_value() && *approx >= 1.0;
}

bool ensureCursorVersion(json::Object& config) {
  if (hasValidCursorVersion(config)) return false;
  config.Set("version", json::Value(1));
  return true;
}

base::Result<json::Object> ensureObjectField(const json::Object& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  if (value == nullptr || value->IsNull()) return json::Object{};
  if (!value->IsObject()) return base::Fail(base::Errorf("expected {} to be a JSON object", base::Quote(key)));
  return value->AsObject();
}

base::Result<json::Array> getSliceField(const json::Object& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  if (value == nullptr || value->IsNull()) return json::Array{};
  if (!value->IsArray()) return base::Fail(base::Error("expected JSON array"));
  return value->AsArray();
}

std::vector<std::string> missingBinaryPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (path.empty() || path.find_first_of("/\\") == std::string::npos) continue;
    if (!base::Stat(path)) missing.push_back(path);
  }
  return missing;
}

}  // namespace tavoro::installer
