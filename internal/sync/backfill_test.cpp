#include "internal/sync/backfill.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "internal/base/files.h"
#include "internal/parser/session_cursor.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/history_fixture.h"
#include "internal/sync/scan_fixture.h"
#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Noon;

class BackfillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_home_ = dir_.at("home");
    data_home_ = dir_.at("data");
    ASSERT_TRUE(fixture().Write());
  }

  testing::HistoryFixture fixture() const { return testing::HistoryFixture(user_home_, Noon()); }

  BackfillOptions options(bool dry_run = false) const {
    BackfillOptions o;
    o.HomeDir = data_home_;
    o.UserHome = user_home_;
    o.Config = testing::TestSettings();
    o.Days = 7;
    o.DryRun = dry_run;
    o.Now = [] { return Noon(); };
    return o;
  }

  std::vector<model::Event> queued() const {
    auto items = queue::New(data_home_)->List();
    std::vector<model::Event> events;
    if (items) {
      for (queue::Item& item : *items) events.push_back(std::move(item.Event));
    }
    return events;
  }

  state::SessionState stateOf(std::string_view agent, std::string_view session) const {
    return state::NewStore(data_home_ + "/state").Load(agent, session).value_or(state::SessionState{});
  }

  testing::TempDir dir_;
  std::string user_home_;
  std::string data_home_;
};

TEST_F(BackfillTest, DryRunCountsAndWritesNothing) {
  auto summary = sync::Run(options(/*dry_run=*/true));
  ASSERT_TRUE(summary) << summary.error().message();
  const testing::FixtureCounts want;
  EXPECT_EQ(summary->Days, 7);
  EXPECT_EQ(summary->SessionsScanned, want.sessions);
  EXPECT_EQ(summary->TurnsParsed, want.turns);
  EXPECT_EQ(summary->EventsQueued, 0);
  EXPECT_EQ(summary->ByAgent.at("claude-code"), (AgentStats{1, 2, 0}));
  EXPECT_EQ(summary->ByAgent.at("codex"), (AgentStats{2, 3, 0}));
  EXPECT_EQ(summary->ByAgent.size(), 5u);
  EXPECT_FALSE(base::Exists(data_home_)) << "a dry run creates nothing";
}

// Folder overrides in a damaged policy.json are unknown: a real run stops, a dry run still counts.
TEST_F(BackfillTest, ADamagedPolicyStopsARealRunBeforeAnyWrite) {
  ASSERT_TRUE(base::MkdirAll(data_home_));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/policy.json", "{\"agent_overrides\": "));
  auto refused = sync::Run(options());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("load policy failed: ")) << refused.error().message();
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(base::Exists(data_home_ + "/state"));
  auto counted = sync::Run(options(/*dry_run=*/true));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(counted->SessionsScanned, testing::FixtureCounts{}.sessions);
}

TEST_F(BackfillTest, RunQueuesEveryTurnAndAdvancesState) {
  auto dry = sync::Run(options(true));
  auto summary = sync::Run(options());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->SessionsScanned, dry->SessionsScanned);
  EXPECT_EQ(summary->TurnsParsed, dry->TurnsParsed);
  EXPECT_EQ(summary->EventsQueued, summary->TurnsParsed);
  EXPECT_EQ(summary->ByAgent.at("codex").EventsQueued, 3);

  std::vector<model::Event> events = queued();
  ASSERT_EQ(static_cast<int64_t>(events.size()), summary->TurnsParsed);
  for (const model::Event& event : events) {
    EXPECT_TRUE(event.EventUID.starts_with("sync_")) << event.EventUID;
    EXPECT_TRUE(event.TurnID.starts_with("sync-turn-")) << event.TurnID;
  }
  // Queue order follows the targets' order and each agent's files.
  EXPECT_EQ(events.front().AgentType, "claude-code");
  EXPECT_EQ(events.back().AgentType, "cursor");

  const auto claude = stateOf("claude-code", "claude-sess-1");
  EXPECT_EQ(claude.TranscriptOffset, base::Stat(fixture().claudeTranscript())->size);
  EXPECT_EQ(claude.TranscriptPath, fixture().claudeTranscript());
  EXPECT_EQ(claude.TurnCount, 2);
  EXPECT_EQ(claude.SyncedTurns, 2);
  const auto codex = stateOf("codex", "thread-a");
  ASSERT_TRUE(codex.LastCodexTotal);
  EXPECT_EQ(codex.LastCodexTotal->TotalTokens, 250);
  EXPECT_EQ(stateOf("codex", "thread-db"), state::SessionState{}) << "database threads keep no parse state";
}

TEST_F(BackfillTest, ASecondRunSendsTheSameIdentifiers) {
  ASSERT_TRUE(sync::Run(options()));
  std::vector<std::string> first;
  for (const model::Event& event : queued()) first.push_back(event.EventUID);
  ASSERT_TRUE(base::RemoveAll(data_home_ + "/queue"));
  ASSERT_TRUE(sync::Run(options()));
  std::vector<std::string> second;
  for (const model::Event& event : queued()) second.push_back(event.EventUID);
  EXPECT_EQ(second, first);
}

TEST_F(BackfillTest, StateNeverMovesBack) {
  state::SessionState ahead;
  ahead.TranscriptOffset = 1 << 20;
  ahead.TurnCount = 9;
  ahead.LastUserInput = "kept";
  ASSERT_TRUE(state::NewStore(data_home_ + "/state").Save("cursor", "cursor-1", ahead));
  ASSERT_TRUE(sync::Run(options()));
  const auto after = stateOf("cursor", "cursor-1");
  EXPECT_EQ(after.TranscriptOffset, 1 << 20);
  EXPECT_EQ(after.TurnCount, 9);
  EXPECT_EQ(after.SyncedTurns, 9);
  EXPECT_EQ(after.LastUserInput, "kept");
}

TEST_F(BackfillTest, AQueueThatCannotBeWrittenKeepsTheSessionsForTheNextRun) {
  ASSERT_TRUE(base::MkdirAll(data_home_));
  // A file where the queue folder belongs: every enqueue fails, whatever the permissions.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/queue", "not a folder"));
  auto blocked = sync::Run(options());
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->EventsQueued, 0);
  EXPECT_EQ(blocked->TurnsParsed, testing::FixtureCounts{}.turns);
  EXPECT_EQ(stateOf("claude-code", "claude-sess-1"), state::SessionState{});

  ASSERT_TRUE(base::Remove(data_home_ + "/queue"));
  auto retried = sync::Run(options());
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->EventsQueued, retried->TurnsParsed);
  EXPECT_EQ(stateOf("claude-code", "claude-sess-1").SyncedTurns, 2);
}

TEST_F(BackfillTest, TargetsAndDays) {
  BackfillOptions o = options(true);
  o.Targets = {"cursor", "gemini", "cursor"};
  auto twice = sync::Run(o);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->SessionsScanned, 2) << "a target given twice is read twice; unknown ones are passed over";
  EXPECT_EQ(twice->ByAgent.at("cursor"), (AgentStats{2, 2, 0}));
  EXPECT_EQ(twice->ByAgent.size(), 1u);

  o.Targets = {"claude-code"};
  o.Days = 0;
  auto month = sync::Run(o);
  ASSERT_TRUE(month);
  EXPECT_EQ(month->Days, 30);
  EXPECT_EQ(month->SessionsScanned, 2) << "the 20-day-old session is inside 30 days";
  o.Days = 1;
  o.Now = [] { return Noon() + std::chrono::hours(24 * 2); };
  EXPECT_EQ(sync::Run(o)->SessionsScanned, 0);
}

TEST_F(BackfillTest, ASessionWhoseTurnsLieBeforeTheWindowStillAdvances) {
  // Modified recently, but every turn is older than the window.
  testing::WriteTranscript(
      user_home_ + "/.claude/projects/-work-app/stale.jsonl",
      R"({"type":"user","sessionId":"stale","timestamp":"2025-01-01T00:00:00Z","message":{"content":"x"}})"
      "\n");
  BackfillOptions o = options();
  o.Targets = {"claude-code"};
  auto summary = sync::Run(o);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->SessionsScanned, 2);
  EXPECT_EQ(summary->TurnsParsed, 2);
  const auto stale = stateOf("claude-code", "stale");
  EXPECT_GT(stale.TranscriptOffset, 0);
  EXPECT_EQ(stale.SyncedTurns, 0);
}

TEST_F(BackfillTest, DamagedHugeAndUnreadableTranscriptsArePassedOver) {
  const std::string cursor_dir = user_home_ + "/.cursor/projects/work-app/agent-transcripts/";
  testing::WriteTranscript(cursor_dir + "garbage.jsonl",
                           std::string("\xEF\xBB\xBF[1]\nnull\n\n{\"role\":\"user\",\"text\":\"cut"));
  const std::string fifty_mb(50 * 1000 * 1000, 'q');
  testing::WriteTranscript(cursor_dir + "huge-note.jsonl", "{\"type\":\"system\",\"note\":\"" + fifty_mb +
                                                               "\"}\n{\"role\":\"user\",\"text\":\"after\"}");
  ASSERT_EQ(symlink((cursor_dir + "gone").c_str(), (cursor_dir + "dangling.jsonl").c_str()), 0);
  ASSERT_TRUE(base::MkdirAll(cursor_dir + "folder.jsonl"));
  // A 50 MB tool result that Claude Code's line filter skips without decoding.
  testing::WriteTranscript(
      user_home_ + "/.claude/projects/-work-app/huge-result.jsonl",
      R"({"type":"user","sessionId":"huge","message":{"content":[{"type":"tool_result","content":")" + fifty_mb +
          "\"}]}}\n" + R"({"type":"user","sessionId":"huge","message":{"content":"short prompt"}})" + "\n");
  BackfillOptions o = options(true);
  o.Targets = {"cursor", "claude-code"};
  auto summary = sync::Run(o);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->ByAgent.at("cursor"), (AgentStats{3, 2, 0})) << "damaged files parse to no turns";
  EXPECT_EQ(summary->ByAgent.at("claude-code"), (AgentStats{2, 3, 0}));
}

// A denied session, a sub-agent of a denied one, a session removed on the server and the sessions of
// a denied project are neither queued nor counted, nor do they leave parse state behind.
TEST_F(BackfillTest, DeniedSessionsAndProjectsStayOnTheMachine) {
  fixture::Turn child_turn;
  child_turn.time = base::FormatRFC3339UTC(Noon() - std::chrono::hours(1));
  child_turn.prompt = "help out";
  child_turn.reply = "helped";
  testing::WriteTranscript(fixture::CodexPath(user_home_, "2026-03-01-child-9"),
                           fixture::CodexRollout("child-9", "/nowhere/kid", "thread-a", {child_turn}));
  policy::Policy denying;
  denying.SessionDecisions["codex:thread-a"].SessionKey = "codex:thread-a";
  denying.SessionDecisions["codex:thread-a"].Decision = "deny";
  denying.SessionDecisions["cursor:cursor-1"].SessionKey = "cursor:cursor-1";
  denying.SessionDecisions["cursor:cursor-1"].Decision = "allow";
  denying.SessionDecisions["cursor:cursor-1"].DeletedRemote = true;
  policy::ProjectRule rule;
  rule.Path = "/nowhere/app";
  rule.Decision = "deny";
  denying.ProjectRules.push_back(rule);
  ASSERT_TRUE(policy::Save(data_home_, denying));

  for (const bool dry_run : {true, false}) {
    auto summary = sync::Run(options(dry_run));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->SessionsScanned, 3) << "the database thread, Antigravity and WorkBuddy; dry run " << dry_run;
    EXPECT_EQ(summary->TurnsParsed, 3);
    EXPECT_FALSE(summary->ByAgent.contains("claude-code"));
    EXPECT_FALSE(summary->ByAgent.contains("cursor"));
    EXPECT_EQ(summary->ByAgent.at("codex").Sessions, 1);
  }
  std::set<std::string> sessions;
  for (const model::Event& event : queued()) sessions.insert(event.SessionID);
  EXPECT_EQ(sessions, (std::set<std::string>{"thread-db", "conv-1", "wb-1"}));
  EXPECT_EQ(stateOf("claude-code", "claude-sess-1"), state::SessionState{});
  EXPECT_EQ(stateOf("codex", "thread-a"), state::SessionState{});
}

TEST(AdvanceSessionState, KeysAndNoStore) {
  testing::TempDir dir;
  state::Store store = state::NewStore(dir.path());
  EXPECT_TRUE(advanceSessionState(nullptr, "codex", "s", "/p", 10, 1, std::nullopt));
  EXPECT_TRUE(advanceSessionState(&store, "codex", "  ", "  ", 10, 1, std::nullopt));
  EXPECT_TRUE(base::ListDir(dir.path())->empty());
  ASSERT_TRUE(advanceSessionState(&store, "codex", " ", "/p/r.jsonl", 10, -3, std::nullopt));
  auto saved = store.Load("codex", "/p/r.jsonl");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->TranscriptOffset, 10);
  EXPECT_EQ(saved->SyncedTurns, 0);
}

}  // namespace
}  // namespace tavoro::sync
