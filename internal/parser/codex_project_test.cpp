/*
 * Checks how threads are filed under projects, using real folders below a temporary home and an
 * index filled in memory. The fixture sets up two projects, one with two roots and one with a git
 * clone as its only root, plus a folder that belongs to neither. Each fixture test then adds the
 * threads, names or flags it needs and resolves a thread against them. The last test does without
 * the fixture and uses an empty index.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

using testing::TempDir;
using testing::WriteFile;

constexpr std::string_view kTemporary = "临时会话 · ";

class CodexProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A git clone and a plain folder, both inside Codex projects.
    WriteFile(repo_ + "/.git/config", "[remote \"origin\"]\n\turl = git@h.example:team/app.git\n");
    // This branch differs from the "record-branch" used below, so a test can tell which source
    // won.
    WriteFile(repo_ + "/.git/HEAD", "ref: refs/heads/main\n");
    ASSERT_TRUE(base::MkdirAll(plain_ + "/deep/er"));
    ASSERT_TRUE(base::MkdirAll(loose_));
    index_.UserHome = home_;
    // The second root is never created on disk; being listed is enough to make the project
    // multi-root.
    addProject({"multi", "Multi Root", {plain_, dir_.at("elsewhere")}});
    addProject({"single", "Single Root", {repo_}});
  }

  // Files a copy under each root first, because the last line moves the project away.
  void addProject(CodexProject project) {
    for (const std::string& root : project.RootPaths) index_.ProjectsByPath[root] = project;
    index_.ProjectsByID[project.ID] = std::move(project);
  }
  // Hands out the entry itself so that a test can fill in more fields. Calling it again with the
  // same id keeps the entry but sets its parent anew.
  CodexThreadMeta& thread(const std::string& id, const std::string& parent = "") {
    CodexThreadMeta& t = index_.Threads[id];
    t.ID = id;
    t.ParentThreadID = parent;
    return t;
  }

  // Members are built in this order: the paths need dir_, and the HOME override needs home_.
  TempDir dir_;
  std::string home_ = dir_.at("home");
  // Detection stops its manifest search at the home folder.
  testing::ScopedEnv home_env_{"HOME", home_};
  std::string repo_ = dir_.at("home/src/app");
  std::string plain_ = dir_.at("home/notes");
  std::string loose_ = dir_.at("home/loose");
  CodexMetadata index_;
};

TEST_F(CodexProjectTest, AnAssignedMultiRootProjectGetsTheCodexKey) {
  // Only the assignment exists, with no entry in Threads, which is why the returned record equals
  // a default one.
  index_.ThreadProjectIDs["t"] = "multi";
  auto [project, record] = index_.ResolveProject("t", plain_ + "/deep/");
  EXPECT_EQ(project.Key, "codex:multi");
  EXPECT_EQ(project.Name, "Multi Root");
  EXPECT_EQ(project.WorkspacePath, plain_ + "/deep");
  EXPECT_EQ(record, CodexThreadMeta{});
}

TEST_F(CodexProjectTest, ASingleRootRepositoryKeepsTheDetectedKeyAndTakesTheCodexName) {
  CodexThreadMeta& t = thread("t");
  t.GitBranch = "record-branch";
  t.GitOriginURL = "record-origin";
  // No project id is set at this point; the match comes from climbing from src/pkg up to the
  // clone.
  auto [project, record] = index_.ResolveProject("t", repo_ + "/src/pkg");
  EXPECT_EQ(project.Key, "h.example/team/app");
  EXPECT_EQ(project.Name, "Single Root");
  EXPECT_EQ(project.GitBranch, "main");  // detection wins over the record
  EXPECT_EQ(project.GitRepo, "h.example/team/app");

  // A folder without a repository of its own gets the project's id as key and the record's git data.
  index_.ThreadProjectIDs["t"] = "single";
  // Changes only the copy found by id. With neither a working directory nor a recorded one, this
  // root becomes the folder.
  index_.ProjectsByID["single"].RootPaths = {loose_};
  auto [from_root, ignored] = index_.ResolveProject("t", "");
  EXPECT_EQ(from_root.WorkspacePath, loose_);
  EXPECT_EQ(from_root.Key, "loose");
  EXPECT_EQ(from_root.GitRepo, "record-origin");
  EXPECT_EQ(from_root.GitBranch, "record-branch");
}

TEST_F(CodexProjectTest, SubAgentsTakeTheirAncestorsProjectAndProjectlessness) {
  thread("grandparent").ProjectID = "multi";
  thread("parent", "grandparent");
  thread("child", "parent");
  // The folder lies in no project, so "multi" can only come from the grandparent, two steps up.
  auto [project, record] = index_.ResolveProject("child", loose_);
  EXPECT_EQ(project.Key, "codex:multi");
  EXPECT_EQ(record.ID, "child");

  // A projectless parent makes a child a temporary session even inside a project's folder.
  thread("free-parent");
  index_.ProjectlessIDs["free-parent"] = true;
  CodexThreadMeta& free_child = thread("free-child", "free-parent");
  free_child.Name = "Quick check";
  // The clone is the root of "single", so a folder match would succeed if the inherited flag did
  // not prevent it.
  auto [temporary, unused] = index_.ResolveProject("free-child", repo_);
  EXPECT_EQ(temporary.Key, "general");
  EXPECT_EQ(temporary.Name, std::string(kTemporary) + "Quick check");
  EXPECT_EQ(temporary.WorkspacePath, repo_);
}

TEST_F(CodexProjectTest, HomeAndScratchFoldersAreTemporarySessions) {
  thread("titled").Title = "  Look   around ";
  for (const std::string& cwd :
       {home_, home_ + "/", home_ + "/Documents/Codex/2026-01-02", home_ + "/documents/CODEX/2026-01-02/sub/dir"}) {
    auto [project, record] = index_.ResolveProject("titled", cwd);
    EXPECT_EQ(project.Key, "general") << cwd;
    EXPECT_EQ(project.Name, std::string(kTemporary) + "Look around") << cwd;
    EXPECT_EQ(record.Name, "Look around") << cwd;
  }
  // No thread, name or title is known under this id, so the temporary session keeps the plain
  // general name.
  EXPECT_EQ(index_.ResolveProject("untitled", home_).first.Name, "general");
  // Not a date folder, so plain detection.
  EXPECT_EQ(index_.ResolveProject("untitled", home_ + "/Documents/Codex/2026-01-0x").first.Key, "2026-01-0x");
}

TEST_F(CodexProjectTest, AnUnknownFolderFiledAsGeneralIsNamedAfterTheTitle) {
  index_.SessionIndexNames["t"] = "Fix tests";
  // "/" is no scratch folder; it reaches plain detection, gets the general key and only then the
  // title. The next folder gets a key of its own, so the title goes unused.
  EXPECT_EQ(index_.ResolveProject("t", "/").first.Name, std::string(kTemporary) + "Fix tests");
  EXPECT_EQ(index_.ResolveProject("t", loose_).first.Name, "loose");
}

TEST_F(CodexProjectTest, TitlesAreCutToEightyCodePoints) {
  const std::string long_name(81, 'n');
  index_.SessionIndexNames["indexed"] = long_name;
  auto [indexed_project, indexed] = index_.ResolveProject("indexed", home_);
  EXPECT_EQ(indexed.Name, std::string(80, 'n'));

  std::string wide;
  // Each character takes three bytes in UTF-8, so a cut at 80 bytes would leave 26 whole ones
  // instead of 80.
  for (int i = 0; i < 85; ++i) wide += "題";
  thread("recorded").Name = wide;
  auto [project, record] = index_.ResolveProject("recorded", home_);
  EXPECT_EQ(record.Name, wide);  // the record keeps its own name
  EXPECT_EQ(base::RuneCount(project.Name), base::RuneCount(kTemporary) + 80);
}

TEST_F(CodexProjectTest, MatchProjectByPathFindsTheNearestRoot) {
  EXPECT_EQ(index_.MatchProjectByPath(plain_ + "/deep/er")->ID, "multi");
  EXPECT_EQ(index_.MatchProjectByPath(" " + repo_ + " ")->ID, "single");
  // The home folder lies above the roots, and the search only goes upwards.
  EXPECT_FALSE(index_.MatchProjectByPath(home_));
  EXPECT_FALSE(index_.MatchProjectByPath("relative/path"));
  EXPECT_FALSE(index_.MatchProjectByPath("  "));
}

TEST(CodexProjectWithoutIndex, AnEmptyIndexFindsNothingCodexSpecific) {
  const CodexMetadata none;
  // The dated pattern alone is enough here; no home folder has to be known.
  auto [scratch, record] = none.ResolveProject("t", "/Users/x/Documents/Codex/2026-03-04");
  EXPECT_EQ(scratch.Key, "general");
  EXPECT_EQ(scratch.Name, "general");
  EXPECT_EQ(record, CodexThreadMeta{});
  EXPECT_EQ(none.ResolveProject("t", "/srv/tool").first.Key, "tool");
  EXPECT_EQ(none.MatchProjectByPath("/srv/tool"), nullptr);
  EXPECT_EQ(none.ResolveRootThreadID(" t "), "t");
  EXPECT_TRUE(isCodexScratchDir("/home/u/", "/home/u"));
  EXPECT_FALSE(isCodexScratchDir("", ""));
  EXPECT_FALSE(isCodexScratchDir("/x/documents/codex/2026-01-02x", ""));
}

}  // namespace
}  // namespace tavoro::parser
