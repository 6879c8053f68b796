#include "internal/sync/claude_history.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::ClaudeAssistant;
using testing::ClaudeText;
using testing::ClaudeToolUse;
using testing::ClaudeUser;
using testing::Lines;
using testing::Meta;
using testing::Obj;
using testing::Prompts;
namespace json = base::json;

class ClaudeHistoryTest : public ::testing::Test {
 protected:
  parsedFileResult parse(const std::string& content, const std::string& name = "file-stem.jsonl") {
    const std::string path = dir_.at(name);
    testing::WriteTranscript(path, content);
    auto ctx = newScanParseContext(dir_.path());
    auto result = parseClaudeHistoryStream(path, testing::DaysBefore(testing::Noon(), 7), fallback_, ctx.get(),
                                           testing::TestSettings());
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : parsedFileResult{};
  }

  testing::TempDir dir_;
  base::Time fallback_ = testing::Noon() - std::chrono::hours(1);
};

TEST_F(ClaudeHistoryTest, TurnsRunFromPromptToPrompt) {
  auto result = parse(Lines({
      ClaudeUser("first question", "2026-03-01T08:00:00Z"),
      ClaudeAssistant("m1", Arr({ClaudeText("partial")}), 10, 1, "2026-03-01T08:00:05Z"),
      // The same message streamed again with more output: counted once, with its largest reading.
      ClaudeAssistant("m1", Arr({ClaudeText("answer one"), ClaudeToolUse("Edit", "/w/a.go")}), 10, 7,
                      "2026-03-01T08:00:09Z"),
      ClaudeUser("second question", "2026-03-01T09:00:00Z"),
      ClaudeAssistant("m2", Arr({ClaudeToolUse("Read", "/w/b.go")}), 3, 2, "2026-03-01T09:00:03Z"),
  }));
  EXPECT_EQ(result.Session.SessionID, "sess-1");
  ASSERT_EQ(result.Session.Events.size(), 2u);
  const model::Event& first = result.Session.Events[0];
  EXPECT_EQ(first.Prompt, "first question");
  EXPECT_EQ(first.ResponseSummary, "answer one");
  EXPECT_EQ(first.Model, "claude-test");
  EXPECT_EQ(first.Tokens.InputTokens, 10);
  EXPECT_EQ(first.Tokens.OutputTokens, 7);
  EXPECT_EQ(first.Tokens.TotalTokens, 17);
  EXPECT_EQ(*first.ToolsUsed, std::vector<std::string>{"Edit"});
  EXPECT_EQ(*first.FilesTouched, std::vector<std::string>{"/w/a.go"});
  EXPECT_EQ(first.Timestamp, "2026-03-01T08:00:09Z") << "the last assistant record's time";
  EXPECT_EQ(first.TurnID, "sync-turn-1");
  const model::Event& second = result.Session.Events[1];
  EXPECT_EQ(second.TurnID, "sync-turn-2");
  EXPECT_EQ(second.ResponseSummary, "");
  EXPECT_EQ(*second.ToolsUsed, std::vector<std::string>{"Read"});
  EXPECT_EQ(second.Tokens.TotalTokens, 5);
  EXPECT_EQ(base::FormatRFC3339UTC(result.MinTurnTime), "2026-03-01T08:00:09Z");
  EXPECT_FALSE(result.SkippedBeforeCutoff);
}

TEST_F(ClaudeHistoryTest, PromptsThatStartNoTurn) {
  json::Object tool_result =
      Obj({{"type", "user"},
           {"sessionId", "sess-1"},
           {"message",
            Obj({{"role", "user"}, {"content", Arr({Obj({{"type", "tool_result"}, {"content", "output"}})})}})}});
  json::Object meta = ClaudeUser("meta text", "2026-03-01T08:30:00Z");
  meta.Set("isMeta", true);
  auto result = parse(Lines({
      ClaudeUser("replaced prompt", "2026-03-01T08:00:00Z"),
      ClaudeUser("real prompt", "2026-03-01T08:01:00Z"),
      tool_result,
      meta,
      ClaudeUser("<command-name>/clear</command-name><command-message>clear</command-message>", "2026-03-01T08:02:00Z"),
      ClaudeAssistant("m1", Arr({ClaudeText("reply")}), 1, 1, "2026-03-01T08:03:00Z"),
      ClaudeUser("see <command-name>/review</command-name> please", "2026-03-01T08:04:00Z"),
  }));
  EXPECT_EQ(Prompts(result.Session.Events),
            (std::vector<std::string>{"real prompt", "see <command-name>/review</command-name> please"}));
  const model::Event& last = result.Session.Events.back();
  EXPECT_EQ(last.ResponseSummary, "") << "a final prompt without reply is still a turn";
  EXPECT_EQ(last.Model, "");
  EXPECT_EQ(last.Tokens.TotalTokens, 0);
}

TEST_F(ClaudeHistoryTest, SessionIdsAsTheyComeAndTheFileNameWithoutThem) {
  json::Object plain_user = Obj({{"type", "user"},
                                 {"timestamp", "2026-03-01T08:00:00Z"},
                                 {"message", Obj({{"role", "user"}, {"content", "hello"}})}});
  auto unnamed = parse(Lines({plain_user}), "abc-123.jsonl");
  EXPECT_EQ(unnamed.Session.SessionID, "abc-123");
  ASSERT_EQ(unnamed.Session.Events.size(), 1u);
  EXPECT_EQ(unnamed.Session.Events[0].SessionID, "abc-123");

  auto renamed = parse(Lines({ClaudeUser("one", "2026-03-01T08:00:00Z", "A"),
                              ClaudeUser("two", "2026-03-01T08:01:00Z", "A"),
                              ClaudeAssistant("m", Arr({ClaudeText("r")}), 1, 1, "2026-03-01T08:02:00Z"),
                              ClaudeUser("three", "2026-03-01T08:03:00Z", "B")}));
  ASSERT_EQ(renamed.Session.Events.size(), 2u);
  EXPECT_EQ(renamed.Session.Events[0].SessionID, "B") << "the id in force when the turn closed";
  EXPECT_EQ(renamed.Session.SessionID, "B");
}

TEST_F(ClaudeHistoryTest, TurnsBeforeTheWindowAreSkippedAndNotNumbered) {
  auto result = parse(Lines({
      ClaudeUser("old", "2026-02-01T08:00:00Z"),
      ClaudeAssistant("m0", Arr({ClaudeText("old reply")}), 1, 1, "2026-02-01T08:00:01Z"),
      ClaudeUser("new", "2026-03-01T08:00:00Z"),
      ClaudeAssistant("m1", Arr({ClaudeText("new reply")}), 1, 1, "2026-03-01T08:00:01Z"),
  }));
  EXPECT_TRUE(result.SkippedBeforeCutoff);
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(result.Session.Events[0].Prompt, "new");
  EXPECT_EQ(result.Session.Events[0].TurnID, "sync-turn-1");
}

TEST_F(ClaudeHistoryTest, TitleNamesTemporarySessions) {
  json::Object no_folder = ClaudeUser("q", "2026-03-01T08:00:00Z");
  no_folder.Erase("cwd");
  auto result = parse(Lines({Obj({{"type", "ai-title"}, {"aiTitle", "Fix the login"}}), no_folder}));
  ASSERT_EQ(result.Session.Events.size(), 1u);
  const model::Event& event = result.Session.Events[0];
  EXPECT_EQ(Meta(event, "conversation_title"), "Fix the login");
  EXPECT_EQ(event.Project.Key, "general");
  EXPECT_EQ(event.Project.Name, "临时会话 · Fix the login");
}

TEST_F(ClaudeHistoryTest, ReadingTwiceGivesTheSameIdentifiers) {
  const std::string content = Lines({ClaudeUser("a", "2026-03-01T08:00:00Z"),
                                     ClaudeAssistant("m", Arr({ClaudeText("b")}), 1, 1, ""),
                                     ClaudeUser("c", "2026-03-01T09:00:00Z")});
  auto first = parse(content);
  auto second = parse(content);
  ASSERT_EQ(first.Session.Events.size(), 2u);
  ASSERT_EQ(second.Session.Events.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first.Session.Events[i].EventUID, second.Session.Events[i].EventUID);
    EXPECT_TRUE(first.Session.Events[i].EventUID.starts_with("sync_"));
  }
  EXPECT_NE(first.Session.Events[0].EventUID, first.Session.Events[1].EventUID);
}

TEST(ClaudeLineFilter, DecodesOnlyLinesThatCanMatter) {
  claudeHistoryConsumer consumer("/t/x.jsonl", base::Time{}, base::Time{}, nullptr, testing::TestSettings());
  // Until a record names the session and folder, any line that might name them is decoded.
  EXPECT_TRUE(consumer.wantLine(R"({"type":"progress","cwd":"/w"})"));
  consumer.handle(Obj({{"sessionId", "s"}, {"cwd", "/w"}}));
  struct Case {
    const char* line;
    bool want;
  };
  const Case cases[] = {
      {R"({"type":"progress","cwd":"/w","sessionId":"s"})", false},
      {R"({"type":"assistant","message":{}})", true},
      {R"({"type":"ai-title","aiTitle":"t"})", true},
      {R"({"type":"user","message":{"content":"hi"}})", true},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})", false},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","content":[{"type":"text","text":"x"}]}]}})",
       true},
      {R"({"type":"summary","summary":"user asked"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(consumer.wantLine(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace tavoro::sync
