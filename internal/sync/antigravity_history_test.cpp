#include "internal/sync/antigravity_history.h"

#include <gtest/gtest.h>

#include "internal/sync/antigravity_workspace.h"
#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::Lines;
using testing::Meta;
using testing::Obj;
using testing::Prompts;
namespace json = base::json;

json::Object input(std::string text, std::string ts = "") {
  json::Object r = Obj({{"type", "USER_INPUT"}, {"content", text}});
  if (!ts.empty()) r.Set("timestamp", ts);
  return r;
}

json::Object planner(std::string status, std::string text, int64_t tokens, json::Array calls = {},
                     std::string ts = "") {
  json::Object body = Obj({{"status", status}, {"content", text}, {"modelName", "gemini-x"}, {"tool_calls", calls}});
  if (tokens > 0) body.Set("usage", Obj({{"input_tokens", tokens}}));
  json::Object r = Obj({{"type", "PLANNER_RESPONSE"}, {"payload", body}});
  if (!ts.empty()) r.Set("timestamp", ts);
  return r;
}

json::Object call(std::string name, json::Object args) { return Obj({{"name", name}, {"args", args}}); }

class AntigravityHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.at("home");
    ASSERT_TRUE(base::MkdirAll(home_));
    ctx_ = newScanParseContext(home_);
  }

  parsedFileResult parse(const std::string& content, const parser::AntigravityMetadata* metadata = nullptr) {
    const std::string path = dir_.at("home/.gemini/antigravity/brain/conv-42/.system_generated/logs/transcript.jsonl");
    testing::WriteTranscript(path, content);
    auto result = parseAntigravityHistoryStream(path, testing::DaysBefore(testing::Noon(), 7),
                                                testing::Noon() - std::chrono::hours(1), metadata,
                                                testing::TestSettings(), ctx_.get());
    EXPECT_TRUE(result);
    return result ? std::move(*result) : parsedFileResult{};
  }

  testing::TempDir dir_{"/var/tmp"};
  std::string home_;
  std::unique_ptr<scanParseContext> ctx_;
};

TEST_F(AntigravityHistoryTest, TurnsFromInputsAndCompletedResponses) {
  auto result = parse(Lines({
      planner("DONE", "unprompted", 5),
      input("<USER_REQUEST>first</USER_REQUEST><ADDITIONAL_METADATA>x</ADDITIONAL_METADATA>"),
      input("second"),
      planner("RUNNING", "ignored", 100),
      planner("DONE", "part one", 10, Arr({call("view_file", Obj({{"AbsolutePath", "/nowhere/a.go"}}))})),
      planner("DONE", "part two", 20, Arr({call("run_command", Obj({}))}), "2026-03-01T10:00:00Z"),
      input("same"),
      planner("DONE", "r", 1),
      input("same"),
      planner("DONE", "r", 1),
      input("<ADDITIONAL_METADATA>only</ADDITIONAL_METADATA>"),
  }));
  EXPECT_EQ(result.Session.SessionID, "conv-42");
  EXPECT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"", "second", "same", "same"}));
  const model::Event& second = result.Session.Events[1];
  EXPECT_EQ(second.ResponseSummary, "part two");
  EXPECT_EQ(second.Tokens.InputTokens, 30);
  EXPECT_EQ(second.Model, "gemini-x");
  EXPECT_EQ(*second.ToolsUsed, (std::vector<std::string>{"view_file", "run_command"}));
  EXPECT_EQ(*second.FilesTouched, std::vector<std::string>{"/nowhere/a.go"});
  EXPECT_EQ(second.Timestamp, "2026-03-01T10:00:00Z");
  EXPECT_EQ(result.Session.Events[3].TurnID, "sync-turn-4");
  EXPECT_NE(result.Session.Events[2].EventUID, result.Session.Events[3].EventUID);
}

TEST_F(AntigravityHistoryTest, TurnsBeforeTheWindow) {
  auto result = parse(
      Lines({input("old", "2026-01-01T00:00:00Z"), planner("DONE", "r", 1), input("new", "2026-03-01T08:00:00Z")}));
  EXPECT_TRUE(result.SkippedBeforeCutoff);
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(result.Session.Events[0].TurnID, "sync-turn-1");
}

TEST_F(AntigravityHistoryTest, WorkspaceInferredFromPlannerCalls) {
  ASSERT_TRUE(base::MkdirAll(home_ + "/code/app/.git"));
  ASSERT_TRUE(base::MkdirAll(home_ + "/code/app/src"));
  // The path written as a quoted literal with escapes, as tool arguments sometimes carry it.
  const std::string quoted = "\"" + home_ + "/code/app/src/main\\u002ego\"";
  auto result = parse(Lines({
      input("fix it"),
      planner("RUNNING", "", 0, Arr({call("view_file", Obj({{"TargetFile", quoted}}))})),
      planner("DONE", "fixed", 1),
  }));
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(result.Session.Events[0].Project.WorkspacePath, home_ + "/code/app");
}

TEST_F(AntigravityHistoryTest, ExplicitWorkspaceWinsAndStays) {
  auto result = parse(Lines({
      Obj({{"type", "CONVERSATION_START"}, {"payload", Obj({{"workspacePaths", Arr({"/nowhere/first", "/x"})}})}}),
      Obj({{"type", "NOTE"}, {"cwd", "/nowhere/second"}}),
      input("q"),
      planner("DONE", "a", 1, Arr({call("view_file", Obj({{"Cwd", "/nowhere/third"}}))})),
  }));
  ASSERT_EQ(result.Session.Events.size(), 1u);
  EXPECT_EQ(result.Session.Events[0].Project.WorkspacePath, "/nowhere/first");
}

TEST_F(AntigravityHistoryTest, MetadataProjectAndRawMetadata) {
  parser::AntigravityMetadata metadata;
  parser::AntigravityConversationMeta conversation;
  conversation.Title = "Ship the beta";
  conversation.ProjectID = "outside-of-project";
  conversation.WorkspacePath = "/nowhere/meta-ws";
  conversation.ParentConversationID = "conv-1";
  conversation.AgentName = "researcher";
  metadata.Conversations["conv-42"] = conversation;
  auto result = parse(
      Lines({Obj({{"type", "NOTE"}, {"cwd", "/nowhere/ignored"}}), input("q"), planner("DONE", "a", 1)}), &metadata);
  ASSERT_EQ(result.Session.Events.size(), 1u);
  const model::Event& event = result.Session.Events[0];
  EXPECT_EQ(event.Project.WorkspacePath, "/nowhere/meta-ws");
  EXPECT_EQ(Meta(event, "conversation_title"), "Ship the beta");
  EXPECT_EQ(Meta(event, "antigravity_project_id"), "<absent>");
  EXPECT_EQ(Meta(event, "parent_conversation_id"), "conv-1");
  EXPECT_EQ(Meta(event, "subagent_name"), "researcher");
  EXPECT_EQ(Meta(event, "backfill"), "true");
}

TEST_F(AntigravityHistoryTest, LineFilter) {
  antigravityHistoryConsumer consumer("/b/c/.system_generated/logs/transcript.jsonl", base::Time{}, base::Time{},
                                      nullptr, testing::TestSettings(), nullptr);
  EXPECT_TRUE(consumer.wantLine(R"({"type":"USER_INPUT"})"));
  EXPECT_TRUE(consumer.wantLine(R"({"type":"PLANNER_RESPONSE","status":"DONE"})"));
  EXPECT_TRUE(consumer.wantLine(R"({"type":"PLANNER_RESPONSE","tool_calls":[]})"));
  EXPECT_FALSE(consumer.wantLine(R"({"type":"PLANNER_RESPONSE","status":"RUNNING"})"));
  EXPECT_TRUE(consumer.wantLine(R"({"type":"NOTE","workspaceRoots":[]})"));
  EXPECT_FALSE(consumer.wantLine(R"({"type":"NOTE"})"));
  consumer.handle(Obj({{"type", "NOTE"}, {"cwd", "/w"}}));
  EXPECT_FALSE(consumer.wantLine(R"({"type":"PLANNER_RESPONSE","tool_calls":[]})")) << "the workspace is known";
  EXPECT_FALSE(consumer.wantLine(R"({"type":"NOTE","cwd":"/other"})"));
}

TEST(AntigravityConversationID, FolderThreeLevelsUp) {
  EXPECT_EQ(antigravityConversationID("/h/brain/abc/.system_generated/logs/transcript.jsonl"), "abc");
  EXPECT_EQ(antigravityConversationID("logs/transcript.jsonl"), "logs/transcript.jsonl");
}

TEST(NormalizeAntigravityCandidate, RefusedAndLiftedPaths) {
  testing::TempDir dir("/var/tmp");
  const std::string home = dir.at("home");
  ASSERT_TRUE(base::MkdirAll(home + "/repo/.git"));
  ASSERT_TRUE(base::MkdirAll(home + "/repo/pkg/deep"));
  ASSERT_TRUE(base::MkdirAll(home + "/loose/folder"));
  testing::WriteFile(home + "/marked/.corvane.json", "{}");
  auto ctx = newScanParseContext(home);
  struct Case {
    std::string candidate;
    std::string want;
  };
  const Case cases[] = {
      {"relative/path.go", ""},
      {"/tmp", ""},
      {"/tmp/x/y.go", ""},
      {"/var/folders/ab/T/x", ""},
      {"/private/var/folders/ab/x", ""},
      {home + "/.gemini/antigravity/brain/x", ""},
      {"/Users/me/.Codex/sessions/a", ""},
      {home + "/repo/pkg/deep/file.go", home + "/repo"},
      {"'" + home + "/repo/pkg'", home + "/repo"},
      {home + "/marked/sub/new.txt", home + "/marked"},
      {home + "/loose/folder", home + "/loose/folder"},
      {home + "/loose/folder/missing.txt", home + "/loose/folder"},
      {home, home},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizeAntigravityCandidatePathWithContext(c.candidate, ctx.get()), c.want) << c.candidate;
  }
  EXPECT_EQ(ctx->cachedRepoRoot(home + "/repo/pkg/deep"), home + "/repo");
  EXPECT_EQ(resolveInferredRepoRootWithContext("", ctx.get()), "");
}

}  // namespace
}  // namespace tavoro::sync
