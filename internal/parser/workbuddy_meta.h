// What WorkBuddy and its CodeBuddy variant keep about workspaces, spaces and sessions below their
// configuration roots: display names in a JSON file and spaces and sessions in a SQLite database.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/event.h"
#include "internal/project/project.h"

namespace tavoro::parser {

struct WorkBuddySpace {
  std::string ID;
  std::string Name;
  std::string FolderPath;  // cleaned

  bool operator==(const WorkBuddySpace&) const = default;
};

struct WorkBuddySessionMeta {
  std::string SessionID;
  std::string CWD;  // cleaned
  std::string Title;
  std::string Model;
  bool IsPlayground = false;
  std::string SpaceID;

  bool operator==(const WorkBuddySessionMeta&) const = default;
};

struct WorkBuddyMetadata {
  std::map<std::string, std::string, std::less<>> DisplayNamesByPath;  // by cleaned workspace path
  std::map<std::string, WorkBuddySpace, std::less<>> SpacesByID;
  std::map<std::string, WorkBuddySpace, std::less<>> SpacesByPath;  // by cleaned folder path
  std::map<std::string, WorkBuddySessionMeta, std::less<>> Sessions;
  // Shared detections of a scan (not owned); nullptr: detect afresh.
  project::Cache* ProjectCache = nullptr;
};

// The display-name files only; an earlier root wins.
WorkBuddyMetadata LoadWorkBuddyDisplayNames(std::string_view home, const std::vector<std::string>& override_dirs);

// Display names, spaces and sessions; for spaces and sessions a later root wins.
WorkBuddyMetadata LoadWorkBuddyMetadata(std::string_view home, const std::vector<std::string>& override_dirs);

// The event project of a session (any argument may be empty) and the session's record, whose title
// falls back to `fallback_title`. Playground sessions and sessions that detection cannot place are
// temporary sessions named after their title. `md` may be null.
std::pair<model::Project, WorkBuddySessionMeta> ResolveProject(const WorkBuddyMetadata* md,
                                                               std::string_view session_id,
                                                               std::string_view working_dir,
                                                               std::string_view fallback_title);

// A scratch folder named by a timestamp ("2026-01-02-03-04-05") directly inside a folder called
// WorkBuddy, WorkBuddy AI, workbuddy-ai or CodeBuddy (any letter case).
bool isWorkBuddyPlaygroundDir(std::string_view path);

// Override directories first, then "<home>/.workbuddy-ai", ".workbuddy" and ".codebuddy"; blanks and
// duplicates (ignoring case) dropped.
std::vector<std::string> workBuddyConfigRoots(std::string_view home, const std::vector<std::string>& override_dirs);

}  // namespace tavoro::parser
