/*
 * Checks how the Codex index is built from files on disk and how thread roots are then looked up
 * in it. Most tests lay out a global state file, a session index or a SQLite state database under
 * a temporary folder, load it with LoadCodexProjects or LoadCodexMetadata, and compare the maps in
 * the result. A loaded index does not follow later changes on disk, so each layout must be
 * complete before its load. The version search and the parent extraction are called directly, and
 * the root lookup runs on indexes built in memory.
 */
#include "internal/parser/codex_meta.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/codex_test_support.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::Obj;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

class CodexMetaTest : public ::testing::Test {
 protected:
  void writeState(const std::string& dir, const json::Object& state) {
    WriteFile(dir + "/.codex-global-state.json", json::Write(json::Value(state)));
  }
  // Runs schema and rows as one script, so the tables exist before the inserts. A failing
  // ASSERT_TRUE leaves only this helper, and the calling test goes on to its own checks.
  void makeStateDB(const std::string& db, const std::string& rows,
                   std::string_view schema = testing::kCodexStateSchema) {
    ASSERT_TRUE(testing::RunSQL(db, std::string(schema) + rows));
  }

  // Must stay the first member: home_ and codex_ are initialized from it, and members are
  // constructed in the order of declaration.
  TempDir dir_;
  std::string home_ = dir_.at("home");
  std::string codex_ = dir_.at("home/.codex");
};

TEST(FindLatestVersionedSQLite, PicksTheGreatestDecimalVersion) {
  TempDir dir;
  // Versions compare as numbers: 12 beats 3, although "state_12" sorts before "state_3" as text.
  // The side files ending in -shm and -wal, the names without digits and "99x" are no candidates.
  for (std::string_view name : {"state_3.sqlite", "state_12.sqlite", "state_12.sqlite-shm", "state_5.sqlite-wal",
                                "state_.sqlite", "state_new.sqlite", "state_99x.sqlite", "thread_history_1.sqlite"}) {
    WriteFile(dir.at(name), "");
  }
  ASSERT_TRUE(base::MkdirAll(dir.at("state_100.sqlite")));  // a directory never counts
  EXPECT_EQ(findLatestVersionedSQLite(dir.path(), "state_"), dir.at("state_12.sqlite"));
  EXPECT_EQ(findLatestVersionedSQLite(dir.path(), "thread_history_"), dir.at("thread_history_1.sqlite"));
  EXPECT_EQ(findLatestVersionedSQLite(dir.path(), "nothing_"), "");
  EXPECT_EQ(findLatestVersionedSQLite(dir.at("missing"), "state_"), "");
}

// Each kind of file is searched for separately, so the state database may come from one directory
// and the history database from another.
TEST_F(CodexMetaTest, DirectoriesAreSearchedInOrderAndTheFirstOfEachKindWins) {
  const std::string first = dir_.at("first");
  const std::string second = dir_.at("second");
  WriteFile(first + "/state_2.sqlite", "");
  WriteFile(second + "/state_9.sqlite", "");
  WriteFile(second + "/thread_history_4.sqlite", "");
  writeState(first, Obj({{"projectless-thread-ids", json::Array{"from-first"}}}));
  writeState(second, Obj({{"projectless-thread-ids", json::Array{"from-second"}}}));
  WriteFile(first + "/session_index.jsonl", R"({"id":"t","thread_name":"first index"})" "\n");
  WriteFile(second + "/session_index.jsonl", R"({"id":"t","thread_name":"second index"})" "\n");

  // The first entry is usable only after its blanks are trimmed and its trailing slash is cleaned
  // away; the empty entry is passed over.
  CodexMetadata index = LoadCodexProjects(home_, {"  " + first + "/ ", "", second});
  EXPECT_EQ(index.UserHome, home_);
  // Version numbers compete only within one directory: state_2 in the first beats state_9 in the
  // second.
  EXPECT_EQ(index.StateDBPath, first + "/state_2.sqlite");
  EXPECT_EQ(index.HistoryDBPath, second + "/thread_history_4.sqlite");
  EXPECT_THAT(index.ProjectlessIDs, ElementsAre(Pair("from-first", true)));
  EXPECT_THAT(index.SessionIndexNames, ElementsAre(Pair("t", "first index")));

  // The session index comes from the directory that holds the global state file.
  ASSERT_TRUE(base::Remove(first + "/.codex-global-state.json"));
  // The first directory still has its own session index here, but without a state file it no
  // longer supplies the names.
  EXPECT_THAT(LoadCodexProjects(home_, {first, second}).SessionIndexNames, ElementsAre(Pair("t", "second index")));
}

// Extra directories come before the home's own .codex folder, and entries that differ only in
// letter case count as duplicates. With ".CODEX" listed first, ".codex" is therefore dropped, and
// its state_1.sqlite is not found. The expectation needs a file system that tells letter case
// apart.
TEST_F(CodexMetaTest, AnExtraDirectoryNamingTheHomesFolderInOtherLetterCaseIsOneEntry) {
  WriteFile(codex_ + "/state_1.sqlite", "");
  EXPECT_EQ(LoadCodexProjects(home_, {}).StateDBPath, codex_ + "/state_1.sqlite");
  // The first spelling stays, and on this file system it names a folder that does not exist.
  EXPECT_EQ(LoadCodexProjects(home_, {home_ + "/.CODEX"}).StateDBPath, "");
  EXPECT_EQ(LoadCodexProjects("", {}).UserHome, std::string(base::TrimSpace(*base::UserHomeDir())));
}

TEST_F(CodexMetaTest, GlobalStateFileProjectsAssignmentsAndProjectlessThreads) {
  // The text starts with a UTF-8 byte order mark, which has to be skipped before parsing. The
  // entries mix usable values with blank ids, names, roots and assignments.
  WriteFile(codex_ + "/.codex-global-state.json",
            "\xEF\xBB\xBF" + json::Write(json::Value(Obj({
                {"local-projects",
                 Obj({{"key-a", Obj({{"id", " "}, {"name", " Alpha "}, {"rootPaths", json::Array{"/src/a/", " ", "/src//a", "/shared"}}})},
                      {"key-b", Obj({{"id", "b"}, {"name", "Beta"}, {"rootPaths", json::Array{"/shared", "/src/b"}}})},
                      {"key-c", Obj({{"id", "c"}, {"name", ""}, {"rootPaths", json::Array{"/src/c"}}})}})},
                {"thread-project-assignments",
                 Obj({{" t1 ", Obj({{"projectKind", "local"}, {"projectId", " key-a "}})},
                      {"t2", Obj({{"projectKind", "local"}, {"projectId", ""}})}})},
                {"projectless-thread-ids", json::Array{" t3 ", ""}},
                {"unrelated", json::Array{1, 2}},
            }))));
  CodexMetadata index = LoadCodexProjects(home_, {});
  // Three projects are written, but key-c has an empty name and is left out, along with its root
  // /src/c.
  ASSERT_EQ(index.ProjectsByID.size(), 2u);
  // The blank id gives way to the map key "key-a". Of the four roots, "/src/a/" and "/src//a"
  // clean to the same path, and the blank one is dropped.
  EXPECT_EQ(index.ProjectsByID.at("key-a"), (CodexProject{"key-a", "Alpha", {"/src/a", "/shared"}}));
  EXPECT_EQ(index.ProjectsByID.at("b").Name, "Beta");
  EXPECT_EQ(index.ProjectsByPath.at("/shared").ID, "key-a");  // the first project written keeps it
  EXPECT_EQ(index.ProjectsByPath.at("/src/b").ID, "b");
  EXPECT_FALSE(index.ProjectsByPath.contains("/src/c"));
  // Thread and project ids are both trimmed. The assignment of t2 names no project and leaves no
  // entry.
  EXPECT_THAT(index.ThreadProjectIDs, ElementsAre(Pair("t1", "key-a")));
  EXPECT_THAT(index.ProjectlessIDs, ElementsAre(Pair("t3", true)));
}

TEST_F(CodexMetaTest, AGlobalStateFileOfTheWrongShapeAddsNothingButTheIndexIsStillRead) {
  // The third text is cut off before its closing brace: the project inside it is complete, yet
  // nothing is taken from a document that does not parse. In the others a single member of the
  // wrong type is enough to lose the entry.
  for (std::string bad : {R"({"local-projects":{"k":{"id":"p","name":"P","rootPaths":"/not/a/list"}}})",
                          R"({"projectless-thread-ids":"t1"})", R"({"local-projects":{"k":{"id":"p","name":"P"}},)",
                          R"({"thread-project-assignments":{"t":{"projectId":7}}})"}) {
    WriteFile(codex_ + "/.codex-global-state.json", bad);
    WriteFile(codex_ + "/session_index.jsonl", R"({"id":"t","thread_name":"still read"})");
    CodexMetadata index = LoadCodexProjects(home_, {});
    EXPECT_THAT(index.ProjectsByID, IsEmpty()) << bad;
    EXPECT_THAT(index.ProjectlessIDs, IsEmpty()) << bad;
    EXPECT_THAT(index.ThreadProjectIDs, IsEmpty()) << bad;
    EXPECT_THAT(index.SessionIndexNames, ElementsAre(Pair("t", "still read"))) << bad;
  }
}

TEST_F(CodexMetaTest, SessionIndexLaterLinesWinAndBlankNamesAreSkipped) {
  // Covers a byte order mark, a line that is not JSON, an empty line, a blank name, an id that is
  // not a string, a very long line and a last line without a line end. None of them may stop the
  // lines after it from being read.
  WriteFile(codex_ + "/session_index.jsonl",
            "\xEF\xBB\xBF{\"id\":\"a\",\"thread_name\":\"old\"}\n"
            "not json\n\n"
            "{\"id\":\"b\",\"thread_name\":\" \\t \"}\n"
            "{\"id\":7,\"thread_name\":\"numeric id\"}\n"
            "{\"id\":\" a \",\"thread_name\":\"new   name\"}\n"
            "{\"id\":\"c\",\"thread_name\":\"" + std::string(100000, 'x') + "\"}\n"
            "{\"id\":\"d\",\"thread_name\":\"no line end\"}");
  CodexMetadata index = LoadCodexProjects(home_, {});
  ASSERT_EQ(index.SessionIndexNames.size(), 3u);
  // The later id " a " is trimmed to the same key and replaces "old"; the run of blanks inside the
  // name shrinks to one.
  EXPECT_EQ(index.SessionIndexNames.at("a"), "new name");
  EXPECT_EQ(index.SessionIndexNames.at("c").size(), 100000u);
  EXPECT_EQ(index.SessionIndexNames.at("d"), "no line end");
}

TEST_F(CodexMetaTest, StateDatabaseProjectsMergeWithTheFileProjects) {
  writeState(codex_, Obj({{"local-projects", Obj({{"p1", Obj({{"id", "p1"}, {"name", "File Name"},
                                                              {"rootPaths", json::Array{"/src/one"}}})}})}}));
  makeStateDB(codex_ + "/state_5.sqlite",
              "INSERT INTO projects VALUES('p1','Database Name',2),('p2','Second',1),('','No id',3),('p3','',4);"
              "INSERT INTO project_roots VALUES('p1','/src/one/',1),('p1','/src/extra',2),('p2','/src/two',1),"
              "('p3','/src/three',1);");
  CodexMetadata index = LoadCodexMetadata(home_, {});
  // The database name replaces the one from the file, while the roots are merged: "/src/one/"
  // cleans to the root already known, so only "/src/extra" is added.
  EXPECT_EQ(index.ProjectsByID.at("p1"), (CodexProject{"p1", "Database Name", {"/src/one", "/src/extra"}}));
  EXPECT_EQ(index.ProjectsByID.at("p2"), (CodexProject{"p2", "Second", {"/src/two"}}));
  // A project without a name is skipped, and its row in project_roots must not create a path entry
  // either.
  EXPECT_FALSE(index.ProjectsByID.contains("p3"));
  // ProjectsByPath holds its own copies of the projects, so a rename has to reach the copy under
  // the root as well as the one in ProjectsByID.
  EXPECT_EQ(index.ProjectsByPath.at("/src/one").Name, "Database Name");
  EXPECT_EQ(index.ProjectsByPath.at("/src/extra").ID, "p1");
  EXPECT_FALSE(index.ProjectsByPath.contains("/src/three"));
}

TEST_F(CodexMetaTest, ThreadParentsComeFromSpawnEdgesThenAttachedParentThenSource) {
  using testing::InsertThread;
  using testing::SpawnSource;
  // The rows add one parent source at a time, so each expectation shows which source outranks the
  // others. An edge row gives the parent first, then the child.
  makeStateDB(codex_ + "/state_5.sqlite",
              InsertThread({.id = "by-source", .source = SpawnSource("p-source")}) +
                  InsertThread({.id = "by-attached", .source = SpawnSource("p-source"), .attached_parent = "p-attached"}) +
                  InsertThread({.id = "by-edge", .source = SpawnSource("p-source"), .attached_parent = "p-attached"}) +
                  InsertThread({.id = " spaced ", .cwd = "/src//app/", .name = "  many\n words ", .title = "A\tB"}) +
                  InsertThread({.id = "self", .attached_parent = "self"}) +
                  "INSERT INTO thread_spawn_edges VALUES('p-edge','by-edge'),('p-later','by-edge'),(' ','x');");
  CodexMetadata index = LoadCodexMetadata(home_, {});
  EXPECT_EQ(index.Threads.at("by-source").ParentThreadID, "p-source");
  EXPECT_EQ(index.Threads.at("by-attached").ParentThreadID, "p-attached");
  // Two edges name this child. The one kept is first both in insertion order and in name order.
  EXPECT_EQ(index.Threads.at("by-edge").ParentThreadID, "p-edge");
  // The record keeps the self reference as read, but the map checked next has no entry for it, nor
  // for "x", whose edge has a blank parent.
  EXPECT_EQ(index.Threads.at("self").ParentThreadID, "self");
  EXPECT_THAT(index.ParentByChild, UnorderedElementsAre(Pair("by-edge", "p-edge"), Pair("by-source", "p-source"),
                                                        Pair("by-attached", "p-attached")));
  const CodexThreadMeta& spaced = index.Threads.at("spaced");
  EXPECT_EQ(spaced.CWD, "/src/app");
  EXPECT_EQ(spaced.Name, "many words");
  EXPECT_EQ(spaced.Title, "A B");
  EXPECT_EQ(spaced.Model, "gpt-test");
  EXPECT_EQ(spaced.UpdatedAt, 1767225600);
  EXPECT_EQ(spaced.TokensUsed, 10);
  EXPECT_FALSE(spaced.Archived);
}

TEST_F(CodexMetaTest, ADatabaseWithoutTheAttachedParentColumnIsReadWithoutIt) {
  std::string schema(testing::kCodexStateSchema);
  // Cuts the column out of the shared schema text. The search string must match that text exactly;
  // if it is not found, replace throws std::out_of_range.
  schema.replace(schema.find(", attached_thread_parent_id TEXT"), std::string_view(", attached_thread_parent_id TEXT").size(), "");
  makeStateDB(codex_ + "/state_5.sqlite",
              "INSERT INTO threads(id, source) VALUES('child', '" + testing::SpawnSource("parent") + "');", schema);
  CodexMetadata index = LoadCodexMetadata(home_, {});
  ASSERT_TRUE(index.Threads.contains("child"));
  EXPECT_EQ(index.Threads.at("child").ParentThreadID, "parent");
}

TEST_F(CodexMetaTest, AMistypedValueLoadsNoThreadButTheOtherTablesStillCount) {
  makeStateDB(codex_ + "/state_5.sqlite",
              testing::InsertThread({.id = "good"}) +
                  "INSERT INTO threads(id, created_at) VALUES('bad', 'yesterday');"
                  "INSERT INTO thread_spawn_edges VALUES('p','good');");
  CodexMetadata index = LoadCodexMetadata(home_, {});
  // One value of the wrong type costs the whole threads table, including the valid row "good". The
  // edge for that id is kept, so ParentByChild can name a thread that has no record.
  EXPECT_THAT(index.Threads, IsEmpty());
  EXPECT_THAT(index.ParentByChild, ElementsAre(Pair("good", "p")));
}

TEST_F(CodexMetaTest, SubAgentThreadsInheritProjectFolderAndProjectlessFromAncestors) {
  using testing::InsertThread;
  // The thread "assigned-parent" exists only in this assignment and in a spawn edge, with no row
  // in the threads table. Its child must still inherit the project.
  writeState(codex_, Obj({{"thread-project-assignments", Obj({{"assigned-parent", Obj({{"projectId", "from-file"}})}})},
                          {"projectless-thread-ids", json::Array{"loose-root"}}}));
  makeStateDB(codex_ + "/state_5.sqlite",
              InsertThread({.id = "grandparent", .cwd = "/src/app", .project_id = "proj-g"}) +
                  InsertThread({.id = "parent"}) + InsertThread({.id = "grandchild"}) +
                  InsertThread({.id = "assigned-child"}) + InsertThread({.id = "loose-root"}) +
                  InsertThread({.id = "loose-child", .cwd = "/src/own"}) +
                  "INSERT INTO thread_spawn_edges VALUES('grandparent','parent'),('parent','grandchild'),"
                  "('assigned-parent','assigned-child'),('loose-root','loose-child');");
  CodexMetadata index = LoadCodexMetadata(home_, {});
  // The value comes from two levels up, because "parent" in between has neither a project nor a
  // folder of its own to pass on.
  EXPECT_EQ(index.Threads.at("grandchild").ProjectID, "proj-g");
  EXPECT_EQ(index.Threads.at("grandchild").CWD, "/src/app");
  // Inheritance fills in project and folder but leaves the parent link at the direct parent, not
  // at the ancestor that supplied the values.
  EXPECT_EQ(index.Threads.at("grandchild").ParentThreadID, "parent");
  EXPECT_EQ(index.Threads.at("assigned-child").ProjectID, "from-file");
  EXPECT_TRUE(index.Threads.at("loose-child").IsProjectless);
  // The projectless flag is inherited even though the thread has its own folder, and that folder
  // is not overwritten.
  EXPECT_EQ(index.Threads.at("loose-child").CWD, "/src/own");
  EXPECT_FALSE(index.Threads.at("grandparent").IsProjectless);
}

TEST_F(CodexMetaTest, WithoutSQLiteTheFullLoadIsTheFileLoad) {
  writeState(codex_, Obj({{"local-projects", Obj({{"p", Obj({{"name", "P"}, {"rootPaths", json::Array{"/p"}}})}})}}));
  makeStateDB(codex_ + "/state_5.sqlite", testing::InsertThread({.id = "t"}));
  // Points PATH at a folder that is never created, so the sqlite3 program cannot be found. The
  // load must fall back without failing.
  ScopedEnv path("PATH", dir_.at("empty-bin"));
  CodexMetadata files = LoadCodexProjects(home_, {});
  CodexMetadata full = LoadCodexMetadata(home_, {});
  // The database path is still filled in, since finding it takes only a directory listing.
  EXPECT_EQ(full.StateDBPath, files.StateDBPath);
  EXPECT_EQ(full.ProjectsByID, files.ProjectsByID);
  EXPECT_EQ(full.ProjectsByPath, files.ProjectsByPath);
  EXPECT_THAT(full.Threads, IsEmpty());
  EXPECT_THAT(full.ParentByChild, IsEmpty());
}

TEST(ExtractCodexParentThreadID, ReadsSpawnObjectsTopLevelIdsAndSpawnText) {
  struct Case {
    std::string source_json;
    std::string want;
  };
  // An object is accepted in both spellings, and a blank spawn id falls through to the top-level
  // id, giving "p3". A JSON string holding JSON text is read more strictly: only the snake_case id
  // inside a spawn counts, so the top-level and camelCase texts give "".
  for (const Case& c : std::vector<Case>{
           {R"({"subagent":{"thread_spawn":{"parent_thread_id":" p1 "}}})", "p1"},
           {R"({"subagent":{"thread_spawn":{"parentThreadId":"p2"}}})", "p2"},
           {R"({"subagent":{"thread_spawn":{"parent_thread_id":"  "}},"parentThreadId":"p3"})", "p3"},
           {R"({"parent_thread_id":"p4"})", "p4"},
           {R"("{\"subagent\":{\"thread_spawn\":{\"parent_thread_id\":\"p5\"}}}")", "p5"},
           {R"("{\"parent_thread_id\":\"top-level\"}")", ""},
           {R"("{\"subagent\":{\"thread_spawn\":{\"parentThreadId\":\"camel\"}}}")", ""},
           {R"("  {broken")", ""},
           {R"("cli")", ""},
           {"42", ""},
           {"null", ""},
       }) {
    auto value = json::Parse(c.source_json);
    // Each source must itself be valid JSON; the broken text is therefore wrapped in a JSON
    // string.
    ASSERT_TRUE(value) << c.source_json;
    EXPECT_EQ(ExtractCodexParentThreadID(*value), c.want) << c.source_json;
  }
}

// Fills only ParentByChild and leaves Threads empty, so lookups on the result go through the
// spawn-edge fallback. A child listed twice keeps its last parent.
CodexMetadata chain(const std::vector<std::pair<std::string, std::string>>& child_parent) {
  CodexMetadata index;
  for (const auto& [child, parent] : child_parent) index.ParentByChild[child] = parent;
  return index;
}

TEST(ResolveRootThreadID, FollowsParentsAtMostEightLevelsAndStopsAtALoop) {
  CodexMetadata tree = chain({{"child", "parent"}, {"parent", "grandparent"}});
  // Gives "child" a record too, whose padded parent id must be trimmed before the next step can
  // find "parent" in the map.
  tree.Threads["child"].ParentThreadID = " parent ";
  EXPECT_EQ(tree.ResolveRootThreadID(" child "), "grandparent");
  EXPECT_EQ(tree.ResolveRootThreadID("grandparent"), "grandparent");
  EXPECT_EQ(tree.ResolveRootThreadID("  "), "");

  CodexMetadata loop = chain({{"a", "b"}, {"b", "a"}});
  // From "a" the walk reaches "b", whose parent "a" was already visited, so it stops at "b". The
  // root of a loop thus depends on where the walk starts.
  EXPECT_EQ(loop.ResolveRootThreadID("a"), "b");
  CodexMetadata self_loop = chain({{"self", "self"}});
  EXPECT_EQ(self_loop.ResolveRootThreadID("self"), "self");

  // Links t0 to t1 and so on up to t10. Eight steps from t0 end at t8, although t8 still has a
  // parent; a change to kCodexAncestorLimit moves this result.
  std::vector<std::pair<std::string, std::string>> ten;
  for (int i = 0; i < 10; ++i) ten.emplace_back("t" + std::to_string(i), "t" + std::to_string(i + 1));
  CodexMetadata ten_chain = chain(ten);
  EXPECT_EQ(ten_chain.ResolveRootThreadID("t0"), "t8");
}

}  // namespace
}  // namespace tavoro::parser
