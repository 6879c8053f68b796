/*
 * Covers the two halves of plan handling. The parsing tests feed in literal engine answers and
 * need no files, while the path tests build a small workspace in a scratch home, with real links,
 * because half of the refusals depend on what is on disk. Refusal texts are compared word for
 * word, so the fixture fixes the interface language first.
 */
#include "internal/relay/relay_plan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "tests/support/scratch_home.h"

namespace tavoro::relay {
namespace {

TEST(RelayPlanParsing, PicksTheJSONPlanOutOfFreeText) {
  // The python block also holds braces, but it is skipped by its language, so the json block
  // before it is used.
  auto fenced = parseRelayArtifactPlan(
      "Here:\n```json\n{\"summary\":\"PRD and mock\",\"artifacts\":[{\"path\":\"/w/prd.md\",\"note\":\"requirements\"}]}\n```\n"
      "and a script:\n```python\nprint({'a': 1})\n```\n");
  ASSERT_TRUE(fenced) << fenced.error().message();
  EXPECT_EQ(fenced->summary, "PRD and mock");
  ASSERT_EQ(fenced->artifacts.size(), 1u);
  EXPECT_EQ(fenced->artifacts[0].path, "/w/prd.md");
  EXPECT_EQ(fenced->artifacts[0].note, "requirements");

  // The last fence wins over an earlier one.
  auto later = parseRelayArtifactPlan("```json\n{\"summary\":\"old\"}\n```\n```\n{\"summary\":\"new\",\"artifacts\":[]}\n```");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->summary, "new");

  // The braces inside the summary text must not end the object early.
  auto bare_object = parseRelayArtifactPlan(R"(I looked around. {"summary":"none {odd} here","artifacts":[]})");
  ASSERT_TRUE(bare_object) << bare_object.error().message();
  EXPECT_EQ(bare_object->summary, "none {odd} here");
  EXPECT_TRUE(bare_object->artifacts.empty());

  // The inner object is tried before the list. It parses but has neither a summary nor artifacts,
  // so the search goes on to the list around it. The note checks that an escaped quote and a brace
  // within a string are passed over.
  auto list = parseRelayArtifactPlan(R"(Files: [{"path":"docs/a.md","note":"the \"main\" doc }"}] done)");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->summary, "");
  ASSERT_EQ(list->artifacts.size(), 1u);
  EXPECT_EQ(list->artifacts[0].note, "the \"main\" doc }");
}

TEST(RelayPlanParsing, Errors) {
  EXPECT_EQ(parseRelayArtifactPlan(" \n").error().message(), "empty agent output");
  EXPECT_EQ(parseRelayArtifactPlan("no plan at all").error().message(),
            "no valid JSON artifact plan found in agent output");
  EXPECT_FALSE(parseRelayArtifactPlan("{\"other\":1}"));  // no summary, no list
  // The fence is found but its content does not parse, and the unclosed brace leaves no balanced
  // block to fall back on.
  EXPECT_FALSE(parseRelayArtifactPlan("```json\n{broken\n```"));
}

TEST(LastBalancedBlock, QuotesAndStrayBrackets) {
  // Both blocks are balanced and the later one wins; the quoted brace in the first must not close
  // it.
  EXPECT_EQ(lastBalancedBlock(R"(a {"x":"}"} b {"y":{"z":1}} c)", '{', '}'), R"({"y":{"z":1}})");
  EXPECT_EQ(lastBalancedBlock("} {a} }", '{', '}'), "{a}");
  EXPECT_EQ(lastBalancedBlock("{ unclosed", '{', '}'), "");
}

// Gives each path test a workspace with one good file, an empty one, an environment file, a folder
// and a link to a key, plus a file outside and one in the data home. The single candidate is the
// good file.
class RelayPathTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    // The language preference is shared beyond this fixture, so it is saved here and put back in
    // TearDown.
    language_ = i18n::ConfiguredLanguage();
    i18n::SetPreference("en");
    ws_ = root_ + "/ws";
    write(ws_ + "/docs/PRD.md", "prd");
    write(ws_ + "/empty.md", "");
    write(ws_ + "/.env", "A=1");
    ASSERT_TRUE(base::MkdirAll(ws_ + "/dir"));
    write(user_home_ + "/.ssh/id_rsa", "key");
    // The link has a harmless name inside the workspace, so only its real path gives it away.
    ASSERT_EQ(symlink((user_home_ + "/.ssh/id_rsa").c_str(), (ws_ + "/notes.txt").c_str()), 0);
    write(root_ + "/other/file.md", "x");
    write(home_ + "/config.json", "{}");
    LocalArtifactCandidate c;
    c.Path = ws_ + "/docs/PRD.md";
    c.Name = "PRD.md";
    c.RelPath = "docs/PRD.md";
    candidates_ = {c};
  }
  void TearDown() override {
    i18n::SetPreference(language_);
    ScratchHomeTest::TearDown();
  }
  // A failed ASSERT here leaves this helper only, not the test or SetUp that called it.
  void write(const std::string& path, std::string_view data) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, data));
  }
  std::string language_, ws_;
  std::vector<LocalArtifactCandidate> candidates_;
};

TEST_F(RelayPathTest, ResolvesAgainstCandidatesThenTheWorkspace) {
  // With no workspace given, these two can resolve only through the candidate, once by relative
  // path and once by bare name, both in another letter case.
  auto by_candidate = resolveAndValidateRelayArtifactPath("./docs/prd.md", "", candidates_, home_);
  ASSERT_TRUE(by_candidate) << by_candidate.error();
  EXPECT_EQ(by_candidate->abs_path, ws_ + "/docs/PRD.md");
  EXPECT_EQ(by_candidate->rel_path, "docs/PRD.md");
  auto by_name = resolveAndValidateRelayArtifactPath("prd.MD", "", candidates_, home_);
  ASSERT_TRUE(by_name);
  // With no candidates the workspace alone has to accept the path, and "docs/.." must be cleaned
  // away first.
  auto by_workspace = resolveAndValidateRelayArtifactPath(ws_ + "/docs/../docs/PRD.md", ws_, {}, home_);
  ASSERT_TRUE(by_workspace) << by_workspace.error();
  EXPECT_EQ(by_workspace->rel_path, "docs/PRD.md");
}

TEST_F(RelayPathTest, RefusalsCarryTheirReasons) {
  struct Case {
    std::string path;
    std::string workspace;
    std::string reason;
  };
  // escape.md lies in the workspace by name, but its target does not. The real path is checked
  // before the file type, so the reason is "Outside" and not "Not a regular file".
  ASSERT_EQ(symlink((root_ + "/other/file.md").c_str(), (ws_ + "/escape.md").c_str()), 0);
  // The file in the data home also lies outside the workspace; its row shows that the
  // sensitive-path reason comes first. "docs/none.md" has neither a candidate nor a workspace to
  // be resolved against.
  const std::vector<Case> cases = {
      {" ", ws_, "Path is empty"},
      {"escape.md", ws_, "Outside the session's workspace and discovered artifacts"},
      {"docs/none.md", "", "Cannot resolve to a valid local path"},
      {".env", ws_, "Blocked sensitive or restricted path"},
      {"../../etc/hosts", ws_, "Outside the session's workspace and discovered artifacts"},
      {"/etc/hosts", ws_, "Outside the session's workspace and discovered artifacts"},
      {home_ + "/config.json", ws_, "Blocked sensitive or restricted path"},
      {"notes.txt", ws_, "Blocked sensitive or restricted path"},
      {root_ + "/other/file.md", ws_, "Outside the session's workspace and discovered artifacts"},
      {"missing.md", ws_, "File does not exist"},
      {"dir", ws_, "Not a regular file"},
      {"empty.md", ws_, "File is empty"},
  };
  for (const Case& c : cases) {
    auto result = resolveAndValidateRelayArtifactPath(c.path, c.workspace, candidates_, home_);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error(), c.reason) << c.path;
  }
}

}  // namespace
}  // namespace tavoro::relay
