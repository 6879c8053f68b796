#include "internal/sync/preview.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/sync/scan_test_support.h"

namespace tavoro::sync {
namespace {

namespace json = base::json;

model::Event Sub(std::string session, std::initializer_list<std::pair<std::string, json::Value>> meta) {
  model::Event event;
  event.SessionID = std::move(session);
  if (meta.size() > 0) {
    event.RawMeta.emplace();
    for (const auto& [key, value] : meta) event.RawMeta->Set(key, value);
  }
  return event;
}

TEST(TargetsForSessionKeys, OnlyWhenEveryKeyNamesAKnownAgent) {
  EXPECT_EQ(targetsForSessionKeys({}, {" codex:a ", "cursor:b", "codex:c"}),
            (std::vector<std::string>{"codex", "cursor"}));
  EXPECT_EQ(targetsForSessionKeys({"claude-code"}, {"codex:a"}), std::vector<std::string>{"claude-code"});
  EXPECT_TRUE(targetsForSessionKeys({}, {"codex:a", "gemini:b"}).empty());
  EXPECT_TRUE(targetsForSessionKeys({}, {"no-colon"}).empty());
  EXPECT_TRUE(targetsForSessionKeys({}, {"Codex:a"}).empty());
}

TEST(PreviewHelpers, PlaceholdersAndSubAgentEvents) {
  for (std::string_view placeholder :
       {"Submitted prompt", " Completed agent turn ", "Session ended", "Used tools: Edit"}) {
    EXPECT_TRUE(isPlaceholderWorkSummary(placeholder)) << placeholder;
  }
  EXPECT_FALSE(isPlaceholderWorkSummary("Used tools"));
  EXPECT_FALSE(isPlaceholderWorkSummary("Fixed the build"));

  EXPECT_TRUE(isSubagentEventForPreview("root", Sub("child", {})));
  EXPECT_FALSE(isSubagentEventForPreview("root", Sub("root", {})));
  EXPECT_TRUE(isSubagentEventForPreview("root", Sub("root", {{"parent_thread_id", "p"}})));
  EXPECT_FALSE(isSubagentEventForPreview("root", Sub("root", {{"parent_thread_id", "  "}, {"subagent_name", 3}})));
}

TEST(AddSubagentSummary, GroupsNamesAndSummaries) {
  std::vector<SubagentPreviewSummary> summaries;
  model::Event first = Sub("root", {{"subagent_session_id", "s1"}});
  first.Tokens.TotalTokens = 10;
  first.Model = " m1 ";
  first.ToolsUsed = std::vector<std::string>{"Read", " "};
  first.ResponseSummary = std::string(100, 'a') + "\n\n  " + std::string(100, 'b');
  model::Event second = Sub("root", {{"subagent_session_id", "s1"}, {"subagent_name", "Explorer"}});
  second.Tokens.TotalTokens = 5;
  second.ToolsUsed = std::vector<std::string>{"Read", "Grep"};
  second.WorkSummary = "Used tools: Read, Grep";
  model::Event anonymous = Sub("root", {{"parent_thread_id", "p"}});
  addSubagentSummary(summaries, "root", first);
  addSubagentSummary(summaries, "root", second);
  addSubagentSummary(summaries, "root", anonymous);

  ASSERT_EQ(summaries.size(), 2u);
  const SubagentPreviewSummary& s1 = summaries[0];
  EXPECT_EQ(s1.SubagentKey, "s1");
  EXPECT_EQ(s1.SubagentName, "Explorer") << "the later event's name replaces the key";
  EXPECT_EQ(s1.TurnCount, 2);
  EXPECT_EQ(s1.TotalTokens, 15);
  EXPECT_EQ(s1.Model, "m1");
  EXPECT_EQ(s1.ToolsUsed, (std::vector<std::string>{"Read", "Grep"}));
  EXPECT_EQ(s1.LatestSummary, std::string(100, 'a') + " " + std::string(59, 'b')) << "one line of 160";
  EXPECT_EQ(summaries[1].SubagentKey, "subagent");
  EXPECT_EQ(summaries[1].SubagentName, "subagent");
}

class PreviewLocalSessionTest : public testing::ScanHome {
 protected:
  void SetUp() override {
    Put(fixture::CodexPath(home(), "root-1"),
        fixture::CodexRollout("root-1", "/w/app", "", {TurnAt(6, "deploy with hunter2 today", "ok")}));
    Put(fixture::CodexPath(home(), "child-1"),
        fixture::CodexRollout("child-1", "/w/app", "root-1", {TurnAt(5, "look around", "found   two\nfiles")}));
    policy::Policy with_terms;
    with_terms.CustomRedactTerms = {"hunter2"};
    ASSERT_TRUE(policy::Save(data(), with_terms));
  }
};

TEST_F(PreviewLocalSessionTest, TurnsSubAgentsAndRedaction) {
  auto preview = PreviewLocalSession("  codex:root-1 ", std::nullopt, Options(kAnyAgeDays));
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_EQ(preview->Turns.size(), 1u);
  EXPECT_EQ(preview->Turns[0].Prompt, "deploy with [REDACTED] today") << "the policy's terms";
  EXPECT_EQ(preview->Session.Title, "deploy with [REDACTED] today");
  ASSERT_EQ(preview->SubagentSummaries.size(), 1u);
  EXPECT_EQ(preview->SubagentSummaries[0].SubagentKey, "child-1");
  EXPECT_EQ(preview->SubagentSummaries[0].LatestSummary, "found two files");

  auto builtin_only = PreviewLocalSession("codex:root-1", std::vector<std::string>{}, Options(kAnyAgeDays));
  ASSERT_TRUE(builtin_only.has_value());
  EXPECT_EQ(builtin_only->Turns[0].Prompt, "deploy with hunter2 today");

  const std::string written = json::Write(LocalSessionPreviewToJSON(*preview));
  EXPECT_TRUE(written.starts_with(R"({"session":{"session_key":"codex:root-1",)")) << written;
  EXPECT_NE(written.find(R"("subagent_summaries":[{"subagent_key":"child-1","subagent_name":"child-1",)"),
            std::string::npos)
      << written;
}

TEST_F(PreviewLocalSessionTest, ATitleCutFromAPromptIsMaskedBeforeTheCut) {
  // The term starts at rune 95 and runs past the title's 100: the start of it must not show.
  const std::string prompt = std::string(94, 'a') + " TOPSECRET and more";
  Put(fixture::CodexPath(home(), "long-1"), fixture::CodexRollout("long-1", "/w/app", "", {TurnAt(3, prompt, "ok")}));
  auto preview = PreviewLocalSession("codex:long-1", std::vector<std::string>{"TOPSECRET"}, Options(kAnyAgeDays));
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->Session.Title, std::string(94, 'a') + " [REDA") << "cut at 100 runes after masking";
  EXPECT_EQ(preview->Session.FirstPrompt, std::string(94, 'a') + " [REDACTED] and more");
  EXPECT_EQ(preview->Session.Title.find("TOPS"), std::string::npos);
}

TEST_F(PreviewLocalSessionTest, ASessionMadeOnlyOfSubAgentsShowsTheirTurns) {
  // The parent's own rollout is gone: the session holds nothing but its sub-agent's turns.
  Put(fixture::CodexPath(home(), "orphan"),
      fixture::CodexRollout("orphan", "/w/app", "ghost", {TurnAt(4, "sub prompt", "sub reply")}));
  auto preview = PreviewLocalSession("codex:ghost", std::nullopt, Options(kAnyAgeDays));
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_EQ(preview->Turns.size(), 1u);
  EXPECT_EQ(preview->Turns[0].Prompt, "sub prompt");
  ASSERT_EQ(preview->SubagentSummaries.size(), 1u);
  EXPECT_EQ(preview->SubagentSummaries[0].SubagentKey, "orphan");
}

TEST_F(PreviewLocalSessionTest, ASubAgentIsNoSessionOfItsOwn) {
  auto preview = PreviewLocalSession("codex:child-1", std::nullopt, Options(kAnyAgeDays));
  // child-1 is filed under its root: it is no session of its own.
  ASSERT_FALSE(preview.has_value());
  EXPECT_TRUE(base::Is(preview.error(), base::ErrNotExist()));
  EXPECT_EQ(preview.error().message(), "session codex:child-1: file does not exist");
}

TEST_F(PreviewLocalSessionTest, BadKeysAndDates) {
  auto blank = PreviewLocalSession("   ", std::nullopt, Options());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "session_key is required");

  auto unknown = PreviewLocalSession("gemini:x", std::nullopt, Options());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "session gemini:x: file does not exist");

  ScanOptions bad = Options();
  bad.StartDate = "2024-3-1";
  auto dated = PreviewLocalSession("codex:root-1", std::nullopt, bad);
  ASSERT_FALSE(dated.has_value());
  EXPECT_TRUE(dated.error().message().starts_with("invalid start_date \"2024-3-1\": "));
}

}  // namespace
}  // namespace tavoro::sync
