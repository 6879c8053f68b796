// `tavoro sync` back-fill mode run as a process over a HOME holding all five agents' recent history,
// with a temporary data home, the real sqlite3 and the fake remote server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/state/state.h"
#include "internal/sync/history_fixture.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

using testing::CleanEnvironment;
using testing::FakeServer;
using testing::ProcessTest;
using testing::RunChecked;

class BackfillProcessTest : public ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    // Only sqlite3 on PATH: the agents' databases are read through it.
    ASSERT_EQ(symlink("/usr/bin/sqlite3", (bin_ + "/sqlite3").c_str()), 0);
    ASSERT_TRUE(fixture().Write());
    ASSERT_TRUE(server_.Start());
    writeConfig();
  }
  void TearDown() override {
    server_.Stop();
    ProcessTest::TearDown();
  }

  sync::testing::HistoryFixture fixture() const { return sync::testing::HistoryFixture(home_, now_); }

  void writeConfig() {
    ASSERT_TRUE(base::MkdirAll(data_home_));
    const std::string config = R"({"server_url":")" + server_.URL() +
                               R"(","api_key":"tvk_test_key","org":"acme","employee":{"id":"E1","name":"Dana"}})";
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", config));
  }

  base::ProcessResult tavoro(const std::vector<std::string>& args) {
    return RunChecked(tavoroOptions(args, CleanEnvironment(home_, bin_, data_home_, "")));
  }

  std::vector<std::string> uploadedIDs(size_t from = 0) const {
    std::vector<std::string> ids;
    const std::vector<base::json::Value> events = server_.UploadedEvents();
    for (size_t i = from; i < events.size(); ++i) ids.push_back(*events[i].GetString("event_uid"));
    return ids;
  }

  state::SessionState claudeState() const {
    return state::NewStore(data_home_ + "/state").Load("claude-code", "claude-sess-1").value_or(state::SessionState{});
  }

  std::string configText() const { return base::ReadFile(data_home_ + "/config.json").value_or(""); }

  base::Time now_ = base::Now();
  FakeServer server_;
};

TEST_F(BackfillProcessTest, DryRunCountsAndLeavesEverythingAsItWas) {
  const std::string config_before = configText();
  auto r = tavoro({"--lang", "en", "sync", "--dry-run", "--days", "7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[dry-run] scanned 6 session(s), found 8 turn(s) in last 7 day(s)\n");
  EXPECT_EQ(r.err, "");
  auto zh = tavoro({"sync", "--dry-run", "--days", "7", "--json"});
  EXPECT_EQ(zh.out, "[演练] 最近 7 天共扫描 6 个会话、8 轮对话\n") << "the back-fill prints text, also with --json";
  EXPECT_FALSE(base::Exists(data_home_ + "/queue"));
  EXPECT_FALSE(base::Exists(data_home_ + "/state"));
  EXPECT_EQ(configText(), config_before);
  EXPECT_TRUE(server_.UploadedEvents().empty());
}

// Before any sign-in nothing queued could leave: the sync modes say so and queue or mark nothing, while
// the list and the dry runs still answer.
TEST_F(BackfillProcessTest, WithoutAKeyNothingIsQueuedOrMarked) {
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", R"({"server_url":")" + server_.URL() + R"("})"));
  const std::string config_before = configText();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync", "--days", "7"},
        std::vector<std::string>{"sync", "--sessions", "claude-code:claude-sess-1"},
        std::vector<std::string>{"sync", "--days", "7", "--since", "2000-01-01", "--json"}}) {
    SCOPED_TRACE(args[2]);
    auto r = tavoro(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "未登录（请运行 `tavoro login`）\n");
  }
  auto english = tavoro({"--lang", "en", "sync"});
  EXPECT_EQ(english.exit_code, 1);
  EXPECT_EQ(english.err, "not signed in (run `tavoro login`)\n");
  EXPECT_FALSE(base::Exists(data_home_ + "/queue"));
  EXPECT_FALSE(base::Exists(data_home_ + "/state"));
  EXPECT_EQ(configText(), config_before);

  auto dry = tavoro({"--lang", "en", "sync", "--dry-run", "--days", "7"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "[dry-run] scanned 6 session(s), found 8 turn(s) in last 7 day(s)\n");
  auto chosen = tavoro({"--lang", "en", "sync", "--dry-run", "--sessions", "claude-code:claude-sess-1"});
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_EQ(chosen.out, "[dry-run] selected 1 session(s) for sync\n");
  auto list = tavoro({"--lang", "en", "sync", "--list", "--days", "7"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with("local sessions (")) << list.out;
  EXPECT_FALSE(base::Exists(data_home_ + "/queue"));
  EXPECT_EQ(configText(), config_before);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(BackfillProcessTest, UploadsDeterministicTurnsAndMarksTheFirstSync) {
  auto r = tavoro({"--lang", "en", "sync", "--days", "7"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "synced 6 session(s), 8 turn(s) in last 7 day(s) (uploaded=8, queued=0)\n");
  EXPECT_EQ(r.err, "");

  const std::vector<base::json::Value> events = server_.UploadedEvents();
  ASSERT_EQ(events.size(), 8u);
  std::set<std::string> agents;
  for (const base::json::Value& event : events) {
    EXPECT_TRUE(event.GetString("event_uid")->starts_with("sync_")) << base::json::Write(event);
    EXPECT_TRUE(event.GetString("turn_id")->starts_with("sync-turn-")) << base::json::Write(event);
    EXPECT_EQ(*event.GetString("hook_event"), "turn_complete");
    EXPECT_EQ(*event.GetString("org_slug"), "acme");
    agents.insert(*event.GetString("agent_type"));
  }
  EXPECT_EQ(agents.size(), 5u);
  EXPECT_EQ(*events[0].GetString("turn_id"), "sync-turn-1");
  EXPECT_EQ(*events[1].GetString("turn_id"), "sync-turn-2");
  EXPECT_EQ(server_.RequestsTo("/api/v1/events/batch")[0].Header("Authorization"), "Bearer tvk_test_key");

  const state::SessionState claude = claudeState();
  EXPECT_EQ(claude.TranscriptOffset, base::Stat(fixture().claudeTranscript())->size);
  EXPECT_EQ(claude.TurnCount, 2);
  EXPECT_EQ(claude.SyncedTurns, 2);
  auto codex = state::NewStore(data_home_ + "/state").Load("codex", "thread-a");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->TranscriptOffset, base::Stat(fixture().codexRollout())->size);
  auto settings = base::json::Parse(configText());
  ASSERT_TRUE(settings);
  ASSERT_NE(settings->GetString("initial_sync_at"), nullptr);
  EXPECT_TRUE(base::ParseRFC3339(*settings->GetString("initial_sync_at")));
  EXPECT_TRUE(base::ListDir(data_home_ + "/queue").value_or(std::vector<base::DirEntry>{}).empty());

  // Over the same window a second run sends exactly the same identifiers again: nothing new.
  const std::vector<std::string> first = uploadedIDs();
  auto again = tavoro({"--lang", "en", "sync", "--days", "7"});
  EXPECT_EQ(again.out, "synced 6 session(s), 8 turn(s) in last 7 day(s) (uploaded=8, queued=0)\n");
  EXPECT_EQ(uploadedIDs(first.size()), first);
}

TEST_F(BackfillProcessTest, AQueueThatCannotBeWrittenLeavesTheSessionsForTheNextRun) {
  // A file where the queue folder belongs: every enqueue fails, even for root.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/queue", "not a folder"));
  auto blocked = tavoro({"--lang", "en", "sync", "--days", "7"});
  EXPECT_EQ(blocked.exit_code, 0) << blocked.err;
  EXPECT_EQ(blocked.out, "synced 6 session(s), 8 turn(s) in last 7 day(s) (uploaded=0, queued=0)\n");
  EXPECT_TRUE(server_.UploadedEvents().empty());
  EXPECT_EQ(claudeState(), state::SessionState{}) << "the parse state stays where it was";
  EXPECT_FALSE(base::Exists(data_home_ + "/policy.json")) << "no decision is recorded";

  ASSERT_TRUE(base::Remove(data_home_ + "/queue"));
  auto retried = tavoro({"--lang", "en", "sync", "--days", "7"});
  EXPECT_EQ(retried.out, "synced 6 session(s), 8 turn(s) in last 7 day(s) (uploaded=8, queued=0)\n");
  EXPECT_EQ(server_.UploadedEvents().size(), 8u);
  EXPECT_EQ(claudeState().SyncedTurns, 2);
}

TEST_F(BackfillProcessTest, AFailingUploadWarnsAndKeepsTheQueue) {
  server_.SetReply("POST", "/api/v1/events/batch", testing::FakeReply{503, "busy\n", {}});
  auto r = tavoro({"--lang", "en", "sync", "--days", "7"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "sync flush warning (sent=0, remaining=8): upload failed: status 503: busy\n");
  EXPECT_EQ(r.out, "synced 6 session(s), 8 turn(s) in last 7 day(s) (uploaded=0, queued=8)\n");
  EXPECT_EQ(base::ListDir(data_home_ + "/queue")->size(), 8u);
}

TEST_F(BackfillProcessTest, OptionsOfTheBackfillMode) {
  auto blank_keys = tavoro({"--lang", "en", "sync", "--sessions", " , ,", "--dry-run", "--days", "7"});
  EXPECT_EQ(blank_keys.exit_code, 0) << blank_keys.err;
  EXPECT_EQ(blank_keys.out, "[dry-run] scanned 6 session(s), found 8 turn(s) in last 7 day(s)\n")
      << "keys made of commas and spaces are no keys";
  auto month = tavoro({"--lang", "en", "sync", "--dry-run", "--days", "0", "--targets", "cursor"});
  EXPECT_EQ(month.out, "[dry-run] scanned 1 session(s), found 1 turn(s) in last 30 day(s)\n");

  auto bogus = tavoro({"--lang", "en", "sync", "--targets", "bogus"});
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_TRUE(bogus.err.starts_with("invalid targets: ")) << bogus.err;
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", "{broken"));
  auto broken = tavoro({"--lang", "en", "sync", "--dry-run"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_TRUE(broken.err.starts_with("load config failed: ")) << broken.err;
  EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tavoro
