#include "internal/installer/target.h"

#include "internal/base/path.h"

namespace tavoro::installer {

const std::vector<targetSpec>& targetTable() {
  static const std::vector<targetSpec> kTable = {
      {"claude-code", {".claude", "settings.json"}, EntryStyle::matcherStyle, "hooks", {"UserPromptSubmit", "Stop"}},
      {"codex", {".codex", "hooks.json"}, EntryStyle::matcherStyle, "hooks", {"UserPromptSubmit", "Stop"}},
      {"antigravity", {".gemini", "config", "hooks.json"}, EntryStyle::flatStyle, "corvane", {"PreInvocation", "Stop"}},
      {"workbuddy",
       {".workbuddy", "settings.json"},
       EntryStyle::matcherStyle,
       "hooks",
       {"UserPromptSubmit", "Stop", "SessionEnd"}},
      {"cursor",
       {".cursor", "hooks.json"},
       EntryStyle::cursorStyle,
       "hooks",
       {"beforeSubmitPrompt", "afterAgentResponse", "stop"}},
  };
  return kTable;
}

std::vector<Target> AllTargets() {
  std::vector<Target> targets;
  for (const targetSpec& spec : targetTable()) targets.push_back(spec.Name);
  return targets;
}

const targetSpec* findSpec(std::string_view target) {
  for (const targetSpec& spec : targetTable()) {
    if (spec.Name == target) return &spec;
  }
  return nullptr;
}

std::string configPathFor(std::string_view user_home, const targetSpec& spec) {
  std::string path(user_home);
  for (const std::string& element : spec.ConfigRelPath) {
    path = path.empty() ? element : base::Join({path, element});
  }
  return path;
}

}  // namespace tavoro::installer
