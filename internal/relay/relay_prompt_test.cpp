/*
 * Checks how the prompt for picking out a round's deliverables is assembled: stage wording,
 * candidate files, escaped names, recent turns and session order. The fixture runs in a scratch
 * home with the interface language pinned to English, and file ages are set against one fixed
 * clock value, so results do not shift with the day or the user's settings. The layout and
 * escaping tests build their candidates by hand, while the workspace scan works on real files and
 * the snippet fetch talks to a fake server.
 */
#include "internal/relay/relay_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "tests/support/scratch_home.h"
#include "tests/support/fake_server.h"

namespace tavoro::relay {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Midnight UTC on 1 January 2026. write() spells out the same number for its timestamps, so both
// must change together or file ages drift from the clock passed to the scan.
const base::Time kNow = base::FromUnix(1767225600);
constexpr int64_t kDay = 86400;

class RelayPromptTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    // SetPreference changes state that outlives the test, so the old value is read first and put
    // back in TearDown.
    language_ = i18n::ConfiguredLanguage();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    i18n::SetPreference(language_);
    ScratchHomeTest::TearDown();
  }
  // Creates the parent folders, writes the data and backdates the file by age seconds before kNow:
  // an age of kDay gives 1767139200.
  std::string write(const std::string& path, int64_t age, std::string_view data = "content") {
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)));
    EXPECT_TRUE(base::WriteFileAtomic(path, data));
    // Sets access and modification time alike. This has to follow the write, which would otherwise
    // leave the current time on the file.
    const struct timespec times[2] = {{1767225600 - age, 0}, {1767225600 - age, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  std::string language_;
};

TEST_F(RelayPromptTest, StageDescriptionsMatchExactly) {
  // A blank stage falls back to general, and a known one is trimmed and labelled. Matching is
  // case-sensitive: "Design" comes back unchanged, whereas "design" gets its label in
  // PromptLayout.
  EXPECT_EQ(resolveRelayStageDescription(""), "General Collaboration (general)");
  EXPECT_EQ(resolveRelayStageDescription(" dev "), "Engineering / Technical Handoff (dev)");
  EXPECT_EQ(resolveRelayStageDescription("Design"), "Design");
  i18n::SetPreference("zh-CN");
  EXPECT_EQ(resolveRelayStageDescription("qa"), "测试验收 / 质量移交 (qa)");
}

TEST_F(RelayPromptTest, TheWorkspaceScanAddsRecentDeliverablesOnly) {
  const std::string ws = root_ + "/ws";
  write(ws + "/docs/prd.md", kDay);
  // The age limit lies somewhere from one day, which passes, to fifteen days, which does not.
  write(ws + "/docs/old.md", 15 * kDay);
  write(ws + "/package-lock.json", kDay);
  write(ws + "/node_modules/x/readme.md", kDay);
  write(ws + "/src/main.go", kDay);
  // Three folders below the workspace is still scanned; the next file, four folders down, is not.
  write(ws + "/a/b/c/deep.md", kDay);
  write(ws + "/a/b/c/d/deeper.md", kDay);
  const std::string big = write(ws + "/big.pdf", kDay);
  // Extends the file to 60 MiB (62,914,560 bytes) without having to write that much data.
  ASSERT_EQ(truncate(big.c_str(), 60LL << 20), 0);

  // This candidate is handed in by the caller, not found by the scan, and must still be dropped:
  // the merge filters its input list too.
  LocalArtifactCandidate secret;
  secret.Path = user_home_ + "/.ssh/notes.md";
  secret.Source = "touched_file";
  LocalArtifactCandidate artifact;
  // The test never creates this file, so its place in the result shows that a given candidate is
  // kept without being found on disk.
  artifact.Path = root_ + "/brain/s/plan.md";
  artifact.RelPath = "plan.md";
  artifact.Source = "session_artifact";
  const auto merged = mergeRecentWorkspaceDeliverables(base::Context::Background(), {secret, artifact}, ws, kNow);
  std::vector<std::string> rels;
  for (const auto& c : merged) rels.push_back(c.Source + ":" + c.RelPath);
  // Given candidates come first, then scanned ones. The two scanned files have equal times and
  // appear in path order, although docs/prd.md was written first.
  EXPECT_THAT(rels, ElementsAre("session_artifact:plan.md", "workspace_recent:a/b/c/deep.md",
                                "workspace_recent:docs/prd.md"));
  EXPECT_EQ(merged[2].SourceLabel, "Recent Workspace Doc/Artifact");
}

TEST_F(RelayPromptTest, PromptLayout) {
  relayAutoArtifactsRequest request;
  request.stage = "design";
  request.title = " Login page ";
  request.already_uploaded_paths = {"/w/a.png", "/w/b.png"};
  LocalArtifactCandidate c;
  c.Path = "/w/docs/prd.md";
  c.RelPath = "docs/prd.md";
  c.SourceLabel = "Modified File";
  c.Size = 42;
  c.ModTime = "2026-01-01T00:00:00Z";
  // The second turn has an empty prompt, so its numbered line must start directly with the reply
  // and carry no empty "User:" part.
  const std::string prompt = buildRelayArtifactAnalysisPrompt("/w", {{"s1", "make it", "done"}, {"s1", "", "only"}},
                                                             {c}, request);
  EXPECT_THAT(prompt, ::testing::StartsWith("You are executing the 'Auto-Identify Round Deliverables' task"));
  EXPECT_THAT(prompt, HasSubstr("## Relay Info\n- Handoff Stage: Design / UX Visual Handoff (design)\n"
                                "- Relay Title: Login page\n- Workspace Path: /w\n"
                                "- Already Uploaded (skip): /w/a.png, /w/b.png\n"));
  // The request sets no note, and the line is left out instead of being printed empty.
  EXPECT_THAT(prompt, Not(HasSubstr("Handoff Note")));
  EXPECT_THAT(prompt, HasSubstr("\n## Related Session Summary (Recent Turns)\n1. User: make it | Progress/Reply: done\n"
                                "2. Progress/Reply: only\n"));
  EXPECT_THAT(prompt, HasSubstr("\n## Local Candidate Files\n1. [Modified File] docs/prd.md | Abs Path: /w/docs/prd.md | "
                                "Size: 42 bytes | Modified: 2026-01-01T00:00:00Z\n"));
  EXPECT_THAT(prompt, HasSubstr("```json\n"));

  // Empty inputs are treated differently: without turns the whole section disappears, but without
  // candidates a sentence says that none were found.
  const std::string bare = buildRelayArtifactAnalysisPrompt("", {}, {}, relayAutoArtifactsRequest{});
  EXPECT_THAT(bare, Not(HasSubstr("Related Session Summary")));
  EXPECT_THAT(bare, HasSubstr("No candidate files were found automatically"));
}

// No file name can add a line (and so an instruction) of its own to the prompt.
TEST_F(RelayPromptTest, NamesWithControlCharactersAreShownEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // The raw strings hold the literal backslash sequences expected in the prompt, while the names
  // hold the real characters. The last case shows that angle brackets alone do not trigger
  // quoting.
  const std::vector<Case> cases = {
      {"bad\nname.md", R"("bad\nname.md")"},
      {"tab\tand\rreturn.md", R"("tab\tand\rreturn.md")"},
      {"bell\x07.md", R"("bell\u0007.md")"},
      {"sep\u2028line.md", R"("sep\u2028line.md")"},
      {"plain <name>.md", "plain <name>.md"},
  };
  for (const Case& c : cases) {
    LocalArtifactCandidate candidate;
    candidate.Path = "/w/" + c.name;
    candidate.RelPath = c.name;
    candidate.SourceLabel = "Modified File";
    candidate.Size = 1;
    relayAutoArtifactsRequest request;
    request.already_uploaded_paths = {"/w/" + c.name};
    const std::string prompt = buildRelayArtifactAnalysisPrompt("/w/" + c.name, {}, {candidate}, request);
    // The quotes must enclose the whole path, so the opening quote moves ahead of the folder:
    // "bad\nname.md" becomes "/w/bad\nname.md", quotes included.
    const std::string abs = c.shown.starts_with('"') ? "\"/w/" + c.shown.substr(1) : "/w/" + c.shown;
    EXPECT_THAT(prompt, HasSubstr("\n1. [Modified File] " + c.shown + " | Abs Path: " + abs + " | Size: 1 bytes"))
        << c.name;
    EXPECT_THAT(prompt, HasSubstr("- Workspace Path: " + abs + "\n")) << c.name;
    EXPECT_THAT(prompt, HasSubstr("- Already Uploaded (skip): " + abs + "\n")) << c.name;
    // An escaped name must not also occur raw anywhere else in the prompt. The plain name is
    // skipped because it is printed as it is.
    if (c.shown.starts_with('"')) {
      EXPECT_THAT(prompt, Not(HasSubstr(c.name))) << c.name;
    }
  }
}

TEST_F(RelayPromptTest, ServerSnippetsFromTheLastTwelveEvents) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  base::json::Object session;
  session.Set("session_id", "s1");
  server.AddSession(base::json::Value(std::move(session)));
  // Fourteen events against a limit of twelve leave events 2 to 13, so snippets[10] is event 12.
  for (int i = 0; i < 14; ++i) {
    base::json::Object event;
    event.Set("prompt", i == 13 ? std::string(300, 'p') : "prompt " + std::to_string(i));
    event.Set("response_summary", "reply " + std::to_string(i));
    // Event 12 has both summaries, and the check below expects the work summary to win over "reply
    // 12".
    event.Set("work_summary", i == 12 ? "work 12" : "");
    server.AddSessionEvent("s1", base::json::Value(std::move(event)));
  }
  config::Config settings;
  settings.ServerURL = server.URL();
  const remote::Client client = remote::NewClient(settings);
  // The server has no session called "unknown"; it adds nothing and does not spoil the twelve
  // snippets of s1.
  const auto snippets = fetchSessionTurnSnippets(base::Context::Background(), &client, {"s1", "unknown"});
  ASSERT_EQ(snippets.size(), 12u);
  EXPECT_EQ(snippets.front().Prompt, "prompt 2");
  EXPECT_EQ(snippets[10].Summary, "work 12");
  // The 300-character prompt is cut to 240 characters, with the ellipsis added on top.
  EXPECT_EQ(snippets.back().Prompt, std::string(240, 'p') + "…");
  EXPECT_EQ(server.RequestsTo("/api/v1/sessions/s1").back().Query("limit"), "12");
  EXPECT_TRUE(fetchSessionTurnSnippets(base::Context::Background(), nullptr, {"s1"}).empty());
  server.Stop();
}

TEST(CollectUniqueSessionIDs, SingleFirstWithoutRepeats) {
  // The single ID is trimmed and leads; the list follows in its own order, without the blank
  // entry, the second "a" and the "b" already taken.
  EXPECT_THAT(collectUniqueSessionIDs(" b ", {"a", "b", " ", "a", "c"}), ElementsAre("b", "a", "c"));
}

}  // namespace
}  // namespace tavoro::relay
