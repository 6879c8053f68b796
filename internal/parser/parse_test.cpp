#include "internal/parser/parse.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/parser/finalize.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::HasSubstr;

TEST(StdoutFor, RepliesPerAgentAndEvent) {
  struct Case {
    std::string agent, event, want;
  };
  const std::vector<Case> cases = {
      {"cursor", "beforeSubmitPrompt", R"({"continue":true})"},
      {"cursor", " BEFORESUBMITPROMPT ", R"({"continue":true})"},
      {"cursor", "before_submit_prompt", R"({"continue":true})"},
      {"cursor", "afterAgentResponse", "{}"},
      {"Cursor", "beforeSubmitPrompt", "{}"},
      {"antigravity", " stop ", R"({"decision":"allow"})"},
      {"antigravity", "PreInvocation", "{}"},
      {"claude-code", "Stop", "{}"},
      {"", "", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(StdoutFor(c.agent, c.event), c.want) << c.agent << "/" << c.event;
}

TEST(NormalizeHookEvent, ThreeKinds) {
  for (std::string name : {"UserPromptSubmit", "user_prompt_submit", "beforeSubmitPrompt", " PreInvocation ",
                           "pre_invocation", "prompt_submit", "before_submit_prompt"}) {
    EXPECT_EQ(normalizeHookEvent(name), "prompt_submit") << name;
  }
  for (std::string name : {"SessionEnd", "session_end"}) EXPECT_EQ(normalizeHookEvent(name), "session_end") << name;
  for (std::string name : {"Stop", "afterAgentResponse", "after_agent_response", "turn_complete", "Notification", ""}) {
    EXPECT_EQ(normalizeHookEvent(name), "turn_complete") << name;
  }
}

class ParseTest : public testing::HookTest {
 protected:
  std::pair<ParseResult, base::Status> parse(std::string agent, std::string event, std::string stdin_bytes) {
    ParseInput input;
    input.Agent = std::move(agent);
    input.EventName = std::move(event);
    input.Stdin = std::move(stdin_bytes);
    input.Store = &store_;
    input.Now = [this] { return now_; };
    return Parse(input);
  }
};

TEST_F(ParseTest, EventNameFromOptionThenPayload) {
  auto [from_payload, st1] =
      parse("claude-code", "", "\xEF\xBB\xBF  {\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"hi\"}\n");
  ASSERT_TRUE(st1);
  ASSERT_TRUE(from_payload.Event);
  EXPECT_EQ(from_payload.Event->HookEvent, "prompt_submit");

  auto [option_wins, st2] =
      parse("claude-code", " Stop ", R"({"hookEventName":"UserPromptSubmit","prompt":"hi","response":"r"})");
  ASSERT_TRUE(st2);
  ASSERT_TRUE(option_wins.Event);
  EXPECT_EQ(option_wins.Event->HookEvent, "turn_complete");

  auto [cursor, st3] = parse("cursor", "", R"({"eventName":"beforeSubmitPrompt","prompt":"p"})");
  EXPECT_EQ(cursor.Stdout, R"({"continue":true})");
}

TEST_F(ParseTest, EmptyPayloadStillDispatches) {
  auto [known, st1] = parse("claude-code", "Stop", "");
  EXPECT_TRUE(st1);
  EXPECT_EQ(known.Stdout, "{}");
  auto [unknown, st2] = parse("gemini", "Stop", "");
  ASSERT_FALSE(st2);
  EXPECT_EQ(st2.error().message(), "unsupported agent: gemini");
  EXPECT_EQ(unknown.Stdout, "{}");
  EXPECT_FALSE(unknown.Emit);
}

TEST_F(ParseTest, BadPayloadsReplyAndRecordNothing) {
  struct Case {
    std::string name, stdin_bytes;
    bool error;
  };
  const std::vector<Case> cases = {
      {"not json", "{\"session_id\": ", true},
      {"garbage", "hello", true},
      {"array", "[{\"prompt\":\"x\"}]", true},
      {"number", "42", true},
      {"huge string", "\"" + std::string(16 << 20, 'a') + "\"", true},
      {"null", "null", false},
      {"deep", std::string(100000, '['), true},
  };
  for (const Case& c : cases) {
    for (std::string agent : {"claude-code", "cursor", "antigravity"}) {
      // A null payload is an empty one, and every Stop is reported, also one that holds nothing.
      auto [result, status] = parse(agent, "Stop", c.stdin_bytes);
      EXPECT_EQ(status.has_value(), !c.error) << c.name << " " << agent;
      EXPECT_EQ(result.Stdout, StdoutFor(agent, "Stop")) << c.name;
      EXPECT_EQ(result.Emit, !c.error) << c.name << " " << agent;
      EXPECT_EQ(result.Event.has_value(), !c.error) << c.name << " " << agent;
    }
  }
}

TEST_F(ParseTest, PayloadAtTheSizeLimitIsCut) {
  std::string prompt;
  while (prompt.size() < (16u << 20) - 64) prompt += "password=abc 中文 <system-reminder> ";
  for (std::string agent : {"claude-code", "cursor"}) {
    auto [result, status] = parse(agent, "UserPromptSubmit", testing::JSONText({{"session_id", "big"}, {"prompt", prompt}}));
    ASSERT_TRUE(status) << agent;
    ASSERT_TRUE(result.Event) << agent;
    EXPECT_EQ(base::RuneCount(result.Event->Prompt), kMaxEventText) << agent;
    EXPECT_EQ(result.Event->Prompt.find("abc"), std::string::npos) << agent;
  }
}

TEST_F(ParseTest, AgentNamesAreExact) {
  auto [result, status] = parse("Cursor", "beforeSubmitPrompt", R"({"prompt":"x"})");
  EXPECT_EQ(result.Stdout, "{}");
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message(), HasSubstr("unsupported agent: Cursor"));
}

}  // namespace
}  // namespace tavoro::parser
