/*
 * Collects what Codex's own files say about projects, thread assignments and thread titles, and
 * answers which thread is another's parent or root. LoadCodexProjects orders the configuration
 * directories, notes the newest database paths and reads the global state file and the session
 * index into a CodexMetadata. LoadCodexMetadata does the same and then loads the state database as
 * well. Unreadable or malformed files leave their tables unfilled instead of raising an error. The
 * parent and root lookups work on Threads and ParentByChild, which the JSON readers here do not
 * fill, so before the database is loaded they may find nothing.
 */
#include "internal/parser/codex_meta.h"

#include <cstdint>
#include <optional>
#include <set>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/delta.h"
#include "internal/parser/extract.h"
#include "internal/parser/helpers.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

constexpr std::string_view kGlobalStateFile = ".codex-global-state.json";
constexpr std::string_view kSessionIndexFile = "session_index.jsonl";

// The extra directories in order, then the home's ".codex"; trimmed, cleaned, and without a later
// entry that differs from an earlier one only in letter case.
std::vector<std::string> codexConfigDirs(const std::string& home, const std::vector<std::string>& extra_dirs) {
  // The extra directories go in ahead of the home because the later searches settle for the first
  // directory that has what they need.
  std::vector<std::string> candidates(extra_dirs.begin(), extra_dirs.end());
  if (!home.empty()) candidates.push_back(base::Join({home, ".codex"}));
  std::vector<std::string> dirs;
  std::set<std::string, std::less<>> seen;
  for (const std::string& candidate : candidates) {
    std::string_view trimmed = base::TrimSpace(candidate);
    // An unset override arrives as an empty string and is dropped here, so it cannot become a
    // search directory.
    if (trimmed.empty()) continue;
    std::string dir = base::Clean(trimmed);
    if (!seen.insert(base::ToLower(dir)).second) continue;
    dirs.push_back(std::move(dir));
  }
  return dirs;
}

// Text members read strictly: a member of another kind fails the decode; missing or null reads "".
bool textMember(const json::Value* value, std::string& out) {
  // Cleared before the checks, so a caller that reuses the string does not keep an older value for
  // a missing member.
  out.clear();
  if (value == nullptr || value->IsNull()) return true;
  if (!value->IsString()) return false;
  out = value->AsString();
  return true;
}

// A null element becomes "", and one of another kind fails the list. On failure the output may
// already hold the elements before it, so it must be discarded.
bool textList(const json::Value* value, std::vector<std::string>& out) {
  out.clear();
  if (value == nullptr || value->IsNull()) return true;
  if (!value->IsArray()) return false;
  for (const json::Value& element : value->AsArray()) {
    std::string text;
    if (!textMember(&element, text)) return false;
    out.push_back(std::move(text));
  }
  return true;
}

// An object member, or none for missing and null; false for another kind.
bool objectMember(const json::Value* value, const json::Object*& out) {
  // True does not mean there is an object: callers must still test the pointer for null.
  out = nullptr;
  if (value == nullptr || value->IsNull()) return true;
  if (!value->IsObject()) return false;
  out = &value->AsObject();
  return true;
}

// The three members of the global state file that name projects and thread assignments, decoded
// together: a member of the wrong shape makes the whole file count as undecodable.
struct GlobalState {
  std::vector<CodexProject> projects;
  // Thread id and project id, both trimmed and not empty, in file order.
  std::vector<std::pair<std::string, std::string>> assignments;
  std::vector<std::string> projectless;
};

// Separates two kinds of bad entry: a member of the wrong type rejects the whole file, while a
// project left without an id or a name is skipped and the rest are kept.
bool decodeLocalProjects(const json::Value* member, GlobalState& out) {
  const json::Object* projects = nullptr;
  if (!objectMember(member, projects)) return false;
  if (projects == nullptr) return true;
  for (const auto& [key, value] : projects->members) {
    const json::Object* entry = nullptr;
    if (!objectMember(&value, entry)) return false;
    std::string id, name;
    std::vector<std::string> roots;
    if (entry != nullptr && (!textMember(entry->Find("id"), id) || !textMember(entry->Find("name"), name) ||
                             !textList(entry->Find("rootPaths"), roots))) {
      return false;
    }
    CodexProject project;
    // The id member wins over the key: "k1" with id "proj-1" becomes proj-1, and without an id it
    // becomes k1.
    project.ID = std::string(base::TrimSpace(id));
    if (project.ID.empty()) project.ID = std::string(base::TrimSpace(key));
    project.Name = std::string(base::TrimSpace(name));
    if (project.ID.empty() || project.Name.empty()) continue;
    for (const std::string& root : roots) {
      std::string_view trimmed = base::TrimSpace(root);
      if (trimmed.empty()) continue;
      std::string cleaned = base::Clean(trimmed);
      bool listed = false;
      // Compared after cleaning, so two spellings that clean to the same path are stored once, at
      // the position of the first.
      for (const std::string& existing : project.RootPaths) listed = listed || existing == cleaned;
      if (!listed) project.RootPaths.push_back(std::move(cleaned));
    }
    out.projects.push_back(std::move(project));
  }
  return true;
}

// The kind is checked for being text but does not decide which assignments are kept; an entry with
// a blank thread or project id is skipped.
bool decodeAssignments(const json::Value* member, GlobalState& out) {
  const json::Object* assignments = nullptr;
  if (!objectMember(member, assignments)) return false;
  if (assignments == nullptr) return true;
  for (const auto& [key, value] : assignments->members) {
    const json::Object* entry = nullptr;
    std::string kind, project_id;
    if (!objectMember(&value, entry)) return false;
    if (entry != nullptr &&
        (!textMember(entry->Find("projectKind"), kind) || !textMember(entry->Find("projectId"), project_id))) {
      return false;
    }
    // Both views point into strings that live until the end of this iteration; the pair copies
    // them.
    std::string_view thread = base::TrimSpace(key);
    std::string_view id = base::TrimSpace(project_id);
    if (!thread.empty() && !id.empty()) out.assignments.emplace_back(thread, id);
  }
  return true;
}

// Decodes into a local GlobalState and touches the index once all three members have passed, so a
// malformed file cannot leave it half filled.
void readGlobalState(const std::string& path, CodexMetadata& index) {
  auto info = base::Stat(path);
  // Reading something like a named pipe could block the hook, so anything but a regular file is
  // passed over.
  if (!info || !info->is_regular) return;
  auto data = base::ReadFile(path);
  if (!data) return;
  auto value = json::Parse(*data, {.allow_bom = true});
  if (!value || !value->IsObject()) return;
  const json::Object& root = value->AsObject();

  GlobalState state;
  std::vector<std::string> projectless;
  if (!decodeLocalProjects(root.Find("local-projects"), state) ||
      !decodeAssignments(root.Find("thread-project-assignments"), state) ||
      !textList(root.Find("projectless-thread-ids"), projectless)) {
    return;
  }
  for (CodexProject& project : state.projects) {
    // When two projects list the same folder, the first in the file keeps it; for a repeated
    // project id, the last one wins. The copies by path must be made before the project is moved
    // below.
    for (const std::string& root_path : project.RootPaths) index.ProjectsByPath.try_emplace(root_path, project);
    // Taken out first because the project is moved in the very call that uses its id as the key.
    std::string id = project.ID;
    index.ProjectsByID.insert_or_assign(std::move(id), std::move(project));
  }
  for (auto& [thread, project_id] : state.assignments) {
    index.ThreadProjectIDs.insert_or_assign(std::move(thread), std::move(project_id));
  }
  for (const std::string& id : projectless) {
    std::string_view trimmed = base::TrimSpace(id);
    if (!trimmed.empty()) index.ProjectlessIDs.insert_or_assign(std::string(trimmed), true);
  }
}

// The decimal version between prefix and ".sqlite", or nothing for any other name.
std::optional<uint64_t> sqliteVersion(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".sqlite";
  // Demands at least one character between prefix and suffix, so "state_.sqlite" is refused and
  // the substring length below cannot wrap around.
  if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  uint64_t version = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before version * 10 + 9 could exceed the 64-bit range, so an overlong number is
    // refused and does not wrap to a small version.
    if (version > (UINT64_MAX - 9) / 10) return std::nullopt;
    version = version * 10 + static_cast<uint64_t>(c - '0');
  }
  return version;
}

// Compares versions as numbers, so "state_10.sqlite" beats "state_9.sqlite", which text order
// would rank the other way round.
std::string newestVersioned(const std::string& dir, const std::vector<base::DirEntry>& entries,
                            std::string_view prefix) {
  const base::DirEntry* best = nullptr;
  uint64_t best_version = 0;
  for (const base::DirEntry& entry : entries) {
    if (entry.is_dir) continue;
    auto version = sqliteVersion(entry.name, prefix);
    if (!version) continue;
    // The null check lets version 0 be chosen. On a tie, such as "state_5.sqlite" and
    // "state_05.sqlite", the entry listed first stays.
    if (best == nullptr || *version > best_version) {
      best = &entry;
      best_version = *version;
    }
  }
  return best == nullptr ? "" : base::Join({dir, best->name});
}

}  // namespace

// A given home wins over the system's; the result is "" when neither is known, and callers must
// allow for that.
std::string resolveUserHome(std::string_view user_home) {
  std::string_view trimmed = base::TrimSpace(user_home);
  if (!trimmed.empty()) return std::string(trimmed);
  auto home = base::UserHomeDir();
  if (!home) return "";
  return std::string(base::TrimSpace(*home));
}

// Gives "" both for a directory that cannot be listed and for one without a matching file.
std::string findLatestVersionedSQLite(const std::string& dir, std::string_view prefix) {
  auto entries = base::ListDir(dir);
  if (!entries) return "";
  return newestVersioned(dir, *entries, prefix);
}

// Reads the file from its start on each call. A later line for the same thread replaces the
// earlier title, a line with a blank name leaves the earlier one in place, and a malformed line is
// skipped by itself.
void loadCodexSessionIndex(const std::string& path, CodexMetadata& index) {
  (void)readTranscriptDelta(path, 0, [&index](std::string_view line) {
    auto value = json::Parse(line);
    if (!value || !value->IsObject()) return;
    std::string id, name;
    if (!textMember(value->Get("id"), id) || !textMember(value->Get("thread_name"), name)) return;
    std::string_view trimmed_id = base::TrimSpace(id);
    std::string collapsed = collapseWhitespace(name);
    if (trimmed_id.empty() || collapsed.empty()) return;
    index.SessionIndexNames.insert_or_assign(std::string(trimmed_id), std::move(collapsed));
  });
}

// Records where the databases are without opening them, which keeps the call cheap enough for a
// hook that may not need them.
CodexMetadata LoadCodexProjects(std::string_view user_home, const std::vector<std::string>& extra_dirs) {
  CodexMetadata index;
  index.UserHome = resolveUserHome(user_home);
  const std::vector<std::string> dirs = codexConfigDirs(index.UserHome, extra_dirs);
  if (dirs.empty()) return index;

  for (const std::string& dir : dirs) {
    // The two databases are chosen separately and may come from different directories. Versions
    // compete within one directory: state_5 in an earlier one is taken over state_9 in a later
    // one.
    if (!index.StateDBPath.empty() && !index.HistoryDBPath.empty()) break;
    auto entries = base::ListDir(dir);
    if (!entries) continue;
    if (index.StateDBPath.empty()) index.StateDBPath = newestVersioned(dir, *entries, "state_");
    if (index.HistoryDBPath.empty()) index.HistoryDBPath = newestVersioned(dir, *entries, "thread_history_");
  }

  // The global state and the session index are read from the same directory: the first that has a
  // global state file, or the first of all when none has. An index in another directory is not
  // consulted.
  std::string data_dir = dirs.front();
  for (const std::string& dir : dirs) {
    if (base::Exists(base::Join({dir, kGlobalStateFile}))) {
      data_dir = dir;
      break;
    }
  }
  readGlobalState(base::Join({data_dir, kGlobalStateFile}), index);
  loadCodexSessionIndex(base::Join({data_dir, kSessionIndexFile}), index);
  return index;
}

// For callers that want the database tables at once; parseCodex loads them separately, and just
// for threads that may have a parent.
CodexMetadata LoadCodexMetadata(std::string_view user_home, const std::vector<std::string>& extra_dirs) {
  CodexMetadata index = LoadCodexProjects(user_home, extra_dirs);
  loadCodexStateDatabase(index);
  return index;
}

// The source may be a plain word and not JSON, so text that does not start with a brace gives ""
// without being parsed.
std::string extractCodexParentFromSource(std::string_view text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (!trimmed.starts_with("{")) return "";
  auto value = json::Parse(trimmed);
  if (!value || !value->IsObject()) return "";
  const json::Object* spawn = MapVal(MapVal(&value->AsObject(), {"subagent"}), {"thread_spawn"});
  return strVal(spawn == nullptr ? nullptr : spawn->Find("parent_thread_id"));
}

// Accepts the source as JSON text or as an object. In an object, the parent inside the spawn
// record wins over one at the top level.
std::string ExtractCodexParentThreadID(const json::Value& source) {
  if (source.IsString()) return extractCodexParentFromSource(source.AsString());
  if (!source.IsObject()) return "";
  const json::Object& obj = source.AsObject();
  const json::Object* spawn = MapVal(MapVal(&obj, {"subagent"}), {"thread_spawn"});
  if (std::string parent = FirstStr(spawn, {"parent_thread_id", "parentThreadId"}); !parent.empty()) return parent;
  return FirstStr(&obj, {"parent_thread_id", "parentThreadId"});
}

// The thread's own record is asked first; a blank parent there falls through to the
// child-to-parent table.
std::string CodexMetadata::parentOf(std::string_view thread_id) const {
  if (auto it = Threads.find(thread_id); it != Threads.end()) {
    std::string_view parent = base::TrimSpace(it->second.ParentThreadID);
    if (!parent.empty()) return std::string(parent);
  }
  if (auto it = ParentByChild.find(thread_id); it != ParentByChild.end()) {
    return std::string(base::TrimSpace(it->second));
  }
  return "";
}

// Climbs from parent to parent and returns the last thread reached. A thread without a known
// parent returns itself, which parseCodex reads as "no root found".
std::string CodexMetadata::ResolveRootThreadID(std::string_view thread_id) const {
  std::string current(base::TrimSpace(thread_id));
  if (current.empty()) return current;
  std::set<std::string, std::less<>> visited = {current};
  for (int step = 0; step < kCodexAncestorLimit; ++step) {
    std::string parent = parentOf(current);
    // The visited set ends a cycle: with a under b and b under a, starting at a gives b. The step
    // limit bounds a chain that has no cycle but is very long.
    if (parent.empty() || !visited.insert(parent).second) break;
    current = std::move(parent);
  }
  return current;
}

}  // namespace tavoro::parser
