#include "internal/installer/target.h"

#include "internal/base/path.h"

namespace tavoro::installer {

const std::vector<targetProfile>& targetTable() {
  static const std::vector<targetProfile> kTable = {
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
  for (const targetProfile& profile : targetTable()) targets.push_back(profile.Name);
  return targets;
}

const targetProfile* findProfile(std::string_view target) {
  for (const targetProfile& profile : targetTable()) {
    if (profile.Name == target) return &profile;
  }
  return nullptr;
}

std::string configPathFor(std::string_view user_home, const targetProfile& profile) {
  std::string path(user_home);
  for (const std::string& element : profile.ConfigRelPath) {
    path = path.empty() ? element : base::Join({path, element});
  }
  return path;
}

}  // namespace tavoro::installer
