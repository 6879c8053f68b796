#include "internal/sync/codex_rollout_history.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::Lines;
using testing::Meta;
using testing::Obj;
using testing::Prompts;
namespace json = base::json;

json::Object record(std::string type, json::Object payload, std::string ts = "") {
  json::Object r = Obj({{"type", type}, {"payload", payload}});
  if (!ts.empty()) r.Set("timestamp", ts);
  return r;
}

json::Object sessionMeta(std::string id, std::string parent = "") {
  json::Object payload = Obj({{"id", id}, {"cwd", "/nowhere/proj"}, {"model", "gpt-meta"}});
  if (!parent.empty()) {
    payload.Set("source", Obj({{"subagent", Obj({{"thread_spawn", Obj({{"parent_thread_id", parent}})}})}}));
  }
  return record("session_meta", payload, "2026-03-01T08:00:00Z");
}

json::Object userMessage(std::string text, std::string ts) {
  return record(
      "response_item",
      Obj({{"type", "message"}, {"role", "user"}, {"content", Arr({Obj({{"type", "input_text"}, {"text", text}})})}}),
      ts);
}

json::Object agentMessage(std::string text) {
  return record("event_msg", Obj({{"type", "agent_message"}, {"message", text}}));
}

json::Object usage(int64_t input, int64_t total) {
  return Obj({{"input_tokens", input}, {"output_tokens", total - input}, {"total_tokens", total}});
}

json::Object tokenCount(json::Object total, json::Object last) {
  return record("event_msg", Obj({{"type", "token_count"},
                                  {"info", Obj({{"total_token_usage", total}, {"last_token_usage", last}})}}));
}

class CodexHistoryTest : public ::testing::Test {
 protected:
  parsedFileResult parse(const std::string& content, const parser::CodexMetadata* metadata = nullptr) {
    const std::string path = dir_.at("rollout-x.jsonl");
    testing::WriteTranscript(path, content);
    auto ctx = newScanParseContext(dir_.path());
    auto result =
        parseCodexHistoryStream(path, testing::DaysBefore(testing::Noon(), 7), testing::Noon() - std::chrono::hours(1),
                                metadata, testing::TestSettings(), ctx.get());
    EXPECT_TRUE(result);
    return result ? std::move(*result) : parsedFileResult{};
  }

  static std::vector<int64_t> totals(const parsedFileResult& result) {
    std::vector<int64_t> out;
    for (const model::Event& event : result.Session.Events) out.push_back(event.Tokens.TotalTokens);
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(CodexHistoryTest, TurnUsageFromCumulativeTotals) {
  auto result = parse(Lines({
      sessionMeta("thread-1"), userMessage("one", "2026-03-01T09:00:00Z"), tokenCount(usage(60, 100), usage(60, 100)),
      agentMessage("r1"), userMessage("two", "2026-03-01T09:10:00Z"), tokenCount(usage(150, 250), usage(90, 150)),
      userMessage("three", "2026-03-01T09:20:00Z"),
      tokenCount(usage(150, 250), usage(90, 150)),  // repeated: nothing new
      userMessage("four", "2026-03-01T09:30:00Z"),
      tokenCount(usage(10, 40), usage(10, 40)),  // a reset total counts as it is
  }));
  EXPECT_EQ(result.Session.SessionID, "thread-1");
  EXPECT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(totals(result), (std::vector<int64_t>{100, 150, 0, 40}));
  ASSERT_TRUE(result.Session.LastCodexTotal);
  EXPECT_EQ(result.Session.LastCodexTotal->TotalTokens, 40);
  EXPECT_EQ(result.Session.Events[0].Model, "gpt-meta");
  EXPECT_EQ(result.Session.Events[0].ResponseSummary, "r1");
}

TEST_F(CodexHistoryTest, RepeatedTokenCountsAddTheLastRequestOnce) {
  // Without an earlier flush the first turn's usage is the sum of its last-request readings.
  auto result = parse(Lines({
      userMessage("one", "2026-03-01T09:00:00Z"),
      tokenCount(usage(30, 70), usage(30, 70)),
      tokenCount(usage(30, 70), usage(30, 70)),
  }));
  EXPECT_EQ(totals(result), std::vector<int64_t>{70});
  EXPECT_FALSE(parse(Lines({userMessage("x", "2026-03-01T09:00:00Z")})).Session.LastCodexTotal);
}

TEST_F(CodexHistoryTest, TurnsBeforeTheWindowStillMoveTheTotal) {
  auto result = parse(Lines({
      userMessage("old", "2026-01-01T09:00:00Z"),
      tokenCount(usage(500, 1000), usage(500, 1000)),
      userMessage("new", "2026-03-01T09:00:00Z"),
      tokenCount(usage(600, 1200), usage(100, 200)),
  }));
  EXPECT_TRUE(result.SkippedBeforeCutoff);
  EXPECT_EQ(Prompts(result.Session.Events), std::vector<std::string>{"new"});
  EXPECT_EQ(totals(result), std::vector<int64_t>{200});
  EXPECT_EQ(result.Session.Events[0].TurnID, "sync-turn-1");
}

TEST_F(CodexHistoryTest, InjectedContextAndToolCalls) {
  auto result = parse(Lines({
      userMessage("  <ENVIRONMENT_CONTEXT> cwd </environment_context>", "2026-03-01T08:59:00Z"),
      userMessage("real", "2026-03-01T09:00:00Z"),
      userMessage("<environment_context>again</environment_context>", "2026-03-01T09:01:00Z"),
      record("response_item",
             Obj({{"type", "function_call"}, {"name", "apply_patch"}, {"arguments", R"({"path":"/w/main.go"})"}})),
      record("response_item",
             Obj({{"type", "custom_tool_call"}, {"name", "shell"}, {"input", Obj({{"file", "/w/x"}})}})),
      record("event_msg", Obj({{"type", "user_message"}, {"message", "<user_instructions>x"}})),
  }));
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(result.Session.Events[0].Prompt, "real");
  EXPECT_EQ(*result.Session.Events[0].ToolsUsed, (std::vector<std::string>{"apply_patch", "shell"}));
  EXPECT_EQ(*result.Session.Events[0].FilesTouched, (std::vector<std::string>{"/w/main.go", "/w/x"}));
}

TEST_F(CodexHistoryTest, AfterAFirstTotalEveryPromptIsATurn) {
  auto result = parse(Lines({
      tokenCount(usage(5, 10), usage(5, 10)),
      userMessage("a", "2026-03-01T09:00:00Z"),
      userMessage("b", "2026-03-01T09:01:00Z"),
  }));
  EXPECT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_EQ(result.Session.Events[1].ResponseSummary, "");
}

TEST_F(CodexHistoryTest, EachPromptWrittenTwiceIsOneTurn) {
  // Codex writes a prompt as a message item and again as a user_message event.
  std::vector<json::Object> lines = {sessionMeta("thread-2")};
  int64_t total = 0;
  for (int turn = 1; turn <= 10; ++turn) {
    const std::string prompt = "question " + std::to_string(turn);
    const std::string ts = "2026-03-01T09:" + std::to_string(10 + turn) + ":00Z";
    lines.push_back(userMessage(prompt, ts));
    lines.push_back(record("event_msg", Obj({{"type", "user_message"}, {"message", prompt}}), ts));
    total += 100 * turn;
    lines.push_back(tokenCount(usage(total / 2, total), usage(50 * turn, 100 * turn)));
    lines.push_back(agentMessage("answer " + std::to_string(turn)));
  }
  // The same text typed again once the last turn was answered is a turn of its own.
  lines.push_back(userMessage("question 10", "2026-03-01T09:30:00Z"));
  lines.push_back(record("event_msg", Obj({{"type", "user_message"}, {"message", "question 10"}})));
  std::string content;
  for (const json::Object& line : lines) content += testing::Line(line);
  auto result = parse(content);
  ASSERT_EQ(result.Session.Events.size(), 11u);
  int64_t sum = 0;
  for (int turn = 1; turn <= 10; ++turn) {
    const model::Event& event = result.Session.Events[static_cast<size_t>(turn - 1)];
    EXPECT_EQ(event.Prompt, "question " + std::to_string(turn));
    EXPECT_EQ(event.ResponseSummary, "answer " + std::to_string(turn));
    EXPECT_EQ(event.Tokens.TotalTokens, 100 * turn);
    sum += event.Tokens.TotalTokens;
  }
  EXPECT_EQ(sum, total);
  EXPECT_EQ(result.Session.Events[10].Prompt, "question 10");
  EXPECT_EQ(result.Session.Events[10].Tokens.TotalTokens, 0);
}

TEST_F(CodexHistoryTest, MetadataNamesProjectTitleAndParent) {
  parser::CodexMetadata metadata;
  metadata.ProjectsByID["p1"] = parser::CodexProject{"p1", "Payments", {"/nowhere/proj"}};
  parser::CodexThreadMeta thread;
  thread.ID = "child-1";
  thread.Name = "Refactor billing";
  thread.Model = "gpt-thread";
  thread.ProjectID = "p1";
  metadata.Threads["child-1"] = thread;
  json::Object meta_without_model = sessionMeta("child-1", "root-1");
  meta_without_model.Find("payload")->AsObject().Erase("model");
  auto result = parse(Lines({meta_without_model, userMessage("q1", "2026-03-01T09:00:00Z"), agentMessage("a1"),
                             userMessage("q2", "2026-03-01T09:05:00Z")}),
                      &metadata);
  ASSERT_EQ(result.Session.Events.size(), 2u);
  for (const model::Event& event : result.Session.Events) {
    EXPECT_EQ(event.Project.Name, "Payments");
    EXPECT_EQ(Meta(event, "conversation_title"), "Refactor billing");
    EXPECT_EQ(Meta(event, "parent_thread_id"), "root-1");
    EXPECT_EQ(event.Model, "gpt-thread");
  }
}

TEST_F(CodexHistoryTest, ParentFromTheMetadataWhenTheRolloutNamesNone) {
  parser::CodexMetadata metadata;
  metadata.ParentByChild["thread-9"] = "root-9";
  auto result = parse(Lines({sessionMeta("thread-9"), userMessage("q", "2026-03-01T09:00:00Z")}), &metadata);
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(Meta(result.Session.Events[0], "parent_thread_id"), "root-9");
  auto own = parse(Lines({sessionMeta("thread-9", "thread-9"), userMessage("q", "2026-03-01T09:00:00Z")}));
  EXPECT_EQ(Meta(own.Session.Events[0], "parent_thread_id"), "<absent>") << "a thread is not its own parent";
}

TEST(CodexLineFilter, RecordKinds) {
  codexHistoryConsumer consumer("/t/r.jsonl", base::Time{}, base::Time{}, nullptr, testing::TestSettings(), nullptr);
  struct Case {
    const char* line;
    bool want;
  };
  const Case cases[] = {
      {R"({"type":"session_meta","payload":{}})", true},
      {R"({"type":"turn_context","payload":{}})", true},
      {R"({"type":"response_item","payload":{"type":"message"}})", true},
      {R"({"type":"response_item","payload":{"type":"reasoning"}})", false},
      {R"({"type":"response_item","payload":{"type":"function_call_output"}})", false},
      {R"({"type":"event_msg","payload":{"type":"token_count"}})", true},
      {R"({"type":"event_msg","payload":{"type":"exec_command_end"}})", false},
      {R"({"type":"compacted","payload":{"message":"x"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(consumer.wantLine(c.line), c.want) << c.line;
}

}  // namespace
}  // namespace tavoro::sync
