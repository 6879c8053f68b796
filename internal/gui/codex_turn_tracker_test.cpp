#include "internal/gui/codex_turn_tracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/text.h"
#include "internal/gui/codex_watch_testing.h"

namespace tavoro::gui {
namespace {

using testing::AssistantItemLine;
using testing::Line;
using testing::Obj;
using testing::SessionMetaAt;
using testing::TaskCompleteLine;
using testing::UserEventLine;
using testing::UserItemLine;
using parser::testing::AgentMessageLine;
using parser::testing::FunctionCallLine;
using parser::testing::SessionMetaLine;
using parser::testing::TokenCountLine;
using parser::testing::Usage;

const base::Time kNow = base::FromUnix(1798000000);

// The builders end lines with a line feed; the watcher hands lines over trimmed.
LineEffect feed(trackedCodexFile& file, const std::string& line, base::Time now = kNow) {
  return file.consumeLine(base::TrimSpace(line), now);
}

model::TokenUsage usage(int64_t input, int64_t output, int64_t total) {
  model::TokenUsage u;
  u.InputTokens = input;
  u.OutputTokens = output;
  u.TotalTokens = total;
  return u;
}

TEST(CodexTurnTracker, NewFileTakesItsNameUntilSessionMetaNamesTheThread) {
  trackedCodexFile file = trackedCodexFile::ForPath("/h/.codex/sessions/2026/12/21/rollout-2026-abc.v1.jsonl");
  EXPECT_EQ(file.sessionID, "rollout-2026-abc.v1");
  EXPECT_EQ(file.offset, 0);
  EXPECT_EQ(feed(file, SessionMetaAt("thread-1", "/work/app", "gpt-5")), LineEffect::kNone);
  EXPECT_EQ(file.sessionID, "thread-1");
  EXPECT_EQ(file.cwd, "/work/app");
  EXPECT_EQ(file.model, "gpt-5");
  EXPECT_EQ(feed(file, parser::testing::TurnContextLine("gpt-5-codex")), LineEffect::kNone);
  EXPECT_EQ(file.model, "gpt-5-codex");
  EXPECT_EQ(file.cwd, "/w");
  EXPECT_EQ(file.turnCount, 0);
}

TEST(CodexTurnTracker, ParentThreadIsSetByTheFirstSessionMetaThatNamesOne) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/child.jsonl");
  feed(file, SessionMetaLine("child"));  // "source": "cli" names no parent
  EXPECT_EQ(file.parentThreadID, "");
  feed(file, SessionMetaLine("child", "parent-a"));
  EXPECT_EQ(file.parentThreadID, "parent-a");
  feed(file, SessionMetaLine("child", "parent-b"));
  EXPECT_EQ(file.parentThreadID, "parent-a");
}

TEST(CodexTurnTracker, APromptWrittenAsItemAndAsEventStartsOneTurn) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  const base::Time later = kNow + std::chrono::seconds(5);
  EXPECT_EQ(feed(file, UserItemLine("fix the build"), later), LineEffect::kPrompt);
  EXPECT_EQ(feed(file, UserEventLine("fix the build")), LineEffect::kNone);
  EXPECT_EQ(file.turnCount, 1);
  EXPECT_EQ(file.lastPrompt, "fix the build");
  EXPECT_TRUE(file.promptEmitted);
  EXPECT_EQ(file.turnStartedAt, later);
}

TEST(CodexTurnTracker, TheSamePromptTypedAgainAfterAnAnswer) {
  // As an item it starts a new turn; as a user_message event alone it does not.
  trackedCodexFile as_item = trackedCodexFile::ForPath("/r/a.jsonl");
  feed(as_item, UserItemLine("again"));
  feed(as_item, AgentMessageLine("done"));
  EXPECT_EQ(feed(as_item, UserItemLine("again")), LineEffect::kPrompt);
  EXPECT_EQ(as_item.turnCount, 2);
  EXPECT_EQ(as_item.lastResp, "");

  trackedCodexFile as_event = trackedCodexFile::ForPath("/r/b.jsonl");
  feed(as_event, UserEventLine("again"));
  feed(as_event, AgentMessageLine("done"));
  EXPECT_EQ(feed(as_event, UserEventLine("again")), LineEffect::kNone);
  EXPECT_EQ(as_event.turnCount, 1);
  EXPECT_EQ(as_event.lastResp, "done");
}

TEST(CodexTurnTracker, LinesThatAreNoPrompt) {
  const std::vector<std::string> lines = {
      UserItemLine("<environment_context>\n  <cwd>/w</cwd>\n</environment_context>"),
      UserEventLine("# AGENTS.md instructions for /w"),
      UserItemLine("   "),
      Line(Obj({{"type", "response_item"}, {"payload", Obj({{"type", "message"}, {"role", "developer"},
                                                             {"content", "be brief"}})}})),
      Line(Obj({{"type", "response_item"}, {"payload", Obj({{"type", "reasoning"}, {"text", "hm"}})}})),
      Line(Obj({{"type", "Event_msg"}, {"payload", Obj({{"type", "user_message"}, {"message", "case"}})}})),
      "{not json",
      "null",
      "[1,2]",
  };
  for (const std::string& line : lines) {
    trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
    EXPECT_EQ(feed(file, line), LineEffect::kNone) << line;
    EXPECT_EQ(file.turnCount, 0) << line;
    EXPECT_FALSE(file.turnDirty) << line;
  }
}

TEST(CodexTurnTracker, TurnDataCollectsAnswerToolsAndFiles) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  feed(file, UserItemLine("edit it"));
  EXPECT_EQ(feed(file, FunctionCallLine("function_call", "apply_patch", R"({"path":"/w/a.go"})")),
            LineEffect::kTurnData);
  EXPECT_EQ(feed(file, FunctionCallLine("custom_tool_call", "apply_patch", R"({"file_path":"/w/b.go"})")),
            LineEffect::kTurnData);
  EXPECT_EQ(feed(file, FunctionCallLine("tool_call", "shell", "ls -la")), LineEffect::kTurnData);
  EXPECT_EQ(feed(file, AssistantItemLine("first answer")), LineEffect::kTurnData);
  EXPECT_EQ(feed(file, AgentMessageLine("final answer")), LineEffect::kTurnData);
  EXPECT_EQ(file.toolsUsed, (std::vector<std::string>{"apply_patch", "shell"}));
  EXPECT_EQ(file.filesTouched, (std::vector<std::string>{"/w/a.go", "/w/b.go"}));
  EXPECT_EQ(file.lastResp, "final answer");
  EXPECT_TRUE(file.turnDirty);
  EXPECT_EQ(feed(file, AgentMessageLine("")), LineEffect::kNone);
}

TEST(CodexTurnTracker, ARepeatedTokenCountAddsItsRequestUsageOnce) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  feed(file, UserItemLine("go"));
  const std::string count = TokenCountLine(Usage(100, 10, 110), Usage(100, 10, 110));
  EXPECT_EQ(feed(file, count), LineEffect::kTurnData);
  EXPECT_EQ(feed(file, count), LineEffect::kTurnData);
  EXPECT_EQ(file.curLastSum, usage(100, 10, 110));
  feed(file, TokenCountLine(Usage(150, 20, 170), Usage(50, 10, 60)));
  EXPECT_EQ(file.curLastSum, usage(150, 20, 170));
  EXPECT_EQ(file.latestTotal, usage(150, 20, 170));
  EXPECT_EQ(file.prevSeenTotal, usage(150, 20, 170));
  EXPECT_FALSE(file.prevTotal.has_value());
}

TEST(CodexTurnTracker, CompletionLines) {
  trackedCodexFile fresh = trackedCodexFile::ForPath("/r/t.jsonl");
  EXPECT_EQ(feed(fresh, TaskCompleteLine()), LineEffect::kNone);
  EXPECT_TRUE(fresh.sawTaskDone);

  // The prompt outlives its reported turn, so a later completion reports that turn again.
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  feed(file, UserItemLine("go"));
  EXPECT_EQ(feed(file, TaskCompleteLine()), LineEffect::kTurnDone);
  file.resetAfterTurn();
  EXPECT_EQ(file.lastPrompt, "go");
  const std::string turn_complete =
      Line(Obj({{"type", "event_msg"}, {"payload", Obj({{"type", "turn_complete"}})}}));
  EXPECT_EQ(feed(file, turn_complete), LineEffect::kTurnDone);
}

TEST(CodexTurnTracker, CatchingUpTakesMetadataAndTotalsOnly) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  for (const std::string& line :
       {SessionMetaAt("s1", "/w/app"), UserItemLine("old prompt"), AgentMessageLine("old answer"),
        FunctionCallLine("function_call", "shell", R"({"path":"/w/x"})"),
        TokenCountLine(Usage(900, 90, 990), Usage(900, 90, 990)), TaskCompleteLine()}) {
    file.applyLineMetaAndState(base::TrimSpace(line));
  }
  EXPECT_EQ(file.sessionID, "s1");
  EXPECT_EQ(file.cwd, "/w/app");
  EXPECT_EQ(file.lastPrompt, "");
  EXPECT_EQ(file.lastResp, "");
  EXPECT_TRUE(file.toolsUsed.empty());
  EXPECT_EQ(file.turnCount, 0);
  EXPECT_FALSE(file.turnDirty || file.sawTaskDone || file.hasCurLast);
  EXPECT_EQ(file.latestTotal, usage(900, 90, 990));
  EXPECT_EQ(file.prevTotal, usage(900, 90, 990));
  EXPECT_EQ(file.prevSeenTotal, usage(900, 90, 990));
  EXPECT_FALSE(file.hasCompleteTokenSnapshot());
}

TEST(CodexTurnTracker, CompleteTokenSnapshot) {
  struct Case {
    const char* name;
    std::optional<model::TokenUsage> prev, latest;
    bool has_cur_last;
    model::TokenUsage cur_last;
    bool want;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, false, {}, false},
      {"first total", std::nullopt, usage(1, 1, 2), false, {}, true},
      {"total moved", usage(1, 1, 2), usage(2, 1, 3), false, {}, true},
      {"total unchanged", usage(1, 1, 2), usage(1, 1, 2), false, {}, false},
      {"unchanged total, request usage", usage(1, 1, 2), usage(1, 1, 2), true, usage(0, 1, 0), true},
      {"request usage of zeros", std::nullopt, std::nullopt, true, {}, false},
      {"request usage without total", std::nullopt, std::nullopt, true, usage(5, 0, 0), true},
  };
  for (const Case& c : cases) {
    trackedCodexFile file;
    file.prevTotal = c.prev;
    file.latestTotal = c.latest;
    file.hasCurLast = c.has_cur_last;
    file.curLastSum = c.cur_last;
    EXPECT_EQ(file.hasCompleteTokenSnapshot(), c.want) << c.name;
  }
}

TEST(CodexTurnTracker, AfterTurnResetMakesTheTotalTheNextBaseline) {
  trackedCodexFile file = trackedCodexFile::ForPath("/r/t.jsonl");
  feed(file, SessionMetaAt("s1", "/w"));
  feed(file, UserItemLine("go"));
  feed(file, FunctionCallLine("function_call", "shell", R"({"path":"/w/x"})"));
  feed(file, TokenCountLine(Usage(10, 1, 11), Usage(10, 1, 11)));
  feed(file, TaskCompleteLine());
  file.resetAfterTurn();
  EXPECT_EQ(file.prevTotal, usage(10, 1, 11));
  EXPECT_EQ(file.latestTotal, usage(10, 1, 11));
  EXPECT_FALSE(file.promptEmitted || file.turnDirty || file.sawTaskDone || file.hasCurLast);
  EXPECT_TRUE(file.toolsUsed.empty() && file.filesTouched.empty());
  EXPECT_EQ(file.lastPrompt, "go");
  EXPECT_EQ(file.turnCount, 1);
  EXPECT_EQ(file.sessionID, "s1");
  // Totals held by value: changing one leaves the others.
  file.latestTotal->InputTokens = 99;
  EXPECT_EQ(file.prevTotal->InputTokens, 10);
}

}  // namespace
}  // namespace tavoro::gui
