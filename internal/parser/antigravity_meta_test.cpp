/*
 * Writes project files, sub-agent descriptors and a conversation database below a temporary home,
 * loads them through the metadata loaders, and checks the index and the lookups on it. The write
 * helpers have to run before the load, because a loader can only pick up what is on disk when it
 * is called. Tests of the root list and of the root search need no files: the first passes literal
 * paths and the second fills the conversation map by hand. Tests that resolve a project create
 * real folders, while the others use paths such as "/w/two" as plain text.
 */
#include "internal/parser/antigravity_meta.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/path.h"
#include "internal/parser/antigravity_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::ScopedEnv;
using testing::TempDir;

std::vector<std::string> keysOf(const auto& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

class AntigravityMetaTest : public ::testing::Test {
 protected:
  std::string home() const { return dir_.at("home"); }
  std::string gemini(std::string_view rel = "") const { return base::Join({home(), ".gemini", rel}); }
  // Creates the folder and returns its absolute path. A failed creation marks the test as failed
  // but still returns the path, so the body runs on.
  std::string workspace(std::string_view name) const {
    std::string path = dir_.at(std::string("w/") + std::string(name));
    EXPECT_TRUE(base::MkdirAll(path));
    return path;
  }

  void writeProject(std::string_view file, const std::string& json) {
    testing::WriteFile(gemini("config/projects/" + std::string(file)), json);
  }
  // The folder name supplies the parent conversation and the file stem the child's ID when the
  // JSON has no conversationId: "root" and "nameonly.json" with {} give "nameonly" below "root".
  // The data directory selects which of the sibling application folders holds the descriptor.
  void writeDescriptor(std::string_view parent, std::string_view file, const std::string& json,
                       std::string_view data_dir = "antigravity") {
    testing::WriteFile(gemini(std::string(data_dir) + "/brain/" + std::string(parent) +
                              "/.system_generated/subagents/" + std::string(file)),
                       json);
  }
  // The tests insert without a column list, so their values must follow this column order: ID,
  // title, preview, project, workspaces, parent, depth, agent.
  void writeDatabase(std::string_view rows_sql) {
    testing::CreateDatabase(gemini("antigravity/conversation_summaries.db"),
                            "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, preview TEXT,"
                            " project_id TEXT, workspace_uris TEXT, parent_conversation_id TEXT,"
                            " nesting_depth INTEGER, agent_name TEXT);"
                            "CREATE TABLE conversation_parents (conversation_id TEXT, parent_id TEXT);" +
                                std::string(rows_sql));
  }
  static std::string folder(const std::string& path) { return R"({"folderUri":"file://)" + path + R"("})"; }

  // Must stay above home_env_, whose initialiser calls dir_.at(). Members are destroyed in reverse
  // order, so the environment guard also goes before the directory.
  TempDir dir_;
  ScopedEnv home_env_{"HOME", dir_.at("home")};
};

TEST_F(AntigravityMetaTest, RootsPreferOverridesAndDropConfigAndRepeats) {
  // "/h/.gemini/config" is reduced to its parent, the blank is dropped, and "/H/.GEMINI/" repeats
  // the first entry apart from case. The home's own root is a repeat too, which leaves two of five
  // candidates.
  EXPECT_THAT(antigravityGeminiRoots("/h", {"/h/.gemini/config", " ", "/H/.GEMINI/", "/custom//gem"}),
              ElementsAre("/h/.gemini", "/custom/gem"));
  // A blank home must add no root, not a ".gemini" relative to the working directory.
  EXPECT_THAT(antigravityGeminiRoots(" ", {}), IsEmpty());
  EXPECT_THAT(antigravityGeminiRoots("/h", {""}), ElementsAre("/h/.gemini"));
}

TEST_F(AntigravityMetaTest, ProjectFilesByIdentifierAndByFolder) {
  // The second resource names one folder twice, directly and through gitFolder, with an encoded
  // space. It must come out decoded and once.
  writeProject("a.json", R"({"id":"p1","name":"One","projectResources":{"resources":[)" + folder("/w/shared") +
                             R"(,{"folderUri":"file:///w/with%20space","gitFolder":{"folderUri":"file:///w/with%20space"}}]}})");
  writeProject("b.json", R"({"id":"p2","name":"Two","projectResources":{"resources":[)" + folder("/w/shared") + "," +
                             folder("/w/two") + "]}}");
  // The sidecar stays reachable by ID, but its folder must not enter the path index.
  writeProject("c.json", R"({"id":"side","name":"Side","sidecar":{"sidecarId":"s1"},"projectResources":{"resources":[)" +
                             folder("/w/side") + "]}}");
  // The ID "cli" is not generic, so the name alone has to exclude this project from the path
  // index, despite its capitals and outer spaces.
  writeProject("d.json", R"({"id":"cli","name":" CLI Project ","projectResources":{"resources":[)" +
                             folder("/w/cli") + "]}}");
  // Without an ID the file stem takes its place, giving the key "noid".
  writeProject("noid.json", R"({"name":"Nameless"})");
  // Cut-off JSON is skipped without stopping the load, and the file after it is skipped for its
  // extension.
  writeProject("broken.json", R"({"id":)");
  writeProject("ignored.txt", R"({"id":"txt"})");

  // The override root has no project folder, so the home's is read.
  AntigravityMetadata md = LoadAntigravityProjects(home(), {dir_.at("elsewhere")});
  EXPECT_THAT(keysOf(md.ProjectsByID), ElementsAre("cli", "noid", "p1", "p2", "side"));
  EXPECT_THAT(md.ProjectsByID["p1"].WorkspacePaths, ElementsAre("/w/shared", "/w/with space"));
  EXPECT_TRUE(md.ProjectsByID["side"].IsSidecar);
  EXPECT_EQ(md.ProjectsByID["noid"].Name, "Nameless");
  EXPECT_THAT(keysOf(md.ProjectsByPath), ElementsAre("/w/shared", "/w/two", "/w/with space"));
  EXPECT_EQ(md.ProjectsByPath["/w/shared"].ID, "p1");  // first in name order

  // The path is trimmed and then followed upwards, from /w/two/src/deep over /w/two/src to /w/two,
  // which p2 owns.
  const AntigravityProject* owner = MatchProjectByPath(&md, " /w/two/src/deep/ ");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->ID, "p2");
  EXPECT_EQ(MatchProjectByPath(&md, "/w/side/x"), nullptr);
  // Matching goes by whole path elements, so "/w/two" does not own "/w/twofold" although it is a
  // textual prefix.
  EXPECT_EQ(MatchProjectByPath(&md, "/w/twofold"), nullptr);
  EXPECT_EQ(MatchProjectByPath(nullptr, "/w/two"), nullptr);
}

// A descriptor wins over the database for the parent and the agent; the table supplies the rest, and
// the deeper nesting counts.
TEST_F(AntigravityMetaTest, DescriptorsAndDatabaseRowsMerge) {
  // The role is preferred to typeName and trimmed, and the empty first URI is passed over for the
  // second.
  writeDescriptor("root", "child.json",
                  R"({"conversationId":"child","subagentDescriptor":{"typeName":"x","role":" researcher "},)"
                  R"("workspaceUris":["", "file:///w/one/sub"]})");
  // A conversation listed as its own parent gets no record, so "root" is missing from the expected
  // keys.
  writeDescriptor("root", "self.json", R"({"conversationId":"root"})");
  writeDescriptor("root", "nameonly.json", R"({})");
  // "child" disagrees with its descriptor on parent and agent, and its title needs its white space
  // collapsed. "prev" has an empty title and falls back to the preview. "orphan" exists only in
  // the parents table, and the row with the empty ID is dropped.
  writeDatabase(
      "INSERT INTO conversation_summaries VALUES ('child', '  Child' || char(10) || '  title ', NULL, 'p9',"
      " NULL, 'db-parent', 3, 'db-agent');"
      "INSERT INTO conversation_summaries VALUES ('prev', '', ' a   preview ', NULL, '[\"file:///w/p\"]', NULL, 0, NULL);"
      "INSERT INTO conversation_parents VALUES ('orphan', 'its-parent'), ('', 'nobody');");

  AntigravityMetadata md = LoadAntigravityMetadata(home(), {});
  // The keys are compared first because operator[] below would insert a default record for any
  // missing one.
  EXPECT_THAT(keysOf(md.Conversations), ElementsAre("child", "nameonly", "orphan", "prev"));
  const AntigravityConversationMeta& child = md.Conversations["child"];
  EXPECT_EQ(child.ParentConversationID, "root");
  EXPECT_EQ(child.AgentName, "researcher");
  EXPECT_EQ(child.Title, "Child title");
  EXPECT_EQ(child.WorkspacePath, "/w/one/sub");
  EXPECT_EQ(child.NestingDepth, 3);
  EXPECT_EQ(md.Conversations["nameonly"].ParentConversationID, "root");
  EXPECT_EQ(md.Conversations["prev"].Title, "a preview");
  EXPECT_EQ(md.Conversations["prev"].WorkspacePath, "/w/p");
  EXPECT_EQ(md.Conversations["orphan"].ParentConversationID, "its-parent");
  // No depth is stored for "orphan"; having a parent is enough to put it at 1.
  EXPECT_EQ(md.Conversations["orphan"].NestingDepth, 1);
}

TEST_F(AntigravityMetaTest, ChildInheritsTheNearestRealProjectAndTitle) {
  const std::string one = workspace("one");
  writeProject("p1.json", R"({"id":"p1","name":"One","projectResources":{"resources":[)" + folder(one) + "]}}");
  // Only "gp" has a real project. "par" has none and "ch" has a generic one, so p1 must pass
  // through two links, while the title for "ch" comes from "par", the nearer ancestor.
  writeDatabase(
      "INSERT INTO conversation_summaries VALUES ('gp', 'Grand', NULL, 'p1', NULL, NULL, 0, NULL);"
      "INSERT INTO conversation_summaries VALUES ('par', 'Parent title', NULL, NULL, NULL, 'gp', 1, NULL);"
      "INSERT INTO conversation_summaries VALUES ('ch', NULL, NULL, 'default-cli-project', NULL, 'par', 2, NULL);");

  AntigravityMetadata md = LoadAntigravityMetadata(home(), {});
  const AntigravityConversationMeta& ch = md.Conversations["ch"];
  EXPECT_EQ(ch.ProjectID, "p1");
  EXPECT_EQ(ch.ProjectName, "One");
  EXPECT_EQ(ch.Title, "Parent title");
  // No row has a workspace, so this path can only come from the folder of p1.
  EXPECT_EQ(ch.WorkspacePath, one);
  EXPECT_EQ(ResolveRootConversationID(&md, " ch "), "gp");
}

TEST_F(AntigravityMetaTest, ResolvesProjectsFromFoldersAndIdentifiers) {
  const std::string one = workspace("one");
  const std::string two_a = workspace("two-a");
  const std::string two_b = workspace("two-b");
  writeProject("p1.json", R"({"id":"p1","name":"One","projectResources":{"resources":[)" + folder(one) + "]}}");
  writeProject("p2.json", R"({"id":"p2","name":"Two","projectResources":{"resources":[)" + folder(two_a) + "," +
                              folder(two_b) + "]}}");
  writeDatabase(
      "INSERT INTO conversation_summaries VALUES ('in-one', 'T1', NULL, NULL, NULL, NULL, 0, NULL);"
      "INSERT INTO conversation_summaries VALUES ('in-two', 'T2', NULL, 'p2', NULL, NULL, 0, NULL);"
      "INSERT INTO conversation_summaries VALUES ('loose', 'Fix  login', NULL, 'outside-of-project', NULL, NULL, 0,"
      " NULL);");
  AntigravityMetadata md = LoadAntigravityMetadata(home(), {});

  // A sub-folder is detected at its workspace root; one folder keeps the detected key.
  auto [p1, m1] = ResolveProject(&md, "in-one", one + "/src/deep");
  EXPECT_EQ(p1.WorkspacePath, one);
  EXPECT_EQ(p1.Key, "one");
  EXPECT_EQ(p1.Name, "One");
  EXPECT_EQ(m1.ProjectID, "p1");

  // Two folders make the key the project's own.
  auto [p2, m2] = ResolveProject(&md, "in-two", "");
  EXPECT_EQ(p2.Key, "antigravity:p2");
  EXPECT_EQ(p2.Name, "Two");
  // With no workspace passed or stored, the first folder listed in the project file is used.
  EXPECT_EQ(p2.WorkspacePath, two_a);

  // A generic project and no folder leave the key "general", and the title, with its double space
  // collapsed, tells such conversations apart by name.
  auto [loose, loose_meta] = ResolveProject(&md, "loose", "");
  EXPECT_EQ(loose.Key, "general");
  EXPECT_EQ(loose.Name, "临时会话 · Fix login");
  EXPECT_EQ(loose_meta.ProjectName, "");

  auto [absent, absent_meta] = ResolveProject(nullptr, "in-one", "");
  EXPECT_EQ(absent.Key, "general");
  EXPECT_EQ(absent.Name, "general");
}

TEST_F(AntigravityMetaTest, RootSearchEndsAtCyclesAndAfterEightLinks) {
  AntigravityMetadata md;
  md.Conversations["A"].ParentConversationID = "B";
  md.Conversations["B"].ParentConversationID = "A";
  // Twelve links, c0 to c12, are more than the search follows: eight steps from c0 end at c8. c12
  // has no record of its own.
  for (int i = 0; i < 12; ++i) md.Conversations["c" + std::to_string(i)].ParentConversationID = "c" + std::to_string(i + 1);
  md.Conversations["lone"].ParentConversationID = " ";

  // From A the search reaches B, whose parent A was already visited, so it stops at B.
  EXPECT_EQ(ResolveRootConversationID(&md, "A"), "B");
  EXPECT_EQ(ResolveRootConversationID(&md, "c0"), "c8");
  // A parent of only white space counts as none.
  EXPECT_EQ(ResolveRootConversationID(&md, "lone"), "lone");
  EXPECT_EQ(ResolveRootConversationID(&md, "unknown"), "unknown");
  EXPECT_EQ(ResolveRootConversationID(nullptr, " A "), "A");
}

// The hook's loader reads only the conversation and its ancestors, and an identifier reaches the
// query only as a quoted literal.
TEST_F(AntigravityMetaTest, SingleConversationLoaderReadsOnlyTheChain) {
  // The doubled quote stores the ID it's. The summary row of "mid" has no parent, so the chain
  // reaches "top" only if the parents table is read as well.
  writeDatabase(
      "INSERT INTO conversation_summaries VALUES ('it''s', 'Quoted', NULL, NULL, NULL, 'mid', 2, NULL);"
      "INSERT INTO conversation_summaries VALUES ('mid', 'Middle', NULL, NULL, NULL, NULL, 1, NULL);"
      "INSERT INTO conversation_parents VALUES ('mid', 'top');"
      "INSERT INTO conversation_summaries VALUES ('top', 'Top', NULL, NULL, NULL, NULL, 0, NULL);"
      "INSERT INTO conversation_summaries VALUES ('unrelated', 'Other', NULL, NULL, NULL, NULL, 0, NULL);");
  writeDescriptor("elsewhere", "unrelated-sub.json", R"({})");

  AntigravityMetadata md = LoadAntigravityConversationByID(home(), "it's", {});
  EXPECT_THAT(keysOf(md.Conversations), ElementsAre("it's", "mid", "top"));
  EXPECT_EQ(md.Conversations["it's"].Title, "Quoted");
  EXPECT_EQ(ResolveRootConversationID(&md, "it's"), "top");

  // Pasted in unquoted, this ID would end the literal and make the condition true for every row.
  // As a quoted value it matches none.
  AntigravityMetadata injected = LoadAntigravityConversationByID(home(), "x' OR '1'='1", {});
  EXPECT_THAT(injected.Conversations, IsEmpty());
  // An ID that is really a relative path must not lead to a descriptor in another conversation's
  // folder.
  AntigravityMetadata separator = LoadAntigravityConversationByID(home(), "../elsewhere/unrelated-sub", {});
  EXPECT_THAT(separator.Conversations, IsEmpty());
}

TEST_F(AntigravityMetaTest, WithoutSQLiteFilesAndInheritanceStillWork) {
  const std::string one = workspace("one");
  writeProject("p1.json", R"({"id":"p1","name":"One","projectResources":{"resources":[)" + folder(one) + "]}}");
  // The two descriptors lie in different application folders, so the chain from "grandchild" to
  // "child" has to be joined across them.
  writeDescriptor("root", "child.json", R"({"workspaceUris":["file://)" + one + R"(/pkg"]})", "antigravity-cli");
  writeDescriptor("child", "grandchild.json", R"({})", "antigravity-ide");
  writeDatabase("INSERT INTO conversation_summaries VALUES ('child', 'From DB', NULL, NULL, NULL, NULL, 0, NULL);");
  // With PATH naming an empty folder sqlite3 cannot be found, so the title "From DB" stays out of
  // reach and is expected empty below.
  TempDir empty_bin;
  ScopedEnv path("PATH", empty_bin.path());

  // Both loaders must give the same chain. The braced list lives until the loop ends, so the
  // references stay valid.
  for (const AntigravityMetadata& md :
       {LoadAntigravityMetadata(home(), {}), LoadAntigravityConversationByID(home(), "grandchild", {})}) {
    ASSERT_THAT(keysOf(md.Conversations), UnorderedElementsAre("child", "grandchild"));
    const AntigravityConversationMeta& grandchild = md.Conversations.at("grandchild");
    EXPECT_EQ(grandchild.ParentConversationID, "child");
    EXPECT_EQ(grandchild.WorkspacePath, one + "/pkg");
    // The inherited workspace is a sub-folder of p1's folder, and that is what links the
    // conversation to the project.
    EXPECT_EQ(grandchild.ProjectID, "p1");
    EXPECT_EQ(grandchild.ProjectName, "One");
    EXPECT_EQ(md.Conversations.at("child").Title, "");
  }
}

TEST_F(AntigravityMetaTest, DamagedDatabaseLeavesFilesIntact) {
  writeProject("p1.json", R"({"id":"p1","name":"One"})");
  writeDescriptor("root", "child.json", R"({})");
  // One file is no database; the other is empty, which SQLite opens as a database without tables.
  // Neither may cost the project or the descriptor.
  testing::WriteFile(gemini("antigravity/conversation_summaries.db"), "not a database at all");
  testing::WriteFile(gemini("antigravity-cli/conversation_summaries.db"), "");

  AntigravityMetadata md = LoadAntigravityConversationByID(home(), "child", {});
  EXPECT_THAT(keysOf(md.ProjectsByID), ElementsAre("p1"));
  EXPECT_THAT(keysOf(md.Conversations), ElementsAre("child"));
  EXPECT_THAT(keysOf(LoadAntigravityMetadata(home(), {}).Conversations), ElementsAre("child"));
}

}  // namespace
}  // namespace tavoro::parser
