/*
 * Exercises parseCursorHistoryStream end to end. Each test builds JSON lines, has the fixture
 * write them to a temporary transcript and parse it, and checks the session that comes back. The
 * cases cover record shapes, the points where a turn opens and closes, and a reply that has no
 * prompt.
 */
#include "internal/sync/conversation_history.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::Lines;
using testing::Obj;
using testing::Prompts;
namespace json = base::json;

class CursorHistoryTest : public ::testing::Test {
 protected:
  // The fallback lies one hour before Noon() and the cutoff seven days before it, so a turn
  // without a timestamp still falls inside the window. A failed parse is recorded but not fatal:
  // the test body goes on with an empty result.
  parsedFileResult parse(const std::string& content) {
    const std::string path = dir_.at("agent-transcripts/conv-7.jsonl");
    testing::WriteTranscript(path, content);
    auto ctx = newScanParseContext(dir_.path());
    auto result = parseCursorHistoryStream(path, testing::DaysBefore(testing::Noon(), 7),
                                           testing::Noon() - std::chrono::hours(1), ctx.get(), testing::TestSettings());
    EXPECT_TRUE(result);
    return result ? std::move(*result) : parsedFileResult{};
  }
  testing::TempDir dir_;
};

// The second prompt closes the first turn, and the end of the file closes the second.
TEST_F(CursorHistoryTest, FlatAndWrappedRecords) {
  auto result = parse(Lines({
      Obj({{"role", "user"}, {"text", "  flat question  "}, {"timestamp", "2026-03-01T08:00:00Z"}}),
      Obj({{"role", "assistant"},
           {"text", " flat answer "},
           {"model", "gpt-x"},
           {"usage", Obj({{"prompt_tokens", 4}, {"completion_tokens", 6}})}}),
      Obj({{"role", "user"},
           {"message", Obj({{"content", Arr({Obj({{"type", "text"}, {"text", "wrapped question"}})})}})}}),
      Obj({{"role", "assistant"},
           {"message",
            Obj({{"content",
                  Arr({Obj({{"type", "text"}, {"text", "wrapped answer"}}),
                       Obj({{"type", "tool_use"}, {"name", "Write"}, {"input", Obj({{"path", "/w/f.txt"}})}})})}})}}),
  }));
  // No record names a session, so the id is the stem of conv-7.jsonl.
  EXPECT_EQ(result.Session.SessionID, "conv-7");
  ASSERT_EQ(result.Session.Events.size(), 2u);
  EXPECT_EQ(result.Session.Events[0].Prompt, "flat question");
  EXPECT_EQ(result.Session.Events[0].ResponseSummary, "flat answer");
  EXPECT_EQ(result.Session.Events[0].Model, "gpt-x");
  // 4 prompt tokens plus 6 completion tokens.
  EXPECT_EQ(result.Session.Events[0].Tokens.TotalTokens, 10);
  EXPECT_EQ(result.Session.Events[1].Prompt, "wrapped question");
  EXPECT_EQ(result.Session.Events[1].Model, "") << "the model belongs to its own turn";
  EXPECT_EQ(*result.Session.Events[1].ToolsUsed, std::vector<std::string>{"Write"});
  EXPECT_EQ(*result.Session.Events[1].FilesTouched, std::vector<std::string>{"/w/f.txt"});
  EXPECT_EQ(result.Session.Events[1].AgentType, "cursor");
}

// The blank prompt opens nothing, and "pending" gives way to the next prompt because it has no
// reply. The usage records then let "next" close the turn, and finish makes the unanswered "next"
// a second event.
TEST_F(CursorHistoryTest, WhatOpensAndClosesATurn) {
  auto result = parse(Lines({
      Obj({{"role", "user"}, {"text", "   "}}),
      Obj({{"role", "user"}, {"text", "pending"}}),
      Obj({{"role", "user"}, {"text", "replaces pending"}}),
      Obj({{"type", "system"}, {"text", "a note"}, {"conversationId", "conv-real"}, {"cwd", "/nowhere/x"}}),
      Obj({{"role", "assistant"}, {"usage", Obj({{"input_tokens", 3}})}}),
      Obj({{"type", "tokens"}, {"output_tokens", 2}}),
      Obj({{"role", "user"}, {"text", "next"}}),
  }));
  EXPECT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"replaces pending", "next"}));
  EXPECT_EQ(result.Session.Events[0].ResponseSummary, "");
  EXPECT_EQ(result.Session.Events[0].Tokens.TotalTokens, 5) << "flat counters count when one is above zero";
  // The system note adds no text to the turn but does supply the id and directory.
  EXPECT_EQ(result.Session.SessionID, "conv-real");
  EXPECT_EQ(result.Session.Events[0].SessionID, "conv-real");
  EXPECT_EQ(result.Session.Events[0].Project.WorkspacePath, "/nowhere/x");
}

// The 3 input tokens open a turn with an empty prompt and count as content, so the user record
// flushes it before opening its own.
TEST_F(CursorHistoryTest, AReplyWithoutAPromptIsATurnOfItsOwn) {
  auto result = parse(Lines({
      Obj({{"role", "assistant"}, {"usage", Obj({{"input_tokens", 3}})}}),
      Obj({{"role", "user"}, {"text", "after"}}),
  }));
  EXPECT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"", "after"}));
}

}  // namespace
}  // namespace tavoro::sync
