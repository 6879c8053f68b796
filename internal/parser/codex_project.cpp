// Which project a Codex thread is filed under, the way the user sees it in Codex.
#include <re2/re2.h>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/helpers.h"

namespace tavoro::parser {

namespace {

// Goes before a project's ID to form a key that no folder supplies: ID "multi" gives
// "codex:multi".
constexpr std::string_view kCodexProjectKeyPrefix = "codex:";
constexpr std::string_view kTemporarySessionPrefix = "临时会话 · ";
constexpr size_t kCodexTitleLimit = 80;

// Compiled on first use and shared read-only afterwards.
const RE2& scratchDirPattern() {
  // Meant for a cleaned path. The last group wants a slash or the end of the text after the day,
  // so /Documents/Codex/2026-01-02 and folders below it match, while 2026-01-02x does not.
  static const RE2 re(R"((?i)/documents/codex/\d{4}-\d{2}-\d{2}(?:/|$))");
  return re;
}

// The result points into the map, so it must not be used after that entry is gone; a missing key
// gives nullptr.
template <class T>
const T* lookup(const CodexMap<T>& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string entryOf(const CodexMap<std::string>& map, std::string_view key) {
  const std::string* value = lookup(map, key);
  return value == nullptr ? "" : *value;
}

// An entry that holds false counts the same as no entry.
bool projectlessFlag(const CodexMetadata& index, std::string_view id) {
  const bool* flag = lookup(index.ProjectlessIDs, id);
  return flag != nullptr && *flag;
}

// Tries the record's name, then the session index, then the record's title, passing over blank
// ones. Whitespace is collapsed before the cut, so the limit counts the characters that are shown.
std::string threadTitle(const CodexMetadata& index, std::string_view thread_id, const CodexThreadMeta& record) {
  for (const std::string* candidate :
       {&record.Name, lookup(index.SessionIndexNames, thread_id), &record.Title}) {
    if (candidate == nullptr || base::TrimSpace(*candidate).empty()) continue;
    std::string collapsed = collapseWhitespace(*candidate);
    return std::string(base::CutRunes(collapsed, kCodexTitleLimit));
  }
  return "";
}

std::string temporaryName(std::string_view title) {
  return std::string(kTemporarySessionPrefix) + std::string(title);
}

}  // namespace

// The home folder itself counts as scratch, compared in cleaned form so that "/home/u/" equals
// "/home/u". Without a home only the dated pattern decides.
bool isCodexScratchDir(std::string_view path, std::string_view user_home) {
  std::string_view trimmed = base::TrimSpace(path);
  if (trimmed.empty()) return false;
  const std::string cleaned = base::Clean(trimmed);
  std::string_view home = base::TrimSpace(user_home);
  if (!home.empty() && base::Clean(home) == cleaned) return true;
  return RE2::PartialMatch(cleaned, scratchDirPattern());
}

model::Project CodexMetadata::detectProject(std::string_view path) const {
  if (ProjectCache != nullptr) return ProjectCache->Detect(path);
  return project::Detect(path);
}

// Climbs from the folder to its parents, so the nearest root wins when roots are nested. The climb
// ends where a folder is its own parent, as "/" is. The result points into ProjectsByPath.
const CodexProject* CodexMetadata::MatchProjectByPath(std::string_view path) const {
  if (ProjectsByPath.empty() || base::TrimSpace(path).empty()) return nullptr;
  std::string current = base::Clean(base::TrimSpace(path));
  while (true) {
    if (const CodexProject* project = lookup(ProjectsByPath, current)) return project;
    std::string parent = base::Dir(current);
    if (parent == current) return nullptr;
    current = std::move(parent);
  }
}

std::pair<model::Project, CodexThreadMeta> CodexMetadata::ResolveProject(std::string_view thread_id,
                                                                         std::string_view working_dir) const {
  const bool known = !thread_id.empty();
  CodexThreadMeta record;
  if (known) {
    if (const CodexThreadMeta* found = lookup(Threads, thread_id)) record = *found;
  }
  const std::string title = known ? threadTitle(*this, thread_id, record) : "";
  // A recorded name stays uncut in the record; only a nameless record takes the shortened title.
  if (record.Name.empty()) record.Name = title;

  std::string cwd(base::TrimSpace(working_dir));
  if (cwd.empty()) cwd = record.CWD;
  if (!cwd.empty()) cwd = base::Clean(cwd);

  bool projectless = record.IsProjectless;
  std::string project_id = record.ProjectID;
  if (known) {
    if (projectlessFlag(*this, thread_id)) projectless = true;
    if (project_id.empty()) project_id = entryOf(ThreadProjectIDs, thread_id);
    std::string ancestor = parentOf(thread_id);
    // Ancestors only fill what is still empty, so the nearest one wins, but a single projectless
    // ancestor is enough to set the flag. The step limit also ends the walk when parent links form
    // a loop.
    for (int step = 0; step < kCodexAncestorLimit && !ancestor.empty(); ++step) {
      if (projectlessFlag(*this, ancestor)) projectless = true;
      const CodexThreadMeta* ancestor_record = lookup(Threads, ancestor);
      if (project_id.empty()) project_id = entryOf(ThreadProjectIDs, ancestor);
      if (project_id.empty() && ancestor_record != nullptr) project_id = ancestor_record->ProjectID;
      if (cwd.empty() && ancestor_record != nullptr) cwd = ancestor_record->CWD;
      ancestor = parentOf(ancestor);
    }
  }

  const CodexProject* codex_project = nullptr;
  if (!project_id.empty()) {
    const CodexProject* by_id = lookup(ProjectsByID, project_id);
    // A project without a name has nothing to show, so the folder gets its chance below.
    if (by_id != nullptr && !by_id->Name.empty()) codex_project = by_id;
  }
  // An assigned project outranks the projectless flag, but a mere folder match does not.
  if (codex_project == nullptr && !cwd.empty() && !projectless) codex_project = MatchProjectByPath(cwd);

  if (codex_project != nullptr) {
    if (cwd.empty() && !codex_project->RootPaths.empty()) cwd = codex_project->RootPaths.front();
    model::Project result = detectProject(cwd);
    result.Name = codex_project->Name;
    // Keys detected per folder would split a project with several roots into one entry per root,
    // so such a project is keyed by its ID. A single root keeps its detected key unless that is
    // empty or the general one.
    if (codex_project->RootPaths.size() > 1 || result.Key.empty() || result.Key == project::kGeneralProject) {
      result.Key = std::string(kCodexProjectKeyPrefix) + codex_project->ID;
    }
    if (result.GitRepo.empty()) result.GitRepo = record.GitOriginURL;
    if (result.GitBranch.empty()) result.GitBranch = record.GitBranch;
    return {std::move(result), std::move(record)};
  }

  if (projectless || isCodexScratchDir(cwd, UserHome)) {
    model::Project temporary;
    temporary.Key = std::string(project::kGeneralProject);
    temporary.Name = title.empty() ? std::string(project::kGeneralProject) : temporaryName(title);
    temporary.WorkspacePath = cwd;
    return {std::move(temporary), std::move(record)};
  }
  model::Project detected = detectProject(cwd);
  // Detection found no project of its own here; the key stays general and only the shown name
  // changes.
  if (detected.Key == project::kGeneralProject && !title.empty()) detected.Name = temporaryName(title);
  return {std::move(detected), std::move(record)};
}

}  // namespace tavoro::parser
