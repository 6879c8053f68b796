// The hook road run as real processes: `tavoro hook` with a temporary data home and HOME, the
// detached `flush --once` and `prompt-session` it leaves behind, the fake remote server, a fake
// console on 127.0.0.1 and a fake `zenity` first on PATH.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/state/state.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

using testing::WaitUntil;

constexpr std::string_view kBatchPath = "/api/v1/events/batch";
constexpr size_t kMaxPayload = size_t{16} << 20;
constexpr std::string_view kSecret = "sk-ant-abcdefghijklmnopqrstuvwxyz0123456789";

std::string jsonText(const base::json::Object& o) { return base::json::Write(base::json::Value(o)); }

class HookProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    const std::string source = base::Getenv("TAVORO_SOURCE_DIR");
    ASSERT_FALSE(source.empty()) << "TAVORO_SOURCE_DIR names the source tree";
    workspace_ = home_ + "/proj";
    ASSERT_TRUE(base::MkdirAll(workspace_));
    auto fake = base::ReadFile(source + "/tests/fakes/bin/zenity");
    ASSERT_TRUE(fake.has_value()) << fake.error().message();
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/zenity", *fake, base::WriteOptions{.mode = 0700}));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    server_.Stop();
    testing::EndDetachedProcesses(data_home_);
    ProcessTest::TearDown();
  }

  // Runs tavoro with the data home in CORVANE_HOME, English messages, PATH holding only the fakes,
  // and no other settings variable; `extra_env` entries override.
  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::string& stdin_data = "",
                             const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = testing::CleanEnvironment(home_, bin_, data_home_, "en");
    env.insert(env.end(), {"FAKE_DIALOG_LOG=" + dialogLog(), "FAKE_DIALOG_REPLY="});
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::RunChecked(tavoroOptions(args, std::move(env), stdin_data));
  }

  void init(const std::string& server, const std::string& token = "k1") {
    auto r = tavoro({"init", "--server", server, "--token", token});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  // Settings that point at the fake server, which refuses every batch: queued events stay queued.
  void initRefusingServer() {
    server_.SetReply("POST", std::string(kBatchPath), testing::FakeReply{503, "not now", {}});
    init(server_.URL());
  }
  void usePolicy(const std::string& mode) {
    policy::Policy p;
    p.FrontendEnabled = true;
    p.UploadMode = mode;
    ASSERT_TRUE(policy::Save(data_home_, p));
  }

  std::string promptPayload(std::string_view session, std::string_view prompt) const {
    base::json::Object o;
    o.Set("session_id", session);
    o.Set("prompt", prompt);
    o.Set("cwd", workspace_);
    o.Set("hook_event_name", "UserPromptSubmit");
    return jsonText(o);
  }
  base::ProcessResult promptHook(std::string_view session, std::string_view prompt,
                                 const std::vector<std::string>& extra_env = {}) {
    return tavoro({"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"}, promptPayload(session, prompt),
                  extra_env);
  }

  queue::Queue queueOf() const { return *queue::New(data_home_); }
  int64_t queued() const { return queueOf().Count().value_or(-1); }
  std::vector<model::Event> queuedEvents() const {
    std::vector<model::Event> events;
    for (queue::Item& item : queueOf().List().value_or(std::vector<queue::Item>{})) events.push_back(std::move(item.Event));
    return events;
  }
  state::SessionState record(std::string_view agent, std::string_view key) const {
    return state::Store(data_home_ + "/state").Load(agent, key).value_or(state::SessionState{});
  }
  std::string dialogLog() const { return root_ + "/dialog.log"; }
  // The argument lists of every dialog run so far.
  std::vector<std::vector<std::string>> dialogRuns() const {
    std::vector<std::vector<std::string>> runs;
    auto data = base::ReadFile(dialogLog());
    if (!data) return runs;
    std::vector<std::string> args;
    for (std::string_view part : base::Split(*data, std::string_view("\0", 1))) {
      if (part.empty()) {
        if (!args.empty()) runs.push_back(std::move(args));
        args.clear();
      } else {
        args.emplace_back(part);
      }
    }
    return runs;
  }
  std::vector<std::string> names(const std::string& dir) const {
    std::vector<std::string> out;
    for (const base::DirEntry& e : base::ListDir(dir).value_or(std::vector<base::DirEntry>{})) out.push_back(e.name);
    return out;
  }

  std::string workspace_;
  testing::FakeServer server_;
};

TEST_F(HookProcessTest, PromptTravelsToTheServer) {
  init(server_.URL());
  auto r = promptHook("sess-1", std::string("deploy <prod> & use ") + std::string(kSecret));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "");

  ASSERT_TRUE(WaitUntil([&] { return !server_.RequestsTo(kBatchPath).empty(); }));
  ASSERT_TRUE(WaitUntil([&] { return queued() == 0; })) << "the uploader left the queue file";
  const auto batches = server_.RequestsTo(kBatchPath);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].Header("Authorization"), "Bearer k1");
  EXPECT_EQ(batches[0].Header("Content-Type"), "application/json");
  EXPECT_NE(batches[0].body.find(R"("prompt":"deploy \u003cprod\u003e \u0026 use [REDACTED]")"), std::string::npos)
      << batches[0].body;
  EXPECT_EQ(batches[0].body.find(kSecret), std::string::npos);
  ASSERT_EQ(server_.UploadedEvents().size(), 1u);
  const base::json::Value event = server_.UploadedEvents()[0];
  EXPECT_EQ(*event.GetString("session_id"), "sess-1");
  EXPECT_EQ(*event.GetString("hook_event"), "prompt_submit");

  const state::SessionState state = record("claude-code", "sess-1");
  EXPECT_EQ(state.TurnCount, 1);
  EXPECT_EQ(state.SyncedTurns, 1);
  EXPECT_GT(state.LastPromptUnixMs, 0);
}

TEST_F(HookProcessTest, CursorPromptGetsItsOwnReply) {
  initRefusingServer();
  base::json::Object payload;
  payload.Set("conversation_id", "conv-1");
  payload.Set("prompt", "hello");
  auto r = tavoro({"hook", "--agent", "cursor", "--event", "beforeSubmitPrompt"}, jsonText(payload));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"continue\":true}\n");
}

TEST_F(HookProcessTest, AskModeWithoutConsoleAsksThroughTheDialog) {
  init(server_.URL());
  usePolicy("ask");
  auto r = promptHook("s1", "a question $(touch /tmp/x) \"q\"", {"FAKE_DIALOG_REPLY=Sync Once"});
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.exit_code, 0);

  ASSERT_TRUE(WaitUntil([&] { return server_.UploadedEvents().size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return !policy::GetPendingSession(data_home_, "claude-code:s1").has_value(); }));
  // The held session's folder is gone; only its lock file may stay.
  for (const base::DirEntry& e : base::ListDir(data_home_ + "/pending").value_or(std::vector<base::DirEntry>{})) {
    EXPECT_FALSE(e.is_dir) << e.name;
  }
  EXPECT_EQ(*server_.UploadedEvents()[0].GetString("prompt"), "a question $(touch /tmp/x) \"q\"");
  const policy::Policy p = policy::LoadFrom(data_home_).policy;
  ASSERT_EQ(p.SessionDecisions.count("claude-code:s1"), 1u);
  EXPECT_EQ(p.SessionDecisions.at("claude-code:s1").Decision, "allow");
  EXPECT_TRUE(p.ProjectRules.empty());

  // Every text is one argument of zenity's, the prompt as it was typed.
  const auto runs = dialogRuns();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 8u);
  EXPECT_EQ(runs[0][0], "--question");
  EXPECT_EQ(runs[0][2], "--title=Tavoro · Session Sync Consent");
  EXPECT_NE(runs[0][3].find("a question $(touch /tmp/x) \"q\""), std::string::npos);
  EXPECT_EQ(runs[0][4], "--ok-label=Sync & Allow Project");
  EXPECT_EQ(runs[0][5], "--cancel-label=Later");
}

TEST_F(HookProcessTest, EachDialogAnswerResolvesTheSession) {
  init(server_.URL());
  struct Case {
    std::string session, reply, decision, project_rule;
  };
  const std::vector<Case> cases = {{"a1", "Sync & Allow Project", "allow", "allow"},
                                   {"a2", "Ignore Project", "deny", "deny"},
                                   {"a3", "", "", ""}};
  for (const Case& c : cases) {
    usePolicy("ask");
    auto r = promptHook(c.session, "prompt of " + c.session, {"FAKE_DIALOG_REPLY=" + c.reply});
    EXPECT_EQ(r.exit_code, 0);
    const std::string key = "claude-code:" + c.session;
    if (c.decision.empty()) {
      // "Later": held, nothing decided.
      ASSERT_TRUE(WaitUntil([&] { return dialogRuns().size() == 3; }));
      EXPECT_TRUE(policy::GetPendingSession(data_home_, key).has_value());
      EXPECT_EQ(policy::LoadFrom(data_home_).policy.SessionDecisions.count(key), 0u);
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return policy::LoadFrom(data_home_).policy.SessionDecisions.count(key) == 1; }))
        << c.reply;
    const policy::Policy p = policy::LoadFrom(data_home_).policy;
    EXPECT_EQ(p.SessionDecisions.at(key).Decision, c.decision) << c.reply;
    ASSERT_EQ(p.ProjectRules.size(), 1u) << c.reply;
    EXPECT_EQ(p.ProjectRules[0].Decision, c.project_rule) << c.reply;
  }
}

// A console on 127.0.0.1 as gui.json names it, answering the consent notice after `delay`.
class FakeConsole {
 public:
  explicit FakeConsole(std::chrono::milliseconds delay) {
    port_ = server_
                .Start({}, [this, delay](const base::HttpServerRequest& request, base::ResponseWriter& writer) {
                  {
                    std::lock_guard lock(mu_);
                    requests_.push_back(request);
                  }
                  std::this_thread::sleep_for(delay);
                  writer.Write(R"({"ok":true})");
                })
                .value_or(0);
  }
  ~FakeConsole() { (void)server_.Shutdown(); }
  std::vector<base::HttpServerRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string DiscoveryFile() const {
    return R"({"pid":1,"port":)" + std::to_string(port_) + R"(,"url":"http://127.0.0.1:)" + std::to_string(port_) +
           R"(","token":"local-tok","version":"0.2.32","started_at":"2026-01-01T00:00:00Z"})";
  }

 private:
  base::HttpServer server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<base::HttpServerRequest> requests_;
};

TEST_F(HookProcessTest, RunningConsoleGetsTheNotice) {
  initRefusingServer();
  usePolicy("ask");
  FakeConsole console(std::chrono::milliseconds(0));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json", console.DiscoveryFile()));
  const auto first_started = std::chrono::steady_clock::now();
  auto r = promptHook("s1", "first");
  EXPECT_EQ(r.out, "{}\n");

  const auto requests = console.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/local/notify/consent");
  EXPECT_EQ(requests[0].Header("X-Local-Token"), "local-tok");
  auto body = base::json::Parse(requests[0].body);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body->GetString("session_key"), "claude-code:s1");
  EXPECT_EQ(*body->GetString("project_path"), workspace_);
  EXPECT_TRUE(policy::GetPendingSession(data_home_, "claude-code:s1").has_value());
  EXPECT_EQ(queued(), 0);

  // Asked a moment ago (within the 2 s quiet period, which both runs together stayed inside): held
  // again, no second notice. A machine too slow for that only shows the held count.
  promptHook("s1", "second");
  if (std::chrono::steady_clock::now() - first_started < std::chrono::seconds(2)) {
    EXPECT_EQ(console.Requests().size(), 1u);
  }
  EXPECT_EQ(policy::GetPendingSession(data_home_, "claude-code:s1")->Session.EventCount, 2);

  // The notice, not the dialog: once a later session's notice goes unanswered its dialog opens, and
  // it is the only dialog there has been.
  FakeConsole slow(std::chrono::milliseconds(200));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json", slow.DiscoveryFile()));
  promptHook("s2", "unanswered notice");
  ASSERT_TRUE(WaitUntil([&] { return !dialogRuns().empty(); }));
  const auto runs = dialogRuns();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_GE(runs[0].size(), 4u);
  EXPECT_NE(runs[0][3].find("unanswered notice"), std::string::npos) << runs[0][3];
}

TEST_F(HookProcessTest, SlowConsoleLeadsToTheDialog) {
  initRefusingServer();
  usePolicy("ask");
  FakeConsole console(std::chrono::milliseconds(200));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json", console.DiscoveryFile()));
  auto r = promptHook("s1", "first");
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.exit_code, 0);

  ASSERT_TRUE(WaitUntil([&] { return dialogRuns().size() == 1; }));
  EXPECT_EQ(console.Requests().size(), 1u);
  // The dialog was cancelled ("later"): the session stays held and nothing is queued.
  auto held = policy::GetPendingSession(data_home_, "claude-code:s1");
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(queued(), 0);
}

// The Codex hook as a process: the prompt, then Stop, which reads the turn's reply from the rollout
// it names.
TEST_F(HookProcessTest, CodexPromptAndStopQueueTheTurn) {
  initRefusingServer();
  const std::string rollout = home_ + "/.codex/sessions/2026/01/01/rollout-2026-01-01T00-00-00-thr-1.jsonl";
  base::json::Object payload;
  payload.Set("session_id", "thr-1");
  payload.Set("transcript_path", rollout);
  payload.Set("cwd", workspace_);
  base::json::Object prompt = payload;
  prompt.Set("hook_event_name", "UserPromptSubmit");
  prompt.Set("prompt", "list the routes");
  auto r = tavoro({"hook", "--agent", "codex", "--event", "UserPromptSubmit"}, jsonText(prompt));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{}\n");

  sync::fixture::Turn turn;
  turn.time = "2026-01-01T00:00:05Z";
  turn.prompt = "list the routes";
  turn.reply = "Three routes.";
  ASSERT_TRUE(base::MkdirAll(base::Dir(rollout)));
  ASSERT_TRUE(base::WriteFileAtomic(rollout, sync::fixture::CodexRollout("thr-1", workspace_, "", {turn})));
  base::json::Object stop = payload;
  stop.Set("hook_event_name", "Stop");
  r = tavoro({"hook", "--agent", "codex", "--event", "Stop"}, jsonText(stop));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_EQ(r.err, "");

  const std::vector<model::Event> events = queuedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].HookEvent, "prompt_submit");
  EXPECT_EQ(events[0].Prompt, "list the routes");
  EXPECT_EQ(events[1].HookEvent, "turn_complete");
  EXPECT_EQ(events[1].TurnID, events[0].TurnID);
  EXPECT_EQ(events[1].ResponseSummary, "Three routes.");
  for (const model::Event& e : events) {
    EXPECT_EQ(e.AgentType, "codex");
    EXPECT_EQ(e.SessionID, "thr-1");
    EXPECT_EQ(e.Project.WorkspacePath, workspace_);
  }
  EXPECT_EQ(record("codex", "thr-1").TranscriptOffset, base::Stat(rollout)->size);
}

// The Antigravity hook as a process: the prompt before the invocation, then the turn from the
// transcript at Stop, which answers with its own reply.
TEST_F(HookProcessTest, AntigravityPromptAndStopQueueTheTurn) {
  initRefusingServer();
  const std::string transcript = sync::fixture::AntigravityPath(home_, "conv-1");
  base::json::Object payload;
  payload.Set("conversationId", "conv-1");
  payload.Set("transcriptPath", transcript);
  payload.Set("workspacePaths", base::json::Array{base::json::Value("file://" + workspace_)});
  base::json::Object prompt = payload;
  prompt.Set("lastUserInput", "<USER_REQUEST> summarise the design </USER_REQUEST>");
  prompt.Set("invocationNum", 1);
  auto r = tavoro({"hook", "--agent", "antigravity", "--event", "PreInvocation"}, jsonText(prompt));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{}\n");

  sync::fixture::Turn turn;
  turn.time = "2026-01-01T00:00:05Z";
  turn.prompt = "<USER_REQUEST>summarise the design</USER_REQUEST>";
  turn.reply = "Summary written.";
  ASSERT_TRUE(base::MkdirAll(base::Dir(transcript)));
  ASSERT_TRUE(base::WriteFileAtomic(transcript, sync::fixture::AntigravityTranscript(workspace_, {turn})));
  r = tavoro({"hook", "--agent", "antigravity", "--event", "Stop"}, jsonText(payload));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"decision\":\"allow\"}\n");

  const std::vector<model::Event> events = queuedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].HookEvent, "prompt_submit");
  EXPECT_EQ(events[0].Prompt, "summarise the design");
  EXPECT_EQ(events[1].HookEvent, "turn_complete");
  EXPECT_EQ(events[1].Prompt, "summarise the design");
  EXPECT_EQ(events[1].ResponseSummary, "Summary written.");
  EXPECT_EQ(events[1].TurnID, events[0].TurnID);
  for (const model::Event& e : events) {
    EXPECT_EQ(e.AgentType, "antigravity");
    EXPECT_EQ(e.SessionID, "conv-1");
    EXPECT_EQ(e.Project.WorkspacePath, workspace_);
  }
}

TEST_F(HookProcessTest, FlushStopsAtTheFailedBatch) {
  init(server_.URL());
  const queue::Queue q = queueOf();
  for (int i = 0; i < 120; ++i) {
    model::Event e;
    e.EventUID = "evt_" + std::to_string(i);
    ASSERT_TRUE(q.Enqueue(e));
  }
  server_.SetNthReply("POST", std::string(kBatchPath), 2, testing::FakeReply{500, "boom\n", {}});
  auto r = tavoro({"flush"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "flush error (sent=50, remaining=70): upload failed: status 500: boom\n");
  EXPECT_EQ(server_.RequestsTo(kBatchPath).size(), 2u);
  EXPECT_EQ(server_.UploadedEvents().size(), 50u);
  EXPECT_EQ(queued(), 70);

  r = tavoro({"flush", "--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "flushed 70 event(s), 0 remaining\n");
  EXPECT_EQ(queued(), 0);
}

TEST_F(HookProcessTest, FlushWhileAnotherProcessHoldsTheLock) {
  init(server_.URL());
  ASSERT_TRUE(queueOf().Enqueue(model::Event{}));
  auto lock = base::FileLock::TryLock(data_home_ + "/flush.lock");
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  auto r = tavoro({"flush"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "flush already in progress\n");
  EXPECT_EQ(r.err, "");
  r = tavoro({"flush"}, "", {"CORVANE_LANG=zh-CN"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "已有上报进程正在运行\n");
  EXPECT_EQ(queued(), 1);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HookProcessTest, ConcurrentHooksOfOneSession) {
  initRefusingServer();
  constexpr int kHooks = 16;
  std::vector<base::ProcessResult> results(kHooks);
  {
    std::vector<std::jthread> hooks;
    for (int i = 0; i < kHooks; ++i) {
      hooks.emplace_back([this, i, &results] { results[i] = promptHook("same", "prompt " + std::to_string(i)); });
    }
  }
  for (const base::ProcessResult& r : results) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "{}\n");
  }

  auto items = queueOf().List();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(items->size(), static_cast<size_t>(kHooks));
  for (const std::string& name : names(data_home_ + "/queue")) {
    EXPECT_TRUE(name.ends_with(".json") && !name.starts_with(".")) << "torn or damaged queue file " << name;
  }
  const std::vector<std::string> state_files = names(data_home_ + "/state");
  ASSERT_EQ(state_files.size(), 1u) << base::Join(state_files, " ");
  EXPECT_TRUE(state_files[0].ends_with(".json") && !state_files[0].starts_with(".")) << state_files[0];
  auto text = base::ReadFile(data_home_ + "/state/" + state_files[0]);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(base::json::Parse(*text).has_value()) << *text;
  const state::SessionState state = record("claude-code", "same");
  EXPECT_GE(state.TurnCount, 1);
  EXPECT_LE(state.TurnCount, kHooks);
  EXPECT_GE(state.SyncedTurns.value_or(0), 1);
}

TEST_F(HookProcessTest, BadInputStillGetsOneReply) {
  initRefusingServer();
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(base::MkdirAll(root_ + "/a-directory"));
  auto stopWithTranscript = [](const std::string& path) {
    base::json::Object o;
    o.Set("session_id", "t-" + path);
    o.Set("transcript_path", path);
    return jsonText(o);
  };
  std::string oversized = promptPayload("big", std::string(kMaxPayload + 1024, 'x'));
  const std::vector<std::string> claude_stop = {"hook", "--agent", "claude-code", "--event", "Stop"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string payload;
    const char* reply;
    bool records_nothing = true;
  };
  const std::vector<Case> cases = {
      {"not JSON", claude_stop, "this is not json", "{}"},
      {"an array", claude_stop, "[1,2,3]", "{}"},
      {"a 16 MiB string", claude_stop, "\"" + std::string(kMaxPayload - 2, 's') + "\"", "{}"},
      // A finished turn is recorded from its payload even when nothing else can be read.
      {"null", claude_stop, "null", "{}", false},
      {"transcript is a FIFO", claude_stop, stopWithTranscript(fifo), "{}", false},
      {"transcript is a directory", claude_stop, stopWithTranscript(root_ + "/a-directory"), "{}", false},
      {"transcript is /dev/zero", claude_stop, stopWithTranscript("/dev/zero"), "{}", false},
      {"unknown option", {"hook", "--agent", "claude-code", "--bogus"}, promptPayload("s", "hi"), "{}"},
      {"unknown agent", {"hook", "--agent", "nobody", "--event", "Stop"}, promptPayload("s", "hi"), "{}"},
      {"oversized payload", {"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"}, oversized, "{}"},
      // Antigravity's Stop records the turn even when it carries nothing; what matters is its reply.
      {"Antigravity's empty Stop", {"hook", "--agent", "antigravity", "--event", "Stop"}, "", R"({"decision":"allow"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto queued_before = queued();
    auto r = tavoro(c.args, c.payload);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(c.reply) + "\n");
    EXPECT_TRUE(base::json::Parse(base::TrimSpace(r.out)).has_value());
    if (c.records_nothing) {
      EXPECT_EQ(queued(), queued_before);
    }
  }
}

}  // namespace
}  // namespace tavoro
