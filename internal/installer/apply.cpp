#include "internal/installer/apply.h"

#include <algorithm>

#include "internal/base/text.h"
#include "internal/installer/hook_command.h"
#include "internal/installer/hook_entries.h"

namespace tavoro::installer {

namespace json = base::json;

namespace {

base::Error notAnArray(const targetSpec& spec, const std::string& event) {
  return base::Errorf("{}.{}: expected JSON array", spec.HooksKey, event);
}

base::Error notAnObject(const targetSpec& spec) {
  return base::Errorf("expected {} to be a JSON object", base::Quote(spec.HooksKey));
}

// The hook object under HooksKey: nullptr when missing or null, an error when not an object.
base::Result<const json::Object*> existingHookObject(const json::Object& config, const targetSpec& spec) {
  const json::Value* hooks = config.Find(spec.HooksKey);
  if (hooks == nullptr || hooks->IsNull()) return nullptr;
  if (!hooks->IsObject()) return base::Fail(notAnObject(spec));
  return &hooks->AsObject();
}

}  // namespace

base::Result<bool> applyInstall(json::Object& config, const std::string& executable, const targetSpec& spec) {
  bool changed = spec.Style == EntryStyle::cursorStyle && ensureCursorVersion(config);
  auto hooks = ensureObjectField(config, spec.HooksKey);
  if (!hooks) return base::Fail(hooks.error());
  for (const std::string& event : spec.Events) {
    const std::string command = formatHookCommand(executable, spec.Name, event);
    auto list = getSliceField(*hooks, event);
    if (!list) return base::Fail(base::Wrapf(list.error(), "{}.{}", spec.HooksKey, event));
    ListEdit edit;
    switch (spec.Style) {
      case EntryStyle::matcherStyle: edit = upsertMatcherHook(*list, spec.Name, event, command); break;
      case EntryStyle::flatStyle: edit = upsertFlatHook(*list, spec.Name, event, command, true); break;
      case EntryStyle::cursorStyle: edit = upsertFlatHook(*list, spec.Name, event, command, false); break;
    }
    hooks->Set(event, json::Value(std::move(edit.list)));
    changed = changed || edit.changed;
  }
  config.Set(spec.HooksKey, json::Value(std::move(*hooks)));
  return changed;
}

base::Result<bool> applyUninstall(json::Object& config, const targetSpec& spec) {
  auto existing = existingHookObject(config, spec);
  if (!existing) return base::Fail(existing.error());
  if (*existing == nullptr) return false;
  json::Object hooks = **existing;
  bool changed = false;
  for (const std::string& event : spec.Events) {
    const json::Value* value = hooks.Find(event);
    if (value == nullptr || value->IsNull()) continue;
    if (!value->IsArray()) return base::Fail(notAnArray(spec, event));
    ListEdit edit = spec.Style == EntryStyle::matcherStyle ? removeMatcherHook(value->AsArray(), spec.Name, event)
                                                           : removeFlatHook(value->AsArray(), spec.Name, event);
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
    config.Erase(spec.HooksKey);
  } else {
    config.Set(spec.HooksKey, json::Value(std::move(hooks)));
  }
  return true;
}

base::Result<Inspection> inspectTarget(const json::Object& config, const targetSpec& spec) {
  auto existing = existingHookObject(config, spec);
  if (!existing) return base::Fail(existing.error());
  Inspection inspection;
  if (*existing == nullptr) {
    inspection.missing_events = spec.Events;
    return inspection;
  }
  for (const std::string& event : spec.Events) {
    const json::Value* value = (*existing)->Find(event);
    if (value == nullptr || value->IsNull()) {
      inspection.missing_events.push_back(event);
      continue;
    }
    if (!value->IsArray()) return base::Fail(notAnArray(spec, event));
    const std::string command = spec.Style == EntryStyle::matcherStyle
                                    ? findMatcherHookCommand(value->AsArray(), spec.Name, event)
                                    : findFlatHookCommand(value->AsArray(), spec.Name, event);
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
