// The state database part of the Codex index: projects with their roots, spawn edges and threads,
// then the fields that sub-agent threads inherit from their ancestors.
#include <string>
#include <vector>

#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/codex_sqlite_rows.h"
#include "internal/parser/extract.h"
#include "internal/parser/helpers.h"
#include "internal/parser/sqlite.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

// The left join keeps a project without roots as one row with an empty path. A project with two
// roots arrives as two rows, which the loader joins again by id.
constexpr std::string_view kProjectsQuery =
    "SELECT p.id AS id, p.name AS name, ifnull(pr.path,'') AS path FROM projects p "
    "LEFT JOIN project_roots pr ON pr.project_id = p.id ORDER BY p.position ASC, pr.position ASC";
constexpr std::string_view kSpawnEdgesQuery = "SELECT parent_thread_id, child_thread_id FROM thread_spawn_edges";
// Ends without a FROM clause, because the loader may add one more column before it appends the
// table.
constexpr std::string_view kThreadsQuery =
    "SELECT id, ifnull(rollout_path,'') AS rollout_path, ifnull(created_at,0) AS created_at, "
    "ifnull(updated_at,0) AS updated_at, ifnull(cwd,'') AS cwd, ifnull(name,'') AS name, "
    "ifnull(title,'') AS title, ifnull(first_user_message,'') AS first_user_message, "
    "ifnull(tokens_used,0) AS tokens_used, ifnull(model,'') AS model, "
    "ifnull(git_origin_url,'') AS git_origin_url, ifnull(git_branch,'') AS git_branch, "
    "ifnull(archived,0) AS archived, ifnull(project_id,'') AS project_id, ifnull(source,'') AS source, "
    "ifnull(thread_source,'') AS thread_source";
constexpr std::string_view kAttachedParentColumn = ", ifnull(attached_thread_parent_id,'') AS attached_thread_parent_id";

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

template <class T>
const T* lookup(const CodexMap<T>& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

bool isProjectless(const CodexMetadata& index, std::string_view id) {
  const bool* flag = lookup(index.ProjectlessIDs, id);
  return flag != nullptr && *flag;
}

std::string entryOf(const CodexMap<std::string>& map, std::string_view key) {
  const std::string* value = lookup(map, key);
  return value == nullptr ? "" : *value;
}

// Keeps the order of first appearance and drops a root that is already listed.
void addRoot(std::vector<std::string>& roots, std::string root) {
  for (const std::string& existing : roots) {
    if (existing == root) return;
  }
  roots.push_back(std::move(root));
}

// Decodes the whole answer before it touches the index, so an unusable row leaves the index as it
// was. Projects already known are extended rather than replaced.
void loadCodexProjectsFromSQLite(const std::string& sqlite, const std::string& db, CodexMetadata& index) {
  auto rows = queryCodexRows(sqlite, db, kProjectsQuery, kSQLiteMetadataTimeout);
  if (!rows) return;
  struct DatabaseProject {
    std::string id, name;
    std::vector<std::string> roots;
  };
  std::vector<DatabaseProject> projects;  // in the order of the answer
  CodexMap<size_t> position;
  for (const json::Object& object : *rows) {
    CodexRow row(object);
    std::string id = trimmed(row.text("id"));
    std::string name = trimmed(row.text("name"));
    std::string path = row.text("path");
    if (!row.ok()) return;
    if (id.empty() || name.empty()) continue;
    // projects.size() is the place the next push_back fills, so a new id is stored with its future
    // position. Rows (a, /x), (b, /y), (a, /z) give a at 0 with /x and /z, and b at 1 with /y.
    auto [at, added] = position.try_emplace(id, projects.size());
    if (added) projects.push_back(DatabaseProject{id, name, {}});
    DatabaseProject& project = projects[at->second];
    project.name = name;
    if (!base::TrimSpace(path).empty()) addRoot(project.roots, base::Clean(base::TrimSpace(path)));
  }
  for (DatabaseProject& db_project : projects) {
    CodexProject project;
    // Starting from the known project keeps its roots in front, with the database's new ones
    // behind them. Its name is replaced by the database's.
    if (const CodexProject* known = lookup(index.ProjectsByID, db_project.id)) project = *known;
    project.ID = db_project.id;
    project.Name = db_project.name;
    for (std::string& root : db_project.roots) addRoot(project.RootPaths, std::move(root));
    // Has to run before the project is moved away below. When two projects share a root, the later
    // one in the answer takes it.
    for (const std::string& root : project.RootPaths) index.ProjectsByPath.insert_or_assign(root, project);
    index.ProjectsByID.insert_or_assign(db_project.id, std::move(project));
  }
}

void loadCodexSpawnEdgesFromSQLite(const std::string& sqlite, const std::string& db, CodexMetadata& index) {
  auto rows = queryCodexRows(sqlite, db, kSpawnEdgesQuery, kSQLiteMetadataTimeout);
  if (!rows) return;
  std::vector<std::pair<std::string, std::string>> edges;
  for (const json::Object& object : *rows) {
    CodexRow row(object);
    std::string parent = trimmed(row.text("parent_thread_id"));
    std::string child = trimmed(row.text("child_thread_id"));
    if (!row.ok()) return;
    if (!parent.empty() && !child.empty()) edges.emplace_back(std::move(child), std::move(parent));
  }
  for (auto& [child, parent] : edges) {
    // A parent already in the index stays; the database only adds a child or fills an empty
    // parent. With two edges for one child, the first one wins. try_emplace copies parent here, so
    // it is still intact for the next line.
    auto [it, added] = index.ParentByChild.try_emplace(child, parent);
    if (!added && it->second.empty()) it->second = std::move(parent);
  }
}

// The table name goes into the statement unquoted, so pass a fixed identifier such as "threads". A
// failed query counts as "no such column", and the caller then simply leaves the column out.
bool hasSQLiteColumn(const std::string& sqlite, const std::string& db, std::string_view table,
                     std::string_view column) {
  auto rows = queryCodexRows(sqlite, db, fmt::format("PRAGMA table_info({})", table), kSQLiteMetadataTimeout);
  if (!rows) return false;
  for (const json::Object& object : *rows) {
    const json::Value* name = object.Find("name");
    if (name != nullptr && name->IsString() && base::EqualFold(base::TrimSpace(name->AsString()), column)) {
      return true;
    }
  }
  return false;
}

// Fills only what the row itself tells. The parent and the projectless flag need the index and are
// set by the loader, which also has to check row.ok() afterwards.
CodexThreadMeta threadFromRow(CodexRow& row) {
  CodexThreadMeta t;
  t.ID = trimmed(row.text("id"));
  t.RolloutPath = trimmed(row.text("rollout_path"));
  t.CWD = trimmed(row.text("cwd"));
  if (!t.CWD.empty()) t.CWD = base::Clean(t.CWD);
  t.Name = collapseWhitespace(row.text("name"));
  t.Title = collapseWhitespace(row.text("title"));
  t.FirstUserMessage = trimmed(row.text("first_user_message"));
  t.Model = trimmed(row.text("model"));
  t.GitOriginURL = trimmed(row.text("git_origin_url"));
  t.GitBranch = trimmed(row.text("git_branch"));
  t.Source = trimmed(row.text("source"));
  t.ThreadSource = trimmed(row.text("thread_source"));
  t.ProjectID = trimmed(row.text("project_id"));
  t.CreatedAt = row.integer("created_at");
  t.UpdatedAt = row.integer("updated_at");
  t.TokensUsed = row.integer("tokens_used");
  t.Archived = row.integer("archived") != 0;
  return t;
}

void loadCodexThreadsFromSQLite(const std::string& sqlite, const std::string& db, CodexMetadata& index) {
  std::string query(kThreadsQuery);
  // Naming a column that the table lacks would make the entire query fail and lose all threads,
  // hence the test beforehand.
  const bool attached = hasSQLiteColumn(sqlite, db, "threads", "attached_thread_parent_id");
  if (attached) query += kAttachedParentColumn;
  query += " FROM threads";
  auto rows = queryCodexRows(sqlite, db, query, kSQLiteMetadataTimeout);
  if (!rows) return;

  struct Decoded {
    CodexThreadMeta thread;
    std::string attached_parent;
  };
  std::vector<Decoded> decoded;
  decoded.reserve(rows->size());
  for (const json::Object& object : *rows) {
    CodexRow row(object);
    // Both reads go through the same row, so the single ok() test after them covers the attached
    // parent as well.
    Decoded d{threadFromRow(row), attached ? trimmed(row.text("attached_thread_parent_id")) : ""};
    if (!row.ok()) return;  // one mistyped value: the answer does not decode, no thread is loaded
    if (!d.thread.ID.empty()) decoded.push_back(std::move(d));
  }

  for (Decoded& d : decoded) {
    CodexThreadMeta& t = d.thread;
    // A spawn edge is the first choice for the parent, then the attached parent column, then what
    // the source text names.
    const std::string edge_parent = entryOf(index.ParentByChild, t.ID);
    std::string parent = edge_parent;
    if (parent.empty()) parent = d.attached_parent;
    if (parent.empty()) parent = extractCodexParentFromSource(t.Source);
    // Records a parent found outside the edges, so that later walks through ParentByChild see it
    // too. A thread that names itself gets no such entry.
    if (!parent.empty() && parent != t.ID && edge_parent.empty()) index.ParentByChild.insert_or_assign(t.ID, parent);
    t.ParentThreadID = std::move(parent);
    // The thread's own column wins; the index's assignment only fills a gap.
    if (t.ProjectID.empty()) t.ProjectID = entryOf(index.ThreadProjectIDs, t.ID);
    t.IsProjectless = isProjectless(index, t.ID);
    // The key is copied out first, since t is moved into the map by the same call.
    std::string id = t.ID;
    index.Threads.insert_or_assign(std::move(id), std::move(t));
  }
}

// Sub-agent threads often carry neither project nor folder of their own: they take the nearest
// ancestor's, at most kCodexAncestorLimit levels up.
void inheritDownTheTree(CodexMetadata& index) {
  for (auto& [id, record] : index.Threads) {
    // Works on a copy and writes it back at the end. Only values change and no key is added or
    // removed, so the loop over the map stays valid.
    CodexThreadMeta work = record;
    if (work.ParentThreadID.empty()) work.ParentThreadID = entryOf(index.ParentByChild, id);
    if (isProjectless(index, id)) work.IsProjectless = true;
    std::string current = work.ParentThreadID;
    // Project and folder come from the first ancestor that has one: if the parent has no folder
    // and the grandparent has /w, the child gets /w. The projectless flag is different, as one
    // ancestor on the way is enough to set it. The limit also stops a loop of parents.
    for (int step = 0; step < kCodexAncestorLimit && !current.empty(); ++step) {
      if (isProjectless(index, current)) work.IsProjectless = true;
      if (work.ProjectID.empty()) work.ProjectID = entryOf(index.ThreadProjectIDs, current);
      const CodexThreadMeta* ancestor = lookup(index.Threads, current);
      // An ancestor without a record can still have a known parent, so the climb goes on through
      // ParentByChild instead of ending here.
      if (ancestor == nullptr) {
        current = entryOf(index.ParentByChild, current);
        continue;
      }
      if (work.ProjectID.empty()) work.ProjectID = ancestor->ProjectID;
      if (work.CWD.empty()) work.CWD = ancestor->CWD;
      if (ancestor->IsProjectless) work.IsProjectless = true;
      current = !ancestor->ParentThreadID.empty() ? ancestor->ParentThreadID : entryOf(index.ParentByChild, current);
    }
    record = std::move(work);
  }
}

}  // namespace

// Leans towards true: when sqlite3 is missing, the id cannot be quoted or the query fails, the
// thread may have a parent. False means that the id is blank, that no database is known, or that
// the database answered and named no parent.
bool codexThreadMayHaveParent(const CodexMetadata& index, std::string_view thread_id) {
  std::string_view id = base::TrimSpace(thread_id);
  if (index.StateDBPath.empty() || id.empty()) return false;
  auto sqlite = base::LookPath("sqlite3");
  auto literal = sqlQuote(id);
  if (!sqlite || !literal) return true;
  // One row whether or not the thread has a record; every column of the record, so a database
  // without attached_thread_parent_id needs no column test.
  const std::string query = fmt::format(
      "SELECT t.*, (SELECT e.parent_thread_id FROM thread_spawn_edges e WHERE trim(e.child_thread_id) = {0} "
      "AND trim(ifnull(e.parent_thread_id,'')) <> '' LIMIT 1) AS tavoro_edge_parent "
      "FROM (SELECT 1) AS one LEFT JOIN threads AS t ON trim(t.id) = {0} LIMIT 1",
      *literal);
  auto rows = queryCodexRows(*sqlite, index.StateDBPath, query, kSQLiteMetadataTimeout);
  if (!rows) return true;
  for (const json::Object& row : *rows) {
    // Reads just the three columns that matter and without CodexRow, so an odd value in another
    // column of t.* does not spoil the answer.
    auto text = [&row](std::string_view key) { return strVal(row.Find(key)); };
    // Looks at the same three places from which the thread loader takes a parent. The edge comes
    // from its own subquery, so it is found even when the thread has no record.
    if (!text("tavoro_edge_parent").empty() || !text("attached_thread_parent_id").empty() ||
        !extractCodexParentFromSource(text("source")).empty()) {
      return true;
    }
  }
  return false;
}

// The order matters: the thread loader looks up parents in the edges loaded just before it, and
// inheritance needs all threads in place. ThreadProjectIDs and ProjectlessIDs are only read here,
// so they have to be filled before this call. A step whose query fails adds nothing, and the next
// one still runs.
void loadCodexStateDatabase(CodexMetadata& index) {
  if (index.StateDBPath.empty()) return;
  auto sqlite = base::LookPath("sqlite3");
  if (!sqlite) return;
  loadCodexProjectsFromSQLite(*sqlite, index.StateDBPath, index);
  loadCodexSpawnEdgesFromSQLite(*sqlite, index.StateDBPath, index);
  loadCodexThreadsFromSQLite(*sqlite, index.StateDBPath, index);
  inheritDownTheTree(index);
}

}  // namespace tavoro::parser
