// `tavoro sync --list`, `--sessions` and `--since/--until` run as processes over a fixture HOME of
// agent transcripts, with a temporary data home and the fake remote server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/state/state.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
namespace fixture = sync::fixture;
using testing::CleanEnvironment;
using testing::FakeServer;
using testing::ProcessTest;
using testing::RunChecked;

class SessionSyncProcessTest : public ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    ProcessTest::TearDown();
  }

  base::ProcessResult tavoro(const std::vector<std::string>& args, std::string lang = "en") {
    return RunChecked(tavoroOptions(args, CleanEnvironment(home_, "/usr/bin:/bin", data_home_, lang)));
  }

  fixture::Turn turnAt(int hours_ago, std::string prompt) const {
    fixture::Turn turn;
    turn.time = base::FormatRFC3339UTC(start_ - std::chrono::hours(hours_ago));
    turn.prompt = std::move(prompt);
    turn.reply = "done: " + turn.prompt;
    return turn;
  }

  void put(const std::string& path, const std::string& content) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, content));
  }

  // Four Claude Code sessions: partly uploaded, never uploaded, fully uploaded and denied; and a
  // Codex session with a sub-agent.
  void writeHistory() {
    put(fixture::ClaudePath(home_, "-w-app", "part"),
        fixture::ClaudeTranscript("part", "/w/app", {turnAt(9, "part one"), turnAt(8, "part two")}));
    put(fixture::ClaudePath(home_, "-w-app", "fresh"),
        fixture::ClaudeTranscript("fresh", "/w/app", {turnAt(7, "fresh")}));
    put(fixture::ClaudePath(home_, "-w-app", "done"), fixture::ClaudeTranscript("done", "/w/app", {turnAt(6, "done")}));
    put(fixture::ClaudePath(home_, "-w-app", "nope"), fixture::ClaudeTranscript("nope", "/w/app", {turnAt(5, "nope")}));
    put(fixture::CodexPath(home_, "root-1"), fixture::CodexRollout("root-1", "/w/app", "", {turnAt(4, "codex root")}));
    put(fixture::CodexPath(home_, "child-1"),
        fixture::CodexRollout("child-1", "/w/app", "root-1", {turnAt(3, "codex child")}));

    state::Store store(config::StateDir(data_home_).value());
    state::SessionState partial;
    partial.TurnCount = 1;
    ASSERT_TRUE(store.Save("claude-code", "part", partial));
    state::SessionState uploaded;
    uploaded.SetSyncedTurns(1);
    ASSERT_TRUE(store.Save("claude-code", "done", uploaded));
    policy::Policy policy;
    policy.SessionDecisions["claude-code:nope"].SessionKey = "claude-code:nope";
    policy.SessionDecisions["claude-code:nope"].Decision = "deny";
    ASSERT_TRUE(policy::Save(data_home_, policy));
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", "{\"server_url\":\"" + server_.URL() +
                                                                  "\",\"api_key\":\"tvk_test_key_0123456789\"}\n"));
  }

  json::Value listJSON() {
    auto r = tavoro({"sync", "--list", "--json", "--days", "30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto parsed = json::Parse(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    return parsed.value_or(json::Value());
  }

  // session_key -> "sync_status synced/turns decision"
  static std::map<std::string, std::string> rows(const json::Value& list) {
    std::map<std::string, std::string> out;
    for (const json::Value& s : list.Get("sessions")->AsArray()) {
      out[*s.GetString("session_key")] = *s.GetString("sync_status") + " " + s.Get("synced_turns")->NumberText() + "/" +
                                         s.Get("turn_count")->NumberText() + " " + *s.GetString("policy_decision");
    }
    return out;
  }

  std::vector<std::string> queueFiles() {
    std::vector<std::string> names;
    if (auto entries = base::ListDir(data_home_ + "/queue")) {
      for (const base::DirEntry& e : *entries) names.push_back(e.name);
    }
    return names;
  }

  FakeServer server_;
  base::Time start_ = base::Now();
};

std::vector<std::string> memberNames(const json::Value& value) {
  std::vector<std::string> names;
  for (const auto& member : value.AsObject().members) names.push_back(member.first);
  return names;
}

TEST_F(SessionSyncProcessTest, ListAsJSONWithStatusesAndDecisions) {
  writeHistory();
  const json::Value list = listJSON();
  EXPECT_EQ(memberNames(list),
            (std::vector<std::string>{"start_date", "end_date", "days", "total", "by_agent", "projects", "sessions"}));
  EXPECT_EQ(list.Get("days")->NumberText(), "30");
  EXPECT_EQ(list.Get("total")->NumberText(), "5");
  EXPECT_EQ(json::Write(*list.Get("by_agent")), R"({"claude-code":4,"codex":1})");
  EXPECT_EQ(rows(list), (std::map<std::string, std::string>{
                            {"claude-code:part", "partial 1/2 allow"},
                            {"claude-code:fresh", "unsynced 0/1 allow"},
                            {"claude-code:done", "synced 1/1 allow"},
                            {"claude-code:nope", "unsynced 0/1 deny"},
                            {"codex:root-1", "unsynced 0/2 allow"},
                        }));
  const json::Array& sessions = list.Get("sessions")->AsArray();
  EXPECT_EQ(*sessions.front().GetString("session_key"), "codex:root-1") << "latest activity first";
  EXPECT_EQ(sessions.front().Get("subagent_count")->NumberText(), "1");
  EXPECT_EQ(sessions.back().Get("subagent_count"), nullptr) << "left out when 0";
  EXPECT_EQ(memberNames(sessions.back()).front(), "session_key");
  EXPECT_EQ(queueFiles(), std::vector<std::string>{}) << "listing queues nothing";
}

TEST_F(SessionSyncProcessTest, ListAsTextInBothLanguages) {
  writeHistory();
  // The window ends on the run's own day: the day before it or the day after, when midnight passes.
  const auto windowAt = [](base::Time now) {
    return base::FormatDate(base::LocalDate(now - std::chrono::hours(24 * 29))) + " ~ " +
           base::FormatDate(base::LocalDate(now));
  };
  const base::Time before = base::Now();
  auto en = tavoro({"sync", "--list", "--targets", "codex"});
  ASSERT_EQ(en.exit_code, 0) << en.err;
  const std::string window =
      en.out.find(windowAt(before)) != std::string::npos ? windowAt(before) : windowAt(base::Now());
  EXPECT_EQ(en.out, "local sessions (" + window +
                        "): 1\n"
                        "  codex        unsynced    0/2  codex:root-1             codex root\n");
  auto zh = tavoro({"sync", "--list", "--targets", "codex"}, "zh-CN");
  EXPECT_TRUE(zh.out.starts_with("本地会话 (" + window + "): 1\n")) << zh.out;
}

TEST_F(SessionSyncProcessTest, SessionsAreUploadedAndThenListedAsSynced) {
  writeHistory();
  auto r = tavoro({"sync", "--sessions", " claude-code:fresh ,codex:root-1,,", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"events_queued":3,"remaining":0,"sessions_synced":2,"turns_parsed":3,"uploaded":3})"
                   "\n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> prompts;
  for (const json::Value& event : server_.UploadedEvents()) prompts.push_back(*event.GetString("prompt"));
  std::sort(prompts.begin(), prompts.end());
  EXPECT_EQ(prompts, (std::vector<std::string>{"codex child", "codex root", "fresh"}));
  EXPECT_EQ(queueFiles(), std::vector<std::string>{}) << "uploaded files are deleted";

  const json::Value list = listJSON();
  EXPECT_EQ(rows(list).at("claude-code:fresh"), "synced 1/1 allow");
  EXPECT_EQ(rows(list).at("codex:root-1"), "synced 2/2 allow");
  EXPECT_EQ(policy::LoadFrom(data_home_).policy.SessionDecisions.at("claude-code:fresh").Decision, "allow");

  // Text output of a second run, which finds nothing new to queue for a session already sent.
  auto again = tavoro({"sync", "--sessions", "claude-code:fresh"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "synced 1 selected session(s), 1 turn(s) (uploaded=1, queued=0)\n");
}

TEST_F(SessionSyncProcessTest, AWindowSyncsEveryListedSessionAndADryRunOnlyCounts) {
  writeHistory();
  // The day of the Codex session's first turn, whatever the hour: shortly after midnight it is yesterday.
  const std::string since = base::FormatDate(base::LocalDate(start_ - std::chrono::hours(4)));
  auto dry = tavoro({"sync", "--since", since, "--targets", "codex", "--dry-run", "--json"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, R"({"count":1,"dry_run":true,"session_keys":["codex:root-1"]})"
                     "\n");
  auto none = tavoro({"sync", "--since", "2020-01-01", "--until", "2020-01-02", "--dry-run", "--json"});
  EXPECT_EQ(none.out, R"({"count":0,"dry_run":true,"session_keys":null})"
                      "\n");
  EXPECT_EQ(queueFiles(), std::vector<std::string>{});
  EXPECT_TRUE(server_.UploadedEvents().empty());
}

TEST_F(SessionSyncProcessTest, BadInputGetsItsErrorAndWritesNothing) {
  writeHistory();
  const std::string policy_before = base::ReadFile(data_home_ + "/policy.json").value();
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const std::vector<Case> cases = {
      {{"sync", "--list", "--since", "2024-03-05", "--until", "2024-03-01"},
       "scan failed: start_date 2024-03-05 must not be after end_date 2024-03-01\n"},
      {{"sync", "--since", "2024-03-05", "--until", "2024-03-01"},
       "scan failed: start_date 2024-03-05 must not be after end_date 2024-03-01\n"},
      {{"sync", "--list", "--until", "2024-3-1"}, "scan failed: invalid end_date \"2024-3-1\": "},
      {{"sync", "--sessions", "claude-code:fresh", "--since", "someday"},
       "selective sync failed: invalid start_date \"someday\": "},
      {{"sync", "--list", "--targets", "claude-code,gemini"}, "invalid targets: "},
  };
  for (const Case& c : cases) {
    auto r = tavoro(c.args);
    EXPECT_EQ(r.exit_code, 1) << ::testing::PrintToString(c.args);
    EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  auto zh = tavoro({"sync", "--list", "--since", "2024-03-05", "--until", "2024-03-01"}, "zh-CN");
  EXPECT_EQ(zh.err, "扫描失败: start_date 2024-03-05 must not be after end_date 2024-03-01\n");

  auto unknown = tavoro({"sync", "--sessions", "claude-code:no-such-session"});
  EXPECT_EQ(unknown.exit_code, 0) << unknown.err;
  EXPECT_EQ(unknown.out, "synced 0 selected session(s), 0 turn(s) (uploaded=0, queued=0)\n");

  EXPECT_EQ(queueFiles(), std::vector<std::string>{});
  EXPECT_EQ(base::ReadFile(data_home_ + "/policy.json").value(), policy_before);
  EXPECT_TRUE(server_.UploadedEvents().empty());
}

}  // namespace
}  // namespace tavoro
