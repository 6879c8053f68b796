#include "internal/installer/apply.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/installer/hook_command_line.h"
#include "internal/installer/hook_entries.h"

namespace tavoro::installer {

namespace json = base::json;

namespace {

base::Error notAnArray(const targetProfile& profile, const std::string& event) {
  return base::Errorf("{}.{}: expected JSON array", profile.HooksKey, event);
}

base::Error notAnObject(const targetProfile& profile) {
  return base::Errorf("expected {} to be a JSON object", base::Quote(profile.HooksKey));
}

// The hook object under HooksKey: nullptr when missing or null, an error when not an object.
base::Result<const json::Object*> existingHookObject(const json::Object& config, const targetProfile& profile) {
  const json::Value* hooks = config.Find(profile.HooksKey);
  if (hooks == nullptr || hooks->IsNull()) return nullptr;
  if (!hooks->IsObject()) return base::Fail(notAnObject(profile));
  return &hooks->AsObject();
}

}  // namespace

base::Result<bool> applyInstall(json::Object& config, const std::string& executable, const targetProfile& profile) {
  bool changed = profile.Style == EntryStyle::cursorStyle && ensureCursorVersion(config);
  auto hooks = ensureObjectField(config, profile.HooksKey);
  if (!hooks) return base::Fail(hooks.error());
  for (const std::string& event : profile.Events) {
    const std::string command = formatHookCommand(executable, profile.Name, event);
    auto list = getSliceField(*hooks, event);
    if (!list) return base::Fail(base::Wrapf(list.error(), "{}.{}", profile.HooksKey, event));
    ListEdit edit;
    switch (profile.Style) {
      case EntryStyle::matcherStyle: edit = upsertMatcherHook(*list, profile.Name, event, command); break;
      case EntryStyle::flatStyle: edit = upsertFlatHook(*list, profile.Name, event, command, true); break;
      case EntryStyle::cursorStyle: edit = upsertFlatHook(*list, profile.Name, event, command, false); break;
    }
    hooks->Set(event, json::Value(std::move(edit.list)));
    changed = changed || edit.changed;
  }
  config.Set(profile.HooksKey, json::Value(std::move(*hooks)));
  return changed;
}

base::Result<bool> applyUninstall(json::Object& config, const targetProfile& profile) {
  auto existing = existingHookObject(config, profile);
  if (!existing) return base::Fail(existing.error());
  if (*existing == nullptr) return false;
  json::Object hooks = **existing;
  bool changed = false;
  for (const std::string& event : profile.Events) {
    const json::Value* value = hooks.Find(event);
    if (value == nullptr || value->IsNull()) continue;
    if (!value->IsArray()) return base::Fail(notAnArray(profile, event));
    ListEdit edit = profile.Style == EntryStyle::matcherStyle ? removeMatcherHook(value->AsArray(), profile.Name, event)
                                                           : removeFlatHook(value->AsArray(), profile.Name, event);
    if (!edit.changed) continue;
    changed = true;
    if (edit.list.empty()) {
      hooks.Erase(event);
    } else {
      hooks.Set(event, json::Value(std::move(edit.list)));
    }
  }
  if (!changed) return false;
  if (hooks.empty()) {
    config.Erase(profile.HooksKey);
  } else {
    config.Set(profile.HooksKey, json::Value(std::move(hooks)));
  }
  return true;
}

base::Result<Inspection> inspectTarget(const json::Object& config, const targetProfile& profile) {
  auto existing = existingHookObject(config, profile);
  if (!existing) return base::Fail(existing.error());
  Inspection inspection;
  if (*existing == nullptr) {
    inspection.missing_events = profile.Events;
    return inspection;
  }
  for (const std::string& event : profile.Events) {
    const json::Value* value = (*existing)->Find(event);
    if (value == nullptr || value->IsNull()) {
      inspection.missing_events.push_back(event);
      continue;
    }
    if (!value->IsArray()) return base::Fail(notAnArray(profile, event));
    const std::string command = profile.Style == EntryStyle::matcherStyle
                                    ? findMatcherHookCommand(value->AsArray(), profile.Name, event)
                                    : findFlatHookCommand(value->AsArray(), profile.Name, event);
    if (command.empty()) {
      inspection.missing_events.push_back(event);
      continue;
    }
    auto parsed = parseTavoroHookCommand(command);
    if (!parsed || parsed->Executable.empty()) continue;
    auto& executables = inspection.executables;
    if (std::find(executables.begin(), executables.end(), parsed->Executable) == executables.end()) {
      executables.push_back(parsed->Executable);
    }
  }
  return inspection;
}

}  // namespace tavoro::installer
