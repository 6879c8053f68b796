#include "internal/parser/antigravity_meta.h"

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
#include "internal/parser/sqlite.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

constexpr std::string_view kOutsideOfProject = "outside-of-project";
constexpr std::string_view kDefaultCLIProject = "default-cli-project";
constexpr std::string_view kTemporarySessionPrefix = "临时会话 · ";
// Sub-agent chains are followed at most this many links, so a damaged chain cannot loop.
constexpr int kMaxChainLinks = 8;

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

bool isGenericID(std::string_view id) {
  const std::string lower = base::ToLower(base::TrimSpace(id));
  return lower == kDefaultCLIProject || lower == kOutsideOfProject;
}

void fillEmpty(std::string& field, std::string value) {
  if (field.empty() && !value.empty()) field = std::move(value);
}

std::optional<json::Object> readJSONObjectFile(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return std::nullopt;
  auto value = json::Parse(StripBOM(*data));
  if (!value || !value->IsObject()) return std::nullopt;
  return std::move(value->AsObject());
}

bool isDir(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_dir;
}

std::string withoutJSONSuffix(std::string_view name) {
  name.remove_suffix(std::string_view(".json").size());
  return std::string(name);
}

std::vector<std::string> dataDirs(const std::vector<std::string>& roots) {
  std::vector<std::string> dirs;
  for (const std::string& root : roots) {
    for (std::string_view name : {"antigravity", "antigravity-cli", "antigravity-ide"}) {
      dirs.push_back(base::Join({root, name}));
    }
  }
  return dirs;
}

// --- project files ---

AntigravityProject readProject(const json::Object& obj, std::string_view file_name) {
  AntigravityProject p;
  p.ID = FirstStr(&obj, {"id"});
  if (p.ID.empty()) p.ID = withoutJSONSuffix(file_name);
  p.Name = FirstStr(&obj, {"name"});
  const json::Object* resources_holder = MapVal(&obj, {"projectResources"});
  const json::Value* resources = resources_holder ? resources_holder->Find("resources") : nullptr;
  if (resources != nullptr && resources->IsArray()) {
    for (const json::Value& resource : resources->AsArray()) {
      if (!resource.IsObject()) continue;
      AddUnique(p.WorkspacePaths, DecodeFileURI(strVal(resource.Get("folderUri"))));
      const json::Object* git = MapVal(&resource.AsObject(), {"gitFolder"});
      AddUnique(p.WorkspacePaths, DecodeFileURI(FirstStr(git, {"folderUri"})));
    }
  }
  p.IsSidecar = !FirstStr(MapVal(&obj, {"sidecar"}), {"sidecarId"}).empty();
  return p;
}

void loadProjects(AntigravityMetadata& md, const std::vector<std::string>& roots) {
  std::string dir;
  for (const std::string& root : roots) {
    if (std::string candidate = base::Join({root, "config", "projects"}); isDir(candidate)) {
      dir = std::move(candidate);
      break;
    }
  }
  if (dir.empty()) return;
  auto entries = base::ListDir(dir);  // sorted by name
  if (!entries) return;
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    auto obj = readJSONObjectFile(base::Join({dir, entry.name}));
    if (!obj) continue;
    AntigravityProject p = readProject(*obj, entry.name);
    if (!p.IsSidecar && !isGenericAntigravityProject(p.ID, p.Name)) {
      // The file first in name order keeps a shared folder.
      for (const std::string& path : p.WorkspacePaths) md.ProjectsByPath.try_emplace(base::Clean(path), p);
    }
    md.ProjectsByID.insert_or_assign(p.ID, std::move(p));
  }
}

// --- sub-agent descriptors ---

AntigravityConversationMeta& recordFor(AntigravityMetadata& md, const std::string& id) {
  AntigravityConversationMeta& rec = md.Conversations[id];
  rec.ConversationID = id;
  return rec;
}

void mergeSubagentJSONFile(AntigravityMetadata& md, const std::string& path, std::string_view parent_folder,
                           std::string_view fallback_id) {
  auto obj = readJSONObjectFile(path);
  if (!obj) return;
  std::string id = FirstStr(&*obj, {"conversationId"});
  if (id.empty()) id = trimmed(fallback_id);
  const std::string parent = trimmed(parent_folder);
  if (id.empty() || parent.empty() || id == parent) return;
  AntigravityConversationMeta& rec = recordFor(md, id);
  fillEmpty(rec.ParentConversationID, parent);
  if (rec.NestingDepth == 0) rec.NestingDepth = 1;
  fillEmpty(rec.AgentName, FirstStr(MapVal(&*obj, {"subagentDescriptor"}), {"role"}));
  if (const json::Value* uris = obj->Find("workspaceUris"); uris != nullptr && uris->IsArray()) {
    for (const json::Value& uri : uris->AsArray()) {
      if (!uri.IsString()) continue;
      if (std::string path_of_uri = DecodeFileURI(uri.AsString()); !path_of_uri.empty()) {
        fillEmpty(rec.WorkspacePath, std::move(path_of_uri));
        break;
      }
    }
  }
}

std::string subagentsDir(const std::string& brain, std::string_view conversation_folder) {
  return base::Join({brain, conversation_folder, ".system_generated", "subagents"});
}

// The parent-conversation folders below each data directory's "brain", listed once per load.
struct BrainFolders {
  std::string brain;
  std::vector<std::string> conversations;  // in name order
};

std::vector<BrainFolders> listBrains(const std::vector<std::string>& data_dirs) {
  std::vector<BrainFolders> brains;
  for (const std::string& data_dir : data_dirs) {
    BrainFolders folders{base::Join({data_dir, "brain"}), {}};
    auto entries = base::ListDir(folders.brain);
    if (!entries) continue;
    for (const base::DirEntry& entry : *entries) {
      if (entry.is_dir) folders.conversations.push_back(entry.name);
    }
    brains.push_back(std::move(folders));
  }
  return brains;
}

void loadAllSubagents(AntigravityMetadata& md, const std::vector<BrainFolders>& brains) {
  for (const BrainFolders& folders : brains) {
    for (const std::string& conversation : folders.conversations) {
      const std::string dir = subagentsDir(folders.brain, conversation);
      auto files = base::ListDir(dir);
      if (!files) continue;
      for (const base::DirEntry& file : *files) {
        if (file.is_dir || !file.name.ends_with(".json")) continue;
        mergeSubagentJSONFile(md, base::Join({dir, file.name}), conversation, withoutJSONSuffix(file.name));
      }
    }
  }
}

void loadSubagentByID(AntigravityMetadata& md, const std::vector<BrainFolders>& brains, const std::string& id) {
  // The identifier is a file name taken literally: one holding a separator names no descriptor.
  if (id.find('/') != std::string::npos || id.find('\0') != std::string::npos) return;
  const std::string file_name = id + ".json";
  for (const BrainFolders& folders : brains) {
    for (const std::string& conversation : folders.conversations) {
      const std::string path = subagentsDir(folders.brain, conversation) + "/" + file_name;
      auto info = base::Stat(path);
      if (!info || info->is_dir) continue;
      mergeSubagentJSONFile(md, path, conversation, id);
    }
  }
}

// --- conversation database ---

const SQLiteTable& summariesTable() {
  static const SQLiteTable table{
      .json_query = "SELECT conversation_id, title, preview, project_id, workspace_uris, parent_conversation_id, "
                    "nesting_depth, agent_name FROM conversation_summaries",
      .tab_query = "SELECT " + tabSafeColumn("conversation_id") + ", " + tabSafeColumn("title") + ", " +
                   tabSafeColumn("preview") + ", " + tabSafeColumn("project_id") + ", " +
                   tabSafeColumn("workspace_uris") + ", " + tabSafeColumn("parent_conversation_id") +
                   ", ifnull(nesting_depth,0), " + tabSafeColumn("agent_name") + " FROM conversation_summaries",
      .columns = {{"conversation_id"},
                  {"title"},
                  {"preview"},
                  {"project_id"},
                  {"workspace_uris"},
                  {"parent_conversation_id"},
                  {"nesting_depth", ColumnKind::kInteger},
                  {"agent_name"}},
  };
  return table;
}

const SQLiteTable& parentsTable() {
  static const SQLiteTable table{
      .json_query = "SELECT conversation_id, parent_id FROM conversation_parents",
      .tab_query = "SELECT ifnull(conversation_id,''), ifnull(parent_id,'') FROM conversation_parents",
      .columns = {{"conversation_id"}, {"parent_id"}},
  };
  return table;
}

void mergeSummaryRow(AntigravityMetadata& md, const TableRow& row) {
  const std::string id = trimmed(row.text(0));
  if (id.empty()) return;
  std::string title = collapseWhitespace(row.text(1));
  if (title.empty()) title = collapseWhitespace(row.text(2));
  AntigravityConversationMeta& rec = recordFor(md, id);
  fillEmpty(rec.Title, std::move(title));
  fillEmpty(rec.ProjectID, trimmed(row.text(3)));
  fillEmpty(rec.WorkspacePath, DecodeFileURIList(row.text(4)));
  fillEmpty(rec.ParentConversationID, trimmed(row.text(5)));
  fillEmpty(rec.AgentName, trimmed(row.text(7)));
  if (int64_t depth = row.leadingInteger(6); depth > rec.NestingDepth) rec.NestingDepth = depth;
}

void mergeParentRow(AntigravityMetadata& md, const TableRow& row) {
  const std::string id = trimmed(row.text(0));
  std::string parent = trimmed(row.text(1));
  if (id.empty() || parent.empty()) return;
  AntigravityConversationMeta& rec = recordFor(md, id);
  fillEmpty(rec.ParentConversationID, std::move(parent));
  if (rec.NestingDepth == 0) rec.NestingDepth = 1;
}

void readDatabase(AntigravityMetadata& md, const std::string& sqlite, const std::string& db, std::string_view where) {
  readSQLiteTable(sqlite, db, summariesTable(), where, [&md](const TableRow& row) { mergeSummaryRow(md, row); });
  readSQLiteTable(sqlite, db, parentsTable(), where, [&md](const TableRow& row) { mergeParentRow(md, row); });
}

// The databases that exist, and the sqlite3 that reads them; none when sqlite3 is not on PATH.
std::pair<std::string, std::vector<std::string>> findDatabases(const std::vector<std::string>& data_dirs) {
  auto sqlite = base::LookPath("sqlite3");
  if (!sqlite) return {};
  std::vector<std::string> dbs;
  for (const std::string& data_dir : data_dirs) {
    if (std::string db = base::Join({data_dir, "conversation_summaries.db"}); base::Exists(db)) dbs.push_back(db);
  }
  return {std::move(*sqlite), std::move(dbs)};
}

// --- inheritance ---

void inheritFromAncestors(AntigravityMetadata& md) {
  for (auto& [id, rec] : md.Conversations) {
    std::set<std::string, std::less<>> visited{id};
    std::string next = trimmed(rec.ParentConversationID);
    for (int link = 0; link < kMaxChainLinks && !next.empty() && !visited.contains(next); ++link) {
      auto it = md.Conversations.find(next);
      if (it == md.Conversations.end()) break;
      visited.insert(next);
      const AntigravityConversationMeta& ancestor = it->second;
      if ((rec.ProjectID.empty() || isGenericAntigravityProject(rec.ProjectID, rec.ProjectName)) &&
          !ancestor.ProjectID.empty() && !isGenericAntigravityProject(ancestor.ProjectID, ancestor.ProjectName)) {
        rec.ProjectID = ancestor.ProjectID;
        if (!ancestor.ProjectName.empty()) rec.ProjectName = ancestor.ProjectName;
      }
      fillEmpty(rec.WorkspacePath, ancestor.WorkspacePath);
      fillEmpty(rec.Title, ancestor.Title);
      next = trimmed(ancestor.ParentConversationID);
    }
  }
}

const AntigravityProject* usableProject(const AntigravityMetadata& md, std::string_view id) {
  auto it = md.ProjectsByID.find(id);
  if (it == md.ProjectsByID.end() || it->second.IsSidecar) return nullptr;
  return &it->second;
}

void attachProjects(AntigravityMetadata& md) {
  for (auto& [id, rec] : md.Conversations) {
    const AntigravityProject* own =
        !rec.ProjectID.empty() && !isGenericID(rec.ProjectID) ? usableProject(md, rec.ProjectID) : nullptr;
    if (own != nullptr) {
      if (!own->Name.empty() && !isGenericAntigravityProject(own->ID, own->Name)) rec.ProjectName = own->Name;
      if (rec.WorkspacePath.empty() && !own->WorkspacePaths.empty()) rec.WorkspacePath = own->WorkspacePaths.front();
      continue;
    }
    if (rec.WorkspacePath.empty() && !rec.ProjectID.empty() && rec.ProjectID != kOutsideOfProject) {
      const AntigravityProject* named = usableProject(md, rec.ProjectID);
      if (named != nullptr && !named->WorkspacePaths.empty()) rec.WorkspacePath = named->WorkspacePaths.front();
    }
    const AntigravityProject* owner = rec.WorkspacePath.empty() ? nullptr : MatchProjectByPath(&md, rec.WorkspacePath);
    if (owner != nullptr) {
      rec.ProjectID = owner->ID;
      rec.ProjectName = owner->Name;
    } else if (isGenericAntigravityProject(rec.ProjectID, rec.ProjectName)) {
      rec.ProjectName.clear();
    }
  }
}

void resolveConversationInheritanceAndProjects(AntigravityMetadata& md) {
  inheritFromAncestors(md);
  attachProjects(md);
}

model::Project detectProject(const AntigravityMetadata* md, std::string_view path) {
  if (md != nullptr && md->ProjectCache != nullptr) return md->ProjectCache->Detect(path);
  return project::Detect(path);
}

}  // namespace

bool isGenericAntigravityProject(std::string_view id, std::string_view name) {
  return isGenericID(id) || base::ToLower(base::TrimSpace(name)) == "cli project";
}

std::vector<std::string> antigravityGeminiRoots(std::string_view home, const std::vector<std::string>& override_dirs) {
  std::vector<std::string> candidates = override_dirs;
  if (std::string_view h = base::TrimSpace(home); !h.empty()) candidates.push_back(base::Join({h, ".gemini"}));
  std::vector<std::string> roots;
  std::set<std::string, std::less<>> seen;
  for (const std::string& candidate : candidates) {
    std::string_view t = base::TrimSpace(candidate);
    if (t.empty()) continue;
    std::string root = base::Clean(t);
    if (base::EqualFold(base::Base(root), "config")) root = base::Dir(root);
    if (!seen.insert(base::ToLower(root)).second) continue;
    roots.push_back(std::move(root));
  }
  return roots;
}

AntigravityMetadata LoadAntigravityProjects(std::string_view home, const std::vector<std::string>& override_dirs) {
  AntigravityMetadata md;
  loadProjects(md, antigravityGeminiRoots(home, override_dirs));
  return md;
}

AntigravityMetadata LoadAntigravityMetadata(std::string_view home, const std::vector<std::string>& override_dirs) {
  AntigravityMetadata md;
  const std::vector<std::string> roots = antigravityGeminiRoots(home, override_dirs);
  loadProjects(md, roots);
  if (roots.empty()) return md;
  const std::vector<std::string> dirs = dataDirs(roots);
  loadAllSubagents(md, listBrains(dirs));
  auto [sqlite, dbs] = findDatabases(dirs);
  for (const std::string& db : dbs) readDatabase(md, sqlite, db, "");
  resolveConversationInheritanceAndProjects(md);
  return md;
}

AntigravityMetadata LoadAntigravityConversationByID(std::string_view home, std::string_view conversation_id,
                                                    const std::vector<std::string>& override_dirs) {
  AntigravityMetadata md;
  const std::vector<std::string> roots = antigravityGeminiRoots(home, override_dirs);
  loadProjects(md, roots);
  const std::string start = trimmed(conversation_id);
  if (roots.empty() || start.empty()) return md;
  const std::vector<std::string> dirs = dataDirs(roots);
  const std::vector<BrainFolders> brains = listBrains(dirs);
  auto [sqlite, dbs] = findDatabases(dirs);

  std::set<std::string, std::less<>> visited;
  std::string next = start;
  for (int visit = 0; visit < kMaxChainLinks && !next.empty() && !visited.contains(next); ++visit) {
    visited.insert(next);
    loadSubagentByID(md, brains, next);
    // sqlite3 cannot bind values: the identifier reaches the query only as a quoted literal.
    if (auto literal = sqlQuote(next); literal && !dbs.empty()) {
      const std::string where = " WHERE conversation_id = " + *literal;
      for (const std::string& db : dbs) readDatabase(md, sqlite, db, where);
    }
    auto it = md.Conversations.find(next);
    next = it == md.Conversations.end() ? std::string() : it->second.ParentConversationID;
  }
  resolveConversationInheritanceAndProjects(md);
  return md;
}

const AntigravityProject* MatchProjectByPath(const AntigravityMetadata* md, std::string_view path) {
  if (md == nullptr || md->ProjectsByPath.empty()) return nullptr;
  std::string_view t = base::TrimSpace(path);
  if (t.empty()) return nullptr;
  std::string current = base::Clean(t);
  for (;;) {
    auto it = md->ProjectsByPath.find(current);
    if (it != md->ProjectsByPath.end() && !it->second.IsSidecar) return &it->second;
    std::string parent = base::Dir(current);
    if (parent == current) return nullptr;
    current = std::move(parent);
  }
}

std::pair<model::Project, AntigravityConversationMeta> ResolveProject(const AntigravityMetadata* md,
                                                                      std::string_view conversation_id,
                                                                      std::string_view workspace_path) {
  AntigravityConversationMeta rec;
  const std::string id = trimmed(conversation_id);
  if (md != nullptr && !id.empty()) {
    if (auto it = md->Conversations.find(id); it != md->Conversations.end()) rec = it->second;
  }
  std::string path = trimmed(workspace_path);
  if (path.empty()) path = rec.WorkspacePath;

  if (const AntigravityProject* owner = path.empty() ? nullptr : MatchProjectByPath(md, path)) {
    if (rec.ProjectName.empty() || isGenericAntigravityProject(rec.ProjectID, rec.ProjectName)) {
      if (rec.ProjectID.empty() || isGenericID(rec.ProjectID)) rec.ProjectID = owner->ID;
      rec.ProjectName = owner->Name;
    }
    // A sub-folder is attributed to its workspace root.
    const std::string cleaned = base::Clean(path);
    for (const std::string& workspace : owner->WorkspacePaths) {
      if (workspace.empty()) continue;
      std::string root = base::Clean(workspace);
      if (root != cleaned && isPathWithinDir(cleaned, root)) {
        path = std::move(root);
        break;
      }
    }
  }

  model::Project p = detectProject(md, path);
  if (!rec.ProjectID.empty() && !isGenericAntigravityProject(rec.ProjectID, rec.ProjectName) &&
      !rec.ProjectName.empty()) {
    p.Name = rec.ProjectName;
    size_t folders = 0;
    if (md != nullptr) {
      if (auto it = md->ProjectsByID.find(rec.ProjectID); it != md->ProjectsByID.end()) {
        folders = it->second.WorkspacePaths.size();
      }
    }
    if (folders > 1 || p.Key.empty() || p.Key == project::kGeneralProject) p.Key = "antigravity:" + rec.ProjectID;
  } else {
    if (isGenericAntigravityProject(rec.ProjectID, rec.ProjectName)) rec.ProjectName.clear();
    if (p.Key == project::kGeneralProject && !rec.Title.empty()) {
      p.Name = std::string(kTemporarySessionPrefix) + rec.Title;
    }
  }
  return {std::move(p), std::move(rec)};
}

std::string ResolveRootConversationID(const AntigravityMetadata* md, std::string_view conversation_id) {
  std::string current = trimmed(conversation_id);
  if (current.empty() || md == nullptr) return current;
  std::set<std::string, std::less<>> visited{current};
  for (int link = 0; link < kMaxChainLinks; ++link) {
    auto it = md->Conversations.find(current);
    if (it == md->Conversations.end()) break;
    std::string parent = trimmed(it->second.ParentConversationID);
    if (parent.empty() || !visited.insert(parent).second) break;
    current = std::move(parent);
  }
  return current;
}

}  // namespace tavoro::parser
