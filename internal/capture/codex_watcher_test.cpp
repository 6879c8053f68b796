#include "internal/capture/codex_watcher.h"

#include <fcntl.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text_io.h"
#include "internal/config/config.h"
#include "internal/capture/codex_watch_testing.h"
#include "tests/support/scratch_home.h"
#include "internal/capture/hook_capture.h"
#include "internal/installer/installer.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/state/state.h"
#include "tests/support/fake_server.h"

namespace tavoro::capture {
namespace {

using parser::testing::AgentMessageLine;
using parser::testing::FunctionCallLine;
using parser::testing::TokenCountLine;
using parser::testing::Usage;
using testing::SessionMetaAt;
using testing::TaskCompleteLine;
using testing::UserEventLine;
using testing::UserItemLine;

struct Consent {
  std::string key, title, path;
};

class CodexWatcherTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    if (const char* v = getenv("CODEX_HOME")) saved_codex_home_ = v;
    unsetenv("CODEX_HOME");
    const base::Date today = base::DateInOffset(now_, 0);
    day_dir_ = base::Join({user_home_, ".codex", "sessions", fmt::format("{:04d}", today.year),
                           fmt::format("{:02d}", today.month), fmt::format("{:02d}", today.day)});
  }
  void TearDown() override {
    if (saved_codex_home_) {
      setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
    } else {
      unsetenv("CODEX_HOME");
    }
    ScratchHomeTest::TearDown();
  }

  CodexWatcherOptions options() {
    CodexWatcherOptions o;
    o.HomeDir = home_;
    o.UserHome = user_home_;
    o.Now = [this] { return now_; };
    o.HookInstalled = [this] { return hook_installed_; };
    o.CodexHomeEnv = [] { return std::string(); };
    o.TriggerConsent = [this](const std::string& key, const std::string& title, const std::string& path) {
      consents_.push_back({key, title, path});
    };
    o.StartUpload = [this](config::Config settings, queue::Queue) { uploads_.push_back(settings.ServerURL); };
    return o;
  }
  codexWatcher& watcher() {
    if (!watcher_) watcher_.emplace(options());
    return *watcher_;
  }
  CodexPollSummary poll() { return watcher().pollOnce(base::Context::Background()); }

  std::string rollout(std::string_view name) const { return base::Join({day_dir_, name}); }
  void append(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    auto fd = base::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_TRUE(fd);
    ASSERT_TRUE(base::WriteAll(fd->get(), text, path));
  }
  int64_t sizeOf(const std::string& path) const { return base::Stat(path).value().size; }
  int64_t trackedOffset(const std::string& path) {
    const trackedCodexFile* file = watcher().tracked(path);
    return file == nullptr ? -1 : file->offset;
  }

  std::vector<model::Event> queued() const {
    std::vector<model::Event> events;
    for (queue::Item& item : queue::New(home_)->List().value_or(std::vector<queue::Item>{})) {
      events.push_back(std::move(item.Event));
    }
    return events;
  }
  // Codex's Stop hook for the session, run as Codex runs it at the end of a turn.
  void runStopHook(std::string_view session, const std::string& path, std::string_view reply = "") {
    base::json::Object payload;
    payload.Set("session_id", std::string(session));
    payload.Set("transcript_path", path);
    payload.Set("cwd", "/work/app");
    if (!reply.empty()) payload.Set("last_assistant_message", std::string(reply));
    base::StringInput in(base::json::Write(base::json::Value(std::move(payload))));
    base::StringOutput out, err;
    ASSERT_EQ(ExecuteHookCommand({"--agent", "codex", "--event", "Stop"}, in, out, err, home_, user_home_, nullptr,
                                 nullptr, [this] { return now_; }),
              0);
  }
  std::vector<model::Event> turnsQueued() const {
    std::vector<model::Event> turns;
    for (model::Event& e : queued()) {
      if (e.HookEvent == "turn_complete") turns.push_back(std::move(e));
    }
    return turns;
  }
  state::SessionState record(std::string_view session) const {
    return state::Store(*config::StateDir(home_)).Load("codex", session).value_or(state::SessionState{});
  }
  void usePolicy(const policy::Policy& p) { ASSERT_TRUE(policy::Save(home_, p)); }

  static model::TokenUsage tokens(int64_t input, int64_t output, int64_t total) {
    model::TokenUsage u;
    u.InputTokens = input;
    u.OutputTokens = output;
    u.TotalTokens = total;
    return u;
  }
  static std::string rawMeta(const model::Event& e, std::string_view key) {
    const base::json::Value* v = e.RawMeta ? e.RawMeta->Find(key) : nullptr;
    return v != nullptr && v->IsString() ? v->AsString() : "";
  }

  base::Time now_ = base::FromUnix(1798000000);
  bool hook_installed_ = true;
  std::optional<std::string> saved_codex_home_;
  std::string day_dir_;
  std::optional<codexWatcher> watcher_;
  std::vector<Consent> consents_;
  std::vector<std::string> uploads_;
};

TEST_F(CodexWatcherTest, CatchesUpSilentlyThenReportsPromptAndTurn) {
  const std::string path = rollout("rollout-a.jsonl");
  append(path, SessionMetaAt("sess-a", "/work/app") + UserItemLine("old question") + AgentMessageLine("old answer") +
                   TokenCountLine(Usage(1000, 100, 1100), Usage(1000, 100, 1100)) + TaskCompleteLine());

  CodexPollSummary s = poll();
  EXPECT_TRUE(watcher().initialized());
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(trackedOffset(path), sizeOf(path));

  // The prompt is reported at once; its answer waits for a poll that finds the file unchanged.
  const base::Time prompt_read_at = now_ += std::chrono::seconds(3);
  append(path, UserItemLine("add a test") + UserEventLine("add a test") + AgentMessageLine("added it"));
  s = poll();
  EXPECT_EQ(s.EventsQueued, 1);
  EXPECT_TRUE(s.UploadStarted);
  std::vector<model::Event> events = queued();
  ASSERT_EQ(events.size(), 1u);
  const model::Event prompt = events[0];
  EXPECT_EQ(prompt.AgentType, "codex");
  EXPECT_EQ(prompt.HookEvent, "prompt_submit");
  EXPECT_EQ(prompt.SessionID, "sess-a");
  EXPECT_EQ(prompt.TurnID, "watch-turn-1");
  EXPECT_EQ(prompt.Prompt, "add a test");
  EXPECT_EQ(prompt.ResponseSummary, "");
  EXPECT_EQ(prompt.Status, "completed");
  EXPECT_EQ(prompt.Tokens, model::TokenUsage{});
  EXPECT_EQ(prompt.Model, "gpt-5");
  EXPECT_EQ(prompt.EventUID.substr(0, 3), "cw_");
  EXPECT_EQ(prompt.EventUID.size(), 27u);
  EXPECT_EQ(rawMeta(prompt, "source"), "codex_watcher");
  EXPECT_EQ(rawMeta(prompt, "transcript_path"), path);
  EXPECT_EQ(record("sess-a").TranscriptPath, "");  // prompt events leave the session state alone
  EXPECT_EQ(uploads_.size(), 1u);

  // The turn waits for its completion, also through a poll that finds the file unchanged.
  now_ += std::chrono::seconds(4);
  s = poll();
  EXPECT_EQ(s.RolloutReads, 0);
  EXPECT_EQ(s.EventsQueued, 0);
  append(path, TokenCountLine(Usage(1300, 150, 1450), Usage(300, 50, 350)) + TaskCompleteLine());
  const int64_t turn_end = sizeOf(path);
  append(path, AgentMessageLine("added it"));  // a repeat after the completion adds nothing
  s = poll();
  EXPECT_EQ(s.EventsQueued, 1);
  events = queued();
  ASSERT_EQ(events.size(), 2u);
  const model::Event turn = events[1];
  EXPECT_EQ(turn.HookEvent, "turn_complete");
  EXPECT_EQ(turn.TurnID, "watch-turn-1");
  EXPECT_EQ(turn.Prompt, "add a test");
  EXPECT_EQ(turn.ResponseSummary, "added it");
  EXPECT_EQ(turn.DurationMs, std::chrono::duration_cast<std::chrono::milliseconds>(now_ - prompt_read_at).count());
  EXPECT_EQ(turn.Tokens, tokens(300, 50, 350));  // counted from the caught-up total
  EXPECT_NE(turn.EventUID, prompt.EventUID);
  // The state holds the position just past the turn's completion line.
  state::SessionState r = record("sess-a");
  EXPECT_EQ(r.TranscriptPath, path);
  EXPECT_EQ(r.TranscriptOffset, turn_end);
  EXPECT_EQ(r.TurnCount, 1);
  EXPECT_EQ(r.SyncedTurns, 1);
  EXPECT_EQ(r.LastCodexTotal, tokens(1300, 150, 1450));
  EXPECT_EQ(trackedOffset(path), sizeOf(path));

  // A bare completion line later does not send the reported turn again.
  append(path, TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 0);
  s = poll();
  EXPECT_EQ(s.RolloutReads, 0);
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_EQ(queued().size(), 2u);
}

TEST_F(CodexWatcherTest, TheBackgroundUploadReachesTheServer) {
  ::tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  config::Config settings;
  settings.ServerURL = server.URL();
  settings.APIKey = "tvk_test";
  ASSERT_TRUE(config::Save(home_, settings));
  CodexWatcherOptions o = options();
  o.StartUpload = nullptr;  // the real one: a task of its own under the flush lock
  watcher_.emplace(o);

  const std::string path = rollout("rollout-up.jsonl");
  append(path, SessionMetaAt("sess-up", "/work/app"));
  poll();
  append(path, UserItemLine("ship it"));
  ASSERT_TRUE(poll().UploadStarted);

  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return server.UploadedEvents().size() == 1; }));
  const base::json::Value event = server.UploadedEvents()[0];
  EXPECT_EQ(*event.GetString("hook_event"), "prompt_submit");
  EXPECT_EQ(*event.GetString("turn_id"), "watch-turn-1");
  EXPECT_EQ(event.GetString("event_uid")->substr(0, 3), "cw_");
  EXPECT_EQ(server.RequestsTo("/api/v1/events/batch")[0].Header("Authorization"), "Bearer tvk_test");
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return queued().empty(); }));
}

TEST_F(CodexWatcherTest, ARolloutTheHookReadToItsEndIsNotOpenedAgain) {
  const std::string path = rollout("rollout-h.jsonl");
  append(path, SessionMetaAt("sess-h", "/work/app"));
  poll();
  append(path, UserItemLine("from the hook") + AgentMessageLine("answered") +
                   TokenCountLine(Usage(50, 5, 55), Usage(50, 5, 55)) + TaskCompleteLine());

  // Codex's Stop hook reads the turn before the watcher's next poll.
  base::json::Object payload;
  payload.Set("session_id", "sess-h");
  payload.Set("transcript_path", path);
  payload.Set("cwd", "/work/app");
  base::StringInput in(base::json::Write(base::json::Value(std::move(payload))));
  base::StringOutput out, err;
  ASSERT_EQ(ExecuteHookCommand({"--agent", "codex", "--event", "Stop"}, in, out, err, home_, user_home_, nullptr,
                               nullptr, [this] { return now_; }),
            0);
  ASSERT_EQ(record("sess-h").TranscriptOffset, sizeOf(path));
  ASSERT_EQ(queued().size(), 1u);

  CodexPollSummary s = poll();
  EXPECT_EQ(s.RolloutReads, 0);
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_EQ(queued().size(), 1u);
  EXPECT_EQ(trackedOffset(path), sizeOf(path));
  EXPECT_EQ(watcher().tracked(path)->latestTotal, tokens(50, 5, 55));

  // The next turn's tokens count from the total the hook recorded.
  append(path, UserItemLine("next") + AgentMessageLine("ok") + TokenCountLine(Usage(80, 9, 89), Usage(30, 4, 34)) +
                   TaskCompleteLine());
  s = poll();
  EXPECT_EQ(s.EventsQueued, 2);
  std::vector<model::Event> events = queued();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].HookEvent, "turn_complete");
  EXPECT_EQ(events[2].Tokens, tokens(30, 4, 34));
}

TEST_F(CodexWatcherTest, ATurnReportedInsideABatchLeavesTheHookNothingToRead) {
  const std::string path = rollout("rollout-b.jsonl");
  append(path, SessionMetaAt("sess-b", "/work/app"));
  poll();
  append(path, UserItemLine("one") + UserEventLine("one") + AgentMessageLine("first") +
                   TokenCountLine(Usage(100, 10, 110), Usage(100, 10, 110)) + TaskCompleteLine());
  const int64_t first_end = sizeOf(path);
  append(path, UserItemLine("two") + UserEventLine("two"));
  EXPECT_EQ(poll().EventsQueued, 3);  // two prompts and the first turn
  EXPECT_EQ(record("sess-b").TranscriptOffset, first_end);

  // Codex's Stop hook for the first turn, late: it finds nothing of that turn to read again.
  const size_t before = queued().size();
  runStopHook("sess-b", path, "first");
  EXPECT_EQ(queued().size(), before);

  append(path, AgentMessageLine("second") + TokenCountLine(Usage(150, 20, 170), Usage(50, 10, 60)) +
                   TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 1);
  runStopHook("sess-b", path, "second");
  std::vector<model::Event> turns = turnsQueued();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].Tokens, tokens(100, 10, 110));
  EXPECT_EQ(turns[1].ResponseSummary, "second");
  EXPECT_EQ(turns[1].Tokens, tokens(50, 10, 60));
  EXPECT_EQ(record("sess-b").TranscriptOffset, sizeOf(path));
}

TEST_F(CodexWatcherTest, ATurnIsReportedOnceWholeWhenItCompletes) {
  const std::string path = rollout("rollout-m.jsonl");
  append(path, SessionMetaAt("sess-m", "/work/app") + TokenCountLine(Usage(1000, 0, 1000), Usage(1000, 0, 1000)));
  poll();

  // An intermediate message while a tool runs, then polls that find the file unchanged.
  append(path, UserItemLine("refactor") + UserEventLine("refactor") + AgentMessageLine("Looking at the code") +
                   TokenCountLine(Usage(1200, 20, 1220), Usage(200, 20, 220)) +
                   FunctionCallLine("function_call", "shell", R"({"path":"/work/app/a.cpp"})"));
  EXPECT_EQ(poll().EventsQueued, 1);
  EXPECT_EQ(poll().EventsQueued, 0);
  append(path, FunctionCallLine("custom_tool_call", "apply_patch", R"({"path":"/work/app/b.cpp"})") +
                   AgentMessageLine("Refactored.") + TokenCountLine(Usage(1500, 50, 1550), Usage(300, 30, 330)));
  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_TRUE(turnsQueued().empty());

  // The completion line arrives in a later poll.
  append(path, TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 1);
  std::vector<model::Event> turns = turnsQueued();
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].ResponseSummary, "Refactored.");
  EXPECT_EQ(*turns[0].ToolsUsed, (std::vector<std::string>{"shell", "apply_patch"}));
  EXPECT_EQ(*turns[0].FilesTouched, (std::vector<std::string>{"/work/app/a.cpp", "/work/app/b.cpp"}));
  EXPECT_EQ(turns[0].Tokens, tokens(500, 50, 550));
  runStopHook("sess-m", path, "Refactored.");
  EXPECT_EQ(turnsQueued().size(), 1u) << "the hook adds none";

  // Tokens counted after the report: the copy under the same id carries the whole turn.
  append(path, TokenCountLine(Usage(1600, 60, 1660), Usage(100, 10, 110)) + UserItemLine("next"));
  EXPECT_EQ(poll().EventsQueued, 2);
  turns = turnsQueued();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[1].EventUID, turns[0].EventUID);
  EXPECT_EQ(turns[1].ResponseSummary, "Refactored.");
  EXPECT_EQ(*turns[1].ToolsUsed, *turns[0].ToolsUsed);
  EXPECT_EQ(turns[1].Tokens, tokens(600, 60, 660));
}

TEST_F(CodexWatcherTest, ANewRolloutTheHookReadFirstIsCountedOnce) {
  poll();
  ASSERT_TRUE(watcher().initialized());
  // Named as Codex names rollouts: the thread id is known only from the first line.
  const std::string path = rollout("rollout-2026-12-21T10-00-00-thread-9.jsonl");
  append(path, SessionMetaAt("thread-9", "/work/app") + UserItemLine("hello") + AgentMessageLine("hi") +
                   TokenCountLine(Usage(70, 7, 77), Usage(70, 7, 77)) + TaskCompleteLine());
  runStopHook("thread-9", path);
  ASSERT_EQ(turnsQueued().size(), 1u);
  EXPECT_EQ(turnsQueued()[0].Tokens, tokens(70, 7, 77));

  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_EQ(turnsQueued().size(), 1u);
  EXPECT_EQ(trackedOffset(path), sizeOf(path));

  append(path, UserItemLine("more") + AgentMessageLine("ok") + TokenCountLine(Usage(100, 10, 110), Usage(30, 3, 33)) +
                   TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 2);
  ASSERT_EQ(turnsQueued().size(), 2u);
  EXPECT_EQ(turnsQueued()[1].SessionID, "thread-9");
  EXPECT_EQ(turnsQueued()[1].Tokens, tokens(30, 3, 33));
}

TEST_F(CodexWatcherTest, ATurnTheHookReportedWhileTheWatcherWaitedIsNotSentAgain) {
  const std::string path = rollout("rollout-w.jsonl");
  append(path, SessionMetaAt("sess-w2", "/work/app"));
  poll();
  append(path, UserItemLine("build it") + AgentMessageLine("Building"));
  EXPECT_EQ(poll().EventsQueued, 1);
  append(path, AgentMessageLine("Built.") + TokenCountLine(Usage(40, 4, 44), Usage(40, 4, 44)) + TaskCompleteLine());
  runStopHook("sess-w2", path);  // before the watcher's next poll
  ASSERT_EQ(turnsQueued().size(), 1u);
  EXPECT_EQ(turnsQueued()[0].ResponseSummary, "Built.");

  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_EQ(turnsQueued().size(), 1u);
  append(path, UserItemLine("test it") + TokenCountLine(Usage(50, 5, 55), Usage(10, 1, 11)) + TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 2);
  ASSERT_EQ(turnsQueued().size(), 2u);
  EXPECT_EQ(turnsQueued()[1].Tokens, tokens(10, 1, 11));
}

TEST_F(CodexWatcherTest, TurnNumbersGoOnAfterARestart) {
  const std::string path = rollout("rollout-r.jsonl");
  append(path, SessionMetaAt("sess-r", "/work/app"));
  poll();
  for (const char* prompt : {"again", "other"}) {
    append(path, UserItemLine(prompt) + AgentMessageLine("ok") + TaskCompleteLine());
    poll();
  }
  ASSERT_EQ(turnsQueued().size(), 2u);
  EXPECT_EQ(record("sess-r").TurnCount, 2);

  watcher_.reset();  // the console restarts
  poll();
  append(path, UserItemLine("again") + AgentMessageLine("ok") + TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 2);
  std::vector<model::Event> turns = turnsQueued();
  ASSERT_EQ(turns.size(), 3u);
  EXPECT_EQ(turns[2].TurnID, "watch-turn-3");
  EXPECT_NE(turns[2].EventUID, turns[0].EventUID) << "the same prompt text is another turn";
  EXPECT_EQ(record("sess-r").TurnCount, 3);
}

TEST_F(CodexWatcherTest, PauseAndManualModeReadNothingUntilTheyEnd) {
  struct Case {
    const char* name;
    policy::Policy idle;
    std::function<void()> end;
  };
  policy::Policy paused;
  paused.PausedUntil = base::FormatRFC3339UTC(now_ + std::chrono::hours(1));
  policy::Policy manual;
  manual.FrontendEnabled = true;
  manual.UploadMode = std::string(policy::kUploadModeManual);
  const std::vector<Case> cases = {
      {"pause", paused, [this] { now_ += std::chrono::hours(2); }},
      {"manual", manual, [this] { usePolicy(policy::Policy{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    usePolicy(policy::Policy{});
    watcher_.reset();
    const std::string path = rollout(fmt::format("rollout-{}.jsonl", c.name));
    append(path, SessionMetaAt(fmt::format("sess-{}", c.name), "/work/app"));
    poll();
    const size_t before = queued().size();

    usePolicy(c.idle);
    const int64_t offset = trackedOffset(path);
    append(path, UserItemLine("written while idle"));
    CodexPollSummary s = poll();
    EXPECT_EQ(s.RolloutReads, 0);
    EXPECT_EQ(s.EventsQueued, 0);
    EXPECT_EQ(trackedOffset(path), offset);
    EXPECT_EQ(queued().size(), before);

    c.end();
    s = poll();
    EXPECT_EQ(s.EventsQueued, 1);
    ASSERT_EQ(queued().size(), before + 1);
    EXPECT_EQ(queued().back().Prompt, "written while idle");
  }
}

TEST_F(CodexWatcherTest, FollowsOnlyWhileTheInstalledHookIsThere) {
  CodexWatcherOptions o = options();
  o.HookInstalled = nullptr;  // the installer's own inspection of this user home
  watcher_.emplace(o);
  const std::string path = rollout("rollout-i.jsonl");
  append(path, SessionMetaAt("sess-i", "/work/app") + UserItemLine("before the hook"));

  EXPECT_EQ(poll().RolloutReads, 0);
  EXPECT_FALSE(watcher().initialized());

  installer::InstallerOptions install;
  install.UserHome = user_home_;
  install.Targets = {"codex"};
  ASSERT_TRUE(installer::Install(install).status);
  EXPECT_EQ(poll().EventsQueued, 0);  // the catch-up
  EXPECT_TRUE(watcher().initialized());

  ASSERT_TRUE(installer::Uninstall(install).status);
  append(path, UserItemLine("while removed"));
  EXPECT_EQ(poll().RolloutReads, 0);

  ASSERT_TRUE(installer::Install(install).status);
  EXPECT_EQ(poll().EventsQueued, 1);  // followed on, not caught up again
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].Prompt, "while removed");
  EXPECT_EQ(queued()[0].TurnID, "watch-turn-1");
}

TEST_F(CodexWatcherTest, ALineOverTheReadCapDoesNotStallTheFile) {
  const std::string path = rollout("rollout-long.jsonl");
  append(path, SessionMetaAt("sess-long", "/work/app"));
  poll();
  append(path, UserItemLine("before") + AgentMessageLine(std::string(9 << 20, 'x')) + UserItemLine("after"));

  std::vector<std::string> prompts;
  for (int i = 0; i < 5 && trackedOffset(path) < sizeOf(path); ++i) poll();
  EXPECT_EQ(trackedOffset(path), sizeOf(path));
  for (const model::Event& e : queued()) {
    if (e.HookEvent == "prompt_submit") prompts.push_back(e.Prompt + " " + e.TurnID);
  }
  EXPECT_EQ(prompts, (std::vector<std::string>{"before watch-turn-1", "after watch-turn-2"}));
}

TEST_F(CodexWatcherTest, ALargeExistingRolloutIsCaughtUpToItsEnd) {
  const std::string path = rollout("rollout-big.jsonl");
  std::string content = SessionMetaAt("sess-big", "/work/app");
  int64_t total = 0;
  const std::string answer(256 << 10, 'a');
  for (int turn = 1; content.size() < (size_t{20} << 20) + 1; ++turn) {
    total += 1000;
    content += UserItemLine(fmt::format("old prompt {}", turn)) + AgentMessageLine(answer) +
               TokenCountLine(Usage(total, 0, total), Usage(1000, 0, 1000)) + TaskCompleteLine();
  }
  append(path, content);

  CodexPollSummary s = poll();
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_GE(s.RolloutReads, 3);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(trackedOffset(path), sizeOf(path));
  EXPECT_EQ(watcher().tracked(path)->turnCount, 0);
  EXPECT_EQ(poll().RolloutReads, 0);

  append(path, UserItemLine("new prompt") + AgentMessageLine("new answer") +
                   TokenCountLine(Usage(total + 100, 0, total + 100), Usage(100, 0, 100)) + TaskCompleteLine());
  s = poll();
  EXPECT_EQ(s.EventsQueued, 2);  // a completed turn needs no further poll
  std::vector<model::Event> events = queued();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].TurnID, "watch-turn-1");
  EXPECT_EQ(events[1].HookEvent, "turn_complete");
  EXPECT_EQ(events[1].Tokens, tokens(100, 0, 100));
}

TEST_F(CodexWatcherTest, TheAssistantsOwnRunsAreIgnored) {
  const std::string path = rollout("rollout-assistant.jsonl");
  append(path, SessionMetaAt("sess-w", base::Join({home_, "assistant-workspace", "chat-1"})));
  poll();
  append(path, UserItemLine("summarise my day") + AgentMessageLine("done") + TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(record("sess-w"), state::SessionState{});
}

TEST_F(CodexWatcherTest, ASessionThatNeedsConsentIsHeldAndTheConsoleAsks) {
  policy::Policy ask;
  ask.FrontendEnabled = true;
  ask.UploadMode = std::string(policy::kUploadModeAsk);
  usePolicy(ask);
  const std::string path = rollout("rollout-q.jsonl");
  append(path, SessionMetaAt("sess-q", "/work/app"));
  poll();

  append(path, UserItemLine("may I?"));
  CodexPollSummary s = poll();
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_FALSE(s.UploadStarted);
  ASSERT_EQ(consents_.size(), 1u);
  EXPECT_EQ(consents_[0].key, "codex:sess-q");
  EXPECT_EQ(consents_[0].path, "/work/app");

  append(path, AgentMessageLine("sure") + TaskCompleteLine());
  EXPECT_EQ(poll().EventsQueued, 0);
  EXPECT_TRUE(queued().empty());
  auto held = policy::ListPendingSessions(home_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].EventCount, 2);
  EXPECT_FALSE((*held)[0].PromptedAt.empty());
  EXPECT_EQ(consents_.size(), 1u);  // asked once
  const state::SessionState r = record("sess-q");
  EXPECT_EQ(r.TurnCount, 1);
  EXPECT_EQ(r.SyncedTurns, 0);
}

// The default record of an unreadable policy would let the turn out without the user's terms.
TEST_F(CodexWatcherTest, ADamagedPolicyHoldsTheNewTurnAndQueuesNothing) {
  const std::string path = rollout("rollout-d.jsonl");
  append(path, SessionMetaAt("sess-d", "/work/app"));
  poll();

  const std::string policy_path = *policy::PolicyPath(home_);
  ASSERT_TRUE(base::MkdirAll(base::Dir(policy_path)));
  ASSERT_TRUE(base::WriteFileAtomic(policy_path, "{\"upload_mode\": "));
  append(path, UserItemLine("secret plan") + AgentMessageLine("done") + TaskCompleteLine());
  CodexPollSummary s = poll();
  EXPECT_EQ(s.EventsQueued, 0);
  EXPECT_FALSE(s.UploadStarted);
  EXPECT_TRUE(queued().empty());
  ASSERT_EQ(consents_.size(), 1u);
  EXPECT_EQ(consents_[0].key, "codex:sess-d");
  auto held = policy::ListPendingSessions(home_);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].EventCount, 2);
  EXPECT_EQ(record("sess-d").SyncedTurns, 0);
}

TEST_F(CodexWatcherTest, ARolloutThatAppearsLaterIsReadFromItsFirstLine) {
  poll();
  ASSERT_TRUE(watcher().initialized());
  const std::string path = rollout("rollout-new.jsonl");
  append(path, SessionMetaAt("sess-new", "/work/app") + UserItemLine("first words"));
  EXPECT_EQ(poll().EventsQueued, 1);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].SessionID, "sess-new");
  EXPECT_EQ(queued()[0].TurnID, "watch-turn-1");
}

TEST_F(CodexWatcherTest, RunPollsAtOnceThenOncePerTickUntilTheContextEnds) {
  std::mutex mu;
  std::condition_variable changed;
  int polls = 0, ticks = 0;
  CodexWatcherOptions o = options();
  o.HookInstalled = [&] {
    std::lock_guard lock(mu);
    ++polls;
    changed.notify_all();
    return false;
  };
  o.WaitForTick = [&](const base::Context& ctx) {
    std::unique_lock lock(mu);
    while (ticks == 0) {
      if (ctx.Done()) return false;
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    --ticks;
    return true;
  };
  codexWatcher w(o);
  const base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::thread runner([&] { w.run(ctx); });
  auto pollsAre = [&](int n) {
    return tavoro::testing::WaitUntil([&] {
      std::lock_guard lock(mu);
      return polls == n;
    });
  };
  EXPECT_TRUE(pollsAre(1));
  {
    std::lock_guard lock(mu);
    ticks = 2;
  }
  EXPECT_TRUE(pollsAre(3));
  ctx.Cancel();
  runner.join();
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(w.pollOnce(ctx).RolloutReads, 0);
  EXPECT_EQ(polls, 3);  // a poll after the end does not even look at the hook
}

}  // namespace
}  // namespace tavoro::capture
