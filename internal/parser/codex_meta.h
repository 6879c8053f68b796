// What Codex knows about a user's work outside its rollout files: projects and their root folders,
// thread assignments, thread names, and (from its state database) every thread with its working
// directory, title, model and parent. One in-memory index, read-only once loaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/model/event.h"
#include "internal/project/project.h"

namespace tavoro::parser {

// Threads deeper than this below their root are filed under the thread this many levels up.
inline constexpr int kCodexAncestorLimit = 8;

struct CodexProject {
  std::string ID;
  std::string Name;
  std::vector<std::string> RootPaths;  // cleaned, no duplicates, in the order found

  bool operator==(const CodexProject&) const = default;
};

// One row of the state database's threads table.
struct CodexThreadMeta {
  std::string ID;
  std::string RolloutPath;
  std::string CWD;  // cleaned lexically
  std::string Name;
  std::string Title;
  std::string FirstUserMessage;
  std::string Model;
  std::string GitOriginURL;
  std::string GitBranch;
  std::string Source;
  std::string ThreadSource;
  std::string ProjectID;
  std::string ParentThreadID;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;  // Unix seconds
  int64_t TokensUsed = 0;
  bool Archived = false;
  bool IsProjectless = false;

  bool operator==(const CodexThreadMeta&) const = default;
};

template <class T>
using CodexMap = std::map<std::string, T, std::less<>>;

struct CodexMetadata {
  std::string UserHome;
  std::string StateDBPath;    // newest state_<n>.sqlite, or ""
  std::string HistoryDBPath;  // newest thread_history_<n>.sqlite, or ""
  CodexMap<CodexProject> ProjectsByID;
  CodexMap<CodexProject> ProjectsByPath;  // under each cleaned root path
  CodexMap<std::string> ThreadProjectIDs;
  CodexMap<bool> ProjectlessIDs;
  CodexMap<std::string> SessionIndexNames;
  CodexMap<CodexThreadMeta> Threads;
  CodexMap<std::string> ParentByChild;
  // Detection through a shared cache; the loaders leave it unset (then every call detects afresh).
  project::Cache* ProjectCache = nullptr;

  // An empty index stands for "no index": nothing Codex-specific is found.

  // The root of the thread's tree: parent links followed at most kCodexAncestorLimit steps, stopping
  // before a thread already visited. A thread without a parent is its own root.
  std::string ResolveRootThreadID(std::string_view thread_id) const;

  // The thread's project as Codex files it (its own or an ancestor's assignment, else the Codex
  // project whose root holds the folder, else plain detection; projectless and scratch threads are
  // temporary sessions) and its record, whose empty Name is filled with the thread's title.
  std::pair<model::Project, CodexThreadMeta> ResolveProject(std::string_view thread_id,
                                                            std::string_view working_dir) const;

  // The project whose root is the path or its nearest ancestor folder, or nullptr.
  const CodexProject* MatchProjectByPath(std::string_view path) const;

  // Detection through ProjectCache when it is set.
  model::Project detectProject(std::string_view path) const;

  // The thread record's parent, else its spawn-edge parent (both trimmed), or "".
  std::string parentOf(std::string_view thread_id) const;
};

// Codex's files only (global state file and session index); starts no process. An empty home means
// the process user's home. Never fails: whatever cannot be read is missing from the index.
CodexMetadata LoadCodexProjects(std::string_view user_home, const std::vector<std::string>& extra_dirs);

// The files and the newest state database (through sqlite3, read-only), with parent, project,
// working directory and projectless flags inherited down each thread's ancestors.
CodexMetadata LoadCodexMetadata(std::string_view user_home, const std::vector<std::string>& extra_dirs);

// Adds the state database to an index that LoadCodexProjects made, so a caller that already holds
// the file index does not read the files twice.
void loadCodexStateDatabase(CodexMetadata& index);

// Whether the state database may name a parent of the thread (a spawn edge, an attached parent or a
// spawn source), asked for that one thread; true also when the database cannot be asked. A hook for a
// thread without a parent then needs no full load of the threads table.
bool codexThreadMayHaveParent(const CodexMetadata& index, std::string_view thread_id);

// The parent thread named by a "source" member of Codex: a sub-agent spawn object, an object with a
// top-level parent id, or JSON text of a spawn. "" when none.
std::string ExtractCodexParentThreadID(const base::json::Value& source);
std::string extractCodexParentFromSource(std::string_view text);

// The override trimmed, else the process user's home, else "".
std::string resolveUserHome(std::string_view user_home);

// The directory's "<prefix><n>.sqlite" with the greatest decimal n (the first in name order among
// equals), or "".
std::string findLatestVersionedSQLite(const std::string& dir, std::string_view prefix);

// Fills SessionIndexNames from session_index.jsonl; a later line for the same id wins.
void loadCodexSessionIndex(const std::string& path, CodexMetadata& index);

// A thread started in the home folder itself or in Codex's dated scratch folders
// (".../Documents/Codex/YYYY-MM-DD").
bool isCodexScratchDir(std::string_view path, std::string_view user_home);

}  // namespace tavoro::parser
