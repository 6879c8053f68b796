// The agents the installer knows: where each keeps its hook configuration, under which key, for
// which events, and in which entry style.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::installer {

// An agent identifier: "claude-code", "codex", "antigravity", "workbuddy" or "cursor".
using Target = std::string;

// How an event's list holds this program's entry.
enum class EntryStyle {
  matcherStyle,  // groups with a "matcher" and a "hooks" list of {"type","command"} entries
  flatStyle,     // {"command","type"} entries directly in the list
  cursorStyle,   // {"command"} entries directly in the list, plus a top-level "version"
};

struct targetProfile {
  Target Name;
  std::vector<std::string> ConfigRelPath;  // below the user home; the last element is the file name
  EntryStyle Style;
  std::string HooksKey;
  std::vector<std::string> Events;  // in the order entries are written and reported
};

// The five targets in table order; everything that visits all agents follows it.
std::vector<Target> AllTargets();
const std::vector<targetProfile>& targetTable();

// Exact, case-sensitive look-up; nullptr when no row has that name.
const targetProfile* findProfile(std::string_view target);

// The default configuration file below the user home (a relative path with an empty home).
std::string configPathFor(std::string_view user_home, const targetProfile& profile);

}  // namespace tavoro::installer
