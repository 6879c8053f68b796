// Codex turns counted once, with the real processes: the back-fill of a rollout by `tavoro sync`, and a
// running `tavoro gui --headless` whose rollout watcher follows a session that Codex writes turn by
// turn while Codex's Stop hook runs `tavoro hook` after each turn; the fake remote server keeps what
// arrives.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/time.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;

using testing::WaitUntil;

std::string line(const json::Object& record) { return json::Write(json::Value(record)) + "\n"; }

json::Object record(std::string type, json::Object payload, base::Time at) {
  json::Object r;
  r.Set("timestamp", base::FormatRFC3339UTC(at));
  r.Set("type", std::move(type));
  r.Set("payload", std::move(payload));
  return r;
}

json::Object object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Object o;
  for (const auto& [key, value] : members) o.Set(key, value);
  return o;
}

// A rollout as Codex writes it, one builder a line.
struct Rollout {
  std::string path;
  base::Time at;
  int64_t input_total = 0, output_total = 0;

  static json::Object usage(int64_t input, int64_t output) {
    return object({{"input_tokens", input}, {"output_tokens", output}, {"total_tokens", input + output}});
  }
  std::string meta(const std::string& id) const {
    return line(record("session_meta", object({{"id", id}, {"cwd", "/work/app"}, {"model", "gpt-5"}}), at));
  }
  // The prompt as Codex writes it: a message item and a user_message event.
  std::string prompt(const std::string& text) const {
    json::Array content;
    content.push_back(json::Value(object({{"type", "input_text"}, {"text", text}})));
    return line(record("response_item", object({{"type", "message"}, {"role", "user"}, {"content", content}}), at)) +
           line(record("event_msg", object({{"type", "user_message"}, {"message", text}}), at));
  }
  std::string answer(const std::string& text) const {
    return line(record("event_msg", object({{"type", "agent_message"}, {"message", text}}), at));
  }
  std::string tool(const std::string& name, const std::string& file) const {
    return line(record("response_item",
                       object({{"type", "function_call"}, {"name", name},
                               {"arguments", json::Write(json::Value(object({{"path", file}})))}}),
                       at));
  }
  // A request of `input` + `output` tokens; the cumulative total moves by as much.
  std::string tokens(int64_t input, int64_t output) {
    input_total += input;
    output_total += output;
    json::Object info = object(
        {{"total_token_usage", usage(input_total, output_total)}, {"last_token_usage", usage(input, output)}});
    return line(record("event_msg", object({{"type", "token_count"}, {"info", info}}), at));
  }
  std::string complete() const {
    return line(record("event_msg", object({{"type", "task_complete"}}), at));
  }
  int64_t totalTokens() const { return input_total + output_total; }
};

class CodexProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    sessions_ = home_ + "/.codex/sessions";
    probe_path_ = sessions_ + "/rollout-probe.jsonl";
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(base::MkdirAll(sessions_, 0755));
    ASSERT_TRUE(base::MkdirAll(data_home_));
    json::Object config;
    config.Set("server_url", server_.URL());
    config.Set("api_key", "tvk_test_key");
    config.Set("org", "acme");
    config.Set("initial_sync_at", "2026-01-01T00:00:00Z");  // no first sync at the console's start
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", json::Write(json::Value(config))));
    policy::Policy p;
    p.FrontendEnabled = true;
    p.OnboardingCompleted = true;
    p.InitialConnectDone = true;
    ASSERT_TRUE(policy::Save(data_home_, p));
  }
  void TearDown() override {
    stopConsole();
    server_.Stop();
    ProcessTest::TearDown();
  }

  std::vector<std::string> environment() const { return testing::CleanEnvironment(home_, bin_, data_home_, "en"); }
  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::string& stdin_data = "") {
    return testing::RunChecked(tavoroOptions(args, environment(), stdin_data));
  }

  void startConsole() {
    (void)base::Remove(data_home_ + "/gui.json");
    base::ProcessOptions o = tavoroOptions({"gui", "--headless"}, environment());
    o.timeout = std::chrono::seconds(300);
    console_ = std::make_unique<testing::BackgroundProcess>(std::move(o), SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return readDiscovery() && api("GET", "/api/local/ping").status == 200; }))
        << "no console came up";
  }
  void stopConsole() {
    if (!console_) return;
    if (!console_->Done()) (void)api("POST", "/api/local/quit", "{}");
    (void)console_->Wait();
    console_.reset();
  }
  bool readDiscovery() {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return false;
    auto value = json::Parse(*text);
    if (!value || !value->GetString("url") || !value->GetString("token") || !value->Get("pid")) return false;
    url_ = *value->GetString("url");
    token_ = *value->GetString("token");
    console_->SetPID(static_cast<pid_t>(value->Get("pid")->Int64().value_or(0)));
    return true;
  }
  base::HttpResponse api(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpRequest r;
    r.method = method;
    r.url = url_ + path;
    r.headers = {{"X-Local-Token", token_}, {"Content-Type", "application/json"}};
    r.body = body;
    r.follow_redirects = false;
    r.timeout = std::chrono::seconds(120);
    auto reply = base::DoHTTP(r);
    return reply ? *reply : base::HttpResponse{};
  }

  // Events of one session that reached the server, in arrival order.
  std::vector<json::Value> uploaded(std::string_view session, std::string_view hook_event) const {
    std::vector<json::Value> out;
    for (const json::Value& e : server_.UploadedEvents()) {
      if (*e.GetString("session_id") == session && *e.GetString("hook_event") == hook_event) out.push_back(e);
    }
    return out;
  }
  static std::string source(const json::Value& event) {
    const json::Value* meta = event.Get("raw_meta");
    const std::string* s = meta ? meta->GetString("source") : nullptr;
    return s ? *s : "";
  }
  bool watcherReported(std::string_view session, std::string_view hook_event, const std::string& prompt) const {
    for (const json::Value& e : uploaded(session, hook_event)) {
      if (source(e) == "codex_watcher" && *e.GetString("prompt") == prompt) return true;
    }
    return false;
  }

  // Until a prompt written to a rollout of its own reaches the server, the watcher may still be
  // catching up (which reports nothing): a new probe prompt is written on every try.
  void waitUntilTheWatcherFollows() {
    int probe = 0;
    ASSERT_TRUE(WaitUntil([&] {
      for (int i = 1; i <= probe; ++i) {
        if (watcherReported("probe", "prompt_submit", fmt::format("probe {}", i))) return true;
      }
      Rollout r{probe_path_, base::Now()};
      append(probe_path_, r.prompt(fmt::format("probe {}", ++probe)));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return false;
    }, std::chrono::seconds(120)));
  }

  static void append(const std::string& path, const std::string& text) {
    std::string content = base::ReadFile(path).value_or("");
    ASSERT_TRUE(base::WriteFileAtomic(path, content + text, base::WriteOptions{.mode = 0644}));
  }

  // Codex's Stop hook as Codex runs it at the end of a turn.
  void runStopHook(const std::string& session, const std::string& path, const std::string& reply) {
    json::Object payload;
    payload.Set("session_id", session);
    payload.Set("transcript_path", path);
    payload.Set("cwd", "/work/app");
    payload.Set("hook_event_name", "Stop");
    payload.Set("model", "gpt-5");
    payload.Set("last_assistant_message", reply);
    auto r = tavoro({"hook", "--agent", "codex", "--event", "Stop"}, json::Write(json::Value(payload)));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
  }

  static int64_t turnNumber(const json::Value& event) {
    const std::string id = *event.GetString("turn_id");
    return std::stoll(id.substr(id.rfind('-') + 1));
  }

  testing::FakeServer server_;
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::string url_, token_;
  std::string sessions_;
  std::string probe_path_;
};

TEST_F(CodexProcessTest, ARolloutOfTenTurnsBackFillsAsTenTurns) {
  Rollout r{sessions_ + "/rollout-2026-12-01T09-00-00-thread-ten.jsonl", base::Now() - std::chrono::hours(1)};
  std::string content = r.meta("thread-ten");
  for (int turn = 1; turn <= 10; ++turn) {
    content += r.prompt(fmt::format("question {}", turn)) + r.tokens(100 * turn, 10 * turn) +
               r.answer(fmt::format("answer {}", turn)) + r.complete();
  }
  append(r.path, content);

  auto list = tavoro({"sync", "--list", "--json", "--days", "30", "--targets", "codex"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto parsed = json::Parse(list.out);
  ASSERT_TRUE(parsed) << list.out;
  const json::Array& sessions = parsed->Get("sessions")->AsArray();
  ASSERT_EQ(sessions.size(), 1u) << list.out;
  EXPECT_EQ(sessions[0].Get("turn_count")->Int64(), 10);

  auto synced = tavoro({"--lang", "en", "sync", "--days", "7", "--targets", "codex"});
  ASSERT_EQ(synced.exit_code, 0) << synced.err;
  const std::vector<json::Value> turns = uploaded("thread-ten", "turn_complete");
  ASSERT_EQ(turns.size(), 10u);
  int64_t sum = 0;
  for (size_t i = 0; i < turns.size(); ++i) {
    EXPECT_EQ(*turns[i].GetString("prompt"), fmt::format("question {}", i + 1));
    EXPECT_EQ(*turns[i].GetString("response_summary"), fmt::format("answer {}", i + 1));
    sum += *turns[i].Get("tokens")->Get("total_tokens")->Int64();
  }
  EXPECT_EQ(sum, r.totalTokens());
}

TEST_F(CodexProcessTest, TheWatcherAndTheStopHookReportEachTurnOnceAndWhole) {
  append(probe_path_, Rollout{probe_path_, base::Now()}.meta("probe"));
  startConsole();
  ASSERT_EQ(api("POST", "/api/local/hooks/install", R"({"targets":["codex"]})").status, 200);
  waitUntilTheWatcherFollows();

  Rollout r{sessions_ + "/rollout-2026-12-01T10-00-00-thread-live.jsonl", base::Now()};
  append(r.path, r.meta("thread-live"));
  struct Expected {
    std::string prompt, reply;
    int64_t tokens = 0;
  };
  std::vector<Expected> expected;
  auto runTurn = [&](int turn) {
    const std::string prompt = fmt::format("task {}", turn);
    const int64_t before = r.totalTokens();
    // An intermediate message while a tool runs.
    append(r.path, r.prompt(prompt) + r.answer("Looking at the code") + r.tokens(1000, 50) +
                       r.tool("shell", "/work/app/a.cpp"));
    ASSERT_TRUE(WaitUntil([&] { return watcherReported("thread-live", "prompt_submit", prompt); }));
    append(r.path, r.tool("apply_patch", "/work/app/b.cpp") + r.answer(fmt::format("Done with task {}.", turn)) +
                       r.tokens(400, 30));
    // The completion line comes a poll later.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    append(r.path, r.complete());
    ASSERT_TRUE(WaitUntil([&] { return watcherReported("thread-live", "turn_complete", prompt); }));
    runStopHook("thread-live", r.path, fmt::format("Done with task {}.", turn));
    expected.push_back({prompt, fmt::format("Done with task {}.", turn), r.totalTokens() - before});
  };
  ASSERT_NO_FATAL_FAILURE(runTurn(1));
  ASSERT_NO_FATAL_FAILURE(runTurn(2));

  stopConsole();  // a restart in the middle of the session
  startConsole();
  waitUntilTheWatcherFollows();
  ASSERT_NO_FATAL_FAILURE(runTurn(3));

  // Whatever the hooks queued has been sent, and nothing is still on its way.
  ASSERT_TRUE(WaitUntil([&] {
    auto files = base::ListDir(data_home_ + "/queue");
    return !files || std::none_of(files->begin(), files->end(), [](const base::DirEntry& e) {
      return e.name.ends_with(".json");
    });
  }));
  stopConsole();

  const std::vector<json::Value> turns = uploaded("thread-live", "turn_complete");
  std::map<std::string, int> copies;
  for (const json::Value& t : turns) ++copies[*t.GetString("event_uid")];
  for (const auto& [id, n] : copies) EXPECT_EQ(n, 1) << id;
  ASSERT_EQ(turns.size(), expected.size()) << "one turn event per turn; the hook adds none";
  for (size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(expected[i].prompt);
    EXPECT_EQ(source(turns[i]), "codex_watcher");
    EXPECT_EQ(*turns[i].GetString("prompt"), expected[i].prompt);
    EXPECT_EQ(*turns[i].GetString("response_summary"), expected[i].reply);
    EXPECT_EQ(json::Write(*turns[i].Get("tools_used")), R"(["shell","apply_patch"])");
    EXPECT_EQ(*turns[i].Get("tokens")->Get("total_tokens")->Int64(), expected[i].tokens);
    if (i > 0) {
      EXPECT_GT(turnNumber(turns[i]), turnNumber(turns[i - 1])) << "turn numbers go on";
    }
  }
}

}  // namespace
}  // namespace tavoro
