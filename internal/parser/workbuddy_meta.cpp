#include "internal/parser/workbuddy_meta.h"

#include <optional>
#include <set>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/antigravity_sqlite.h"
#include "internal/parser/extract.h"
#include "internal/parser/helpers.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

constexpr std::string_view kTemporarySession = "临时会话";
constexpr std::string_view kTemporarySessionPrefix = "临时会话 · ";

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string cleanedIfAny(std::string_view path) {
  std::string_view t = base::TrimSpace(path);
  return t.empty() ? std::string() : base::Clean(t);
}

void loadDisplayNames(WorkBuddyMetadata& md, const std::vector<std::string>& roots) {
  for (const std::string& root : roots) {
    auto data = base::ReadFile(base::Join({root, "workspace-display-names.json"}));
    if (!data) continue;
    auto doc = json::Parse(StripBOM(*data));
    if (!doc || !doc->IsObject()) continue;
    const json::Object* workspaces = MapVal(&doc->AsObject(), {"workspaces"});
    if (workspaces == nullptr) continue;
    for (const auto& [key, entry] : workspaces->members) {
      if (!entry.IsObject()) continue;
      std::string path = FirstStr(&entry.AsObject(), {"path"});
      if (path.empty()) path = trimmed(key);
      std::string name = FirstStr(&entry.AsObject(), {"displayName"});
      // An earlier root keeps its name.
      if (!path.empty() && !name.empty()) md.DisplayNamesByPath.try_emplace(base::Clean(path), std::move(name));
    }
  }
}

const SQLiteTable& spacesTable() {
  static const SQLiteTable table{
      .json_query = "SELECT ifnull(id,'') AS id, ifnull(name,'') AS name, ifnull(primary_folder_path,'') AS "
                    "primary_folder_path, ifnull(create_folder_path,'') AS create_folder_path FROM spaces",
      .tab_query = "SELECT " + tabSafeColumn("id") + ", " + tabSafeColumn("name") + ", " +
                   tabSafeColumn("primary_folder_path") + ", " + tabSafeColumn("create_folder_path") + " FROM spaces",
      .columns = {{"id"}, {"name"}, {"primary_folder_path"}, {"create_folder_path"}},
  };
  return table;
}

const SQLiteTable& sessionsTable() {
  static const SQLiteTable table{
      .json_query = "SELECT ifnull(id,'') AS id, ifnull(cwd,'') AS cwd, ifnull(title,'') AS title, "
                    "ifnull(custom_title,'') AS custom_title, ifnull(model,'') AS model, ifnull(is_playground,0) "
                    "AS is_playground, ifnull(space_id,'') AS space_id FROM sessions",
      .tab_query = "SELECT " + tabSafeColumn("id") + ", " + tabSafeColumn("cwd") + ", " + tabSafeColumn("title") +
                   ", " + tabSafeColumn("custom_title") + ", " + tabSafeColumn("model") +
                   ", ifnull(is_playground,0), " + tabSafeColumn("space_id") + " FROM sessions",
      .columns = {{"id"},
                  {"cwd"},
                  {"title"},
                  {"custom_title"},
                  {"model"},
                  {"is_playground", ColumnKind::kFlag},
                  {"space_id"}},
  };
  return table;
}

void mergeWorkBuddySpace(WorkBuddyMetadata& md, const TableRow& row) {
  WorkBuddySpace space;
  space.ID = trimmed(row.text(0));
  space.Name = trimmed(row.text(1));
  space.FolderPath = cleanedIfAny(row.text(2));
  if (space.FolderPath.empty()) space.FolderPath = cleanedIfAny(row.text(3));
  if (space.ID.empty() && space.FolderPath.empty()) return;
  // A later row and a later root win.
  if (!space.ID.empty()) md.SpacesByID.insert_or_assign(space.ID, space);
  if (!space.FolderPath.empty()) md.SpacesByPath.insert_or_assign(space.FolderPath, space);
}

void mergeWorkBuddySession(WorkBuddyMetadata& md, const TableRow& row) {
  WorkBuddySessionMeta session;
  session.SessionID = trimmed(row.text(0));
  if (session.SessionID.empty()) return;
  session.Title = collapseWhitespace(row.text(3));
  if (session.Title.empty()) session.Title = collapseWhitespace(row.text(2));
  session.CWD = cleanedIfAny(row.text(1));
  session.Model = trimmed(row.text(4));
  session.IsPlayground = row.flag(5);
  session.SpaceID = trimmed(row.text(6));
  md.Sessions.insert_or_assign(session.SessionID, std::move(session));
}

bool isTimestampName(std::string_view name) {
  if (name.size() != 19) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash_position = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (dash_position ? name[i] != '-' : (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

model::Project detectProject(const WorkBuddyMetadata* md, std::string_view path) {
  if (md != nullptr && md->ProjectCache != nullptr) return md->ProjectCache->Detect(path);
  return project::Detect(path);
}

std::string temporarySessionName(std::string_view title) {
  if (title.empty()) return std::string(kTemporarySession);
  return std::string(kTemporarySessionPrefix) + std::string(title);
}

// The last non-empty trimmed name among the sources, in rising precedence.
std::string workspaceName(const WorkBuddyMetadata& md, const WorkBuddySessionMeta& session, const std::string& path) {
  std::string name;
  if (auto it = md.SpacesByID.find(session.SpaceID); it != md.SpacesByID.end()) {
    if (std::string_view n = base::TrimSpace(it->second.Name); !n.empty()) name = n;
  }
  if (path.empty()) return name;
  if (auto it = md.SpacesByPath.find(path); it != md.SpacesByPath.end() && !base::TrimSpace(it->second.Name).empty()) {
    return trimmed(it->second.Name);
  }
  if (auto it = md.DisplayNamesByPath.find(path); it != md.DisplayNamesByPath.end()) {
    if (std::string_view n = base::TrimSpace(it->second); !n.empty()) name = n;
  }
  return name;
}

}  // namespace

std::vector<std::string> workBuddyConfigRoots(std::string_view home, const std::vector<std::string>& override_dirs) {
  std::vector<std::string> candidates = override_dirs;
  if (std::string_view h = base::TrimSpace(home); !h.empty()) {
    for (std::string_view dir : {".workbuddy-ai", ".workbuddy", ".codebuddy"}) {
      candidates.push_back(base::Join({h, dir}));
    }
  }
  std::vector<std::string> roots;
  std::set<std::string, std::less<>> seen;
  for (const std::string& candidate : candidates) {
    std::string root = cleanedIfAny(candidate);
    if (root.empty() || !seen.insert(base::ToLower(root)).second) continue;
    roots.push_back(std::move(root));
  }
  return roots;
}

bool isWorkBuddyPlaygroundDir(std::string_view path) {
  std::string cleaned = cleanedIfAny(path);
  if (cleaned.empty() || !isTimestampName(base::Base(cleaned))) return false;
  const std::string parent = base::Base(base::Dir(cleaned));
  for (std::string_view name : {"WorkBuddy", "WorkBuddy AI", "workbuddy-ai", "CodeBuddy"}) {
    if (base::EqualFold(parent, name)) return true;
  }
  return false;
}

WorkBuddyMetadata LoadWorkBuddyDisplayNames(std::string_view home, const std::vector<std::string>& override_dirs) {
  WorkBuddyMetadata md;
  loadDisplayNames(md, workBuddyConfigRoots(home, override_dirs));
  return md;
}

WorkBuddyMetadata LoadWorkBuddyMetadata(std::string_view home, const std::vector<std::string>& override_dirs) {
  WorkBuddyMetadata md;
  const std::vector<std::string> roots = workBuddyConfigRoots(home, override_dirs);
  loadDisplayNames(md, roots);
  if (roots.empty()) return md;
  auto sqlite = base::LookPath("sqlite3");
  if (!sqlite) return md;
  for (const std::string& root : roots) {
    const std::string db = base::Join({root, "workbuddy.db"});
    if (!base::Exists(db)) continue;
    readSQLiteTable(*sqlite, db, spacesTable(), "", [&md](const TableRow& row) { mergeWorkBuddySpace(md, row); });
    readSQLiteTable(*sqlite, db, sessionsTable(), "", [&md](const TableRow& row) { mergeWorkBuddySession(md, row); });
  }
  return md;
}

std::pair<model::Project, WorkBuddySessionMeta> ResolveProject(const WorkBuddyMetadata* md,
                                                               std::string_view session_id,
                                                               std::string_view working_dir,
                                                               std::string_view fallback_title) {
  WorkBuddySessionMeta session;
  if (md != nullptr && !session_id.empty()) {
    if (auto it = md->Sessions.find(session_id); it != md->Sessions.end()) session = it->second;
  }
  std::string path = trimmed(working_dir);
  if (path.empty()) path = session.CWD;
  if (!path.empty()) path = base::Clean(path);
  session.Title = trimmed(session.Title);
  if (session.Title.empty()) session.Title = collapseWhitespace(fallback_title);

  if (session.IsPlayground || isWorkBuddyPlaygroundDir(path)) {
    model::Project temporary;
    temporary.Key = std::string(project::kGeneralProject);
    temporary.Name = temporarySessionName(session.Title);
    temporary.WorkspacePath = path;
    return {std::move(temporary), std::move(session)};
  }

  model::Project p = detectProject(md, path);
  if (md == nullptr || p.Key == project::kGeneralProject) {
    if (p.Key == project::kGeneralProject && !session.Title.empty()) p.Name = temporarySessionName(session.Title);
  } else if (std::string name = workspaceName(*md, session, path); !name.empty()) {
    p.Name = std::move(name);
  }
  return {std::move(p), std::move(session)};
}

}  // namespace tavoro::parser
