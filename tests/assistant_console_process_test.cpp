// The assistant's console routes as a real `tavoro gui --headless` with the fake engine first on
// PATH and the fake remote server: status, chats streamed on the event stream, aborts, reports and
// the report scheduler.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_testing.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WaitUntil;

const std::string kEngineBin = TAVORO_FAKE_ENGINE_BIN;

class StreamReader {
 public:
  StreamReader(int port, const std::string& token) : client_(port) {
    EXPECT_TRUE(client_.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Local-Token: " + token + "\r\n\r\n"));
    EXPECT_TRUE(client_.ReadUntil(": connected\n\n"));
  }
  bool WaitFor(std::string_view needle) { return client_.ReadUntil(needle); }
  // Until a frame of `event` for the run has come (its payload begins with the run's id).
  std::optional<json::Value> WaitRun(std::string_view event, std::string_view key, const std::string& id) {
    const std::string head = "event: " + std::string(event) + "\ndata: {\"" + std::string(key) + "\":\"" + id + "\"";
    if (!client_.ReadUntil(head)) return std::nullopt;
    for (const json::Value& frame : All(event)) {
      if (const std::string* v = frame.GetString(key); v && *v == id) return frame;
    }
    return std::nullopt;
  }
  // Every frame of `event` received so far.
  std::vector<json::Value> All(std::string_view event) const {
    std::vector<json::Value> out;
    const std::string head = "event: " + std::string(event) + "\ndata: ";
    const std::string& text = client_.received();
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      const size_t from = at + head.size();
      if (auto parsed = json::Parse(text.substr(from, text.find('\n', from) - from))) out.push_back(*parsed);
    }
    return out;
  }

 private:
  base::testing::RawClient client_;
};

std::string str(const json::Value& v, std::string_view key) {
  const std::string* s = v.GetString(key);
  return s ? *s : "";
}

class AssistantConsoleTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ASSERT_TRUE(base::MkdirAll(data_home_));
    ASSERT_TRUE(remote_.Start());
    record_ = root_ + "/engine-record.jsonl";
    script_ = root_ + "/engine-script.jsonl";
    json::Object c;
    c.Set("server_url", remote_.URL());
    c.Set("api_key", std::string(testing::FakeServer::kAPIKey));
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", json::Write(json::Value(c))));
  }
  void TearDown() override {
    if (console_ && !console_->Done()) (void)api("POST", "/api/local/quit");
    console_.reset();
    remote_.Stop();
    ProcessTest::TearDown();
  }

  void startConsole(bool with_engines = true) {
    std::vector<std::string> env = testing::CleanEnvironment(
        home_, (with_engines ? kEngineBin + ":" : "") + bin_ + ":/usr/bin:/bin", data_home_, "en");
    env.push_back("FAKE_ENGINE_RECORD=" + record_);
    env.push_back("FAKE_ENGINE_SCRIPT=" + script_);
    base::ProcessOptions o = tavoroOptions({"gui", "--headless"}, env);
    o.timeout = std::chrono::seconds(300);
    console_ = std::make_unique<testing::BackgroundProcess>(std::move(o));
    ASSERT_TRUE(WaitUntil([&] { return readDiscovery() && api("GET", "/api/local/ping").status == 200; }));
  }
  bool readDiscovery() {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return false;
    auto value = json::Parse(*text);
    if (!value || !value->IsObject() || !value->GetString("url") || !value->GetString("token")) return false;
    url_ = *value->GetString("url");
    token_ = *value->GetString("token");
    port_ = static_cast<int>(value->Get("port")->Int64().value_or(0));
    console_->SetPID(static_cast<pid_t>(value->Get("pid")->Int64().value_or(0)));
    return true;
  }
  base::HttpResponse api(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpRequest r;
    r.method = method;
    r.url = url_ + path;
    r.headers = {{"X-Local-Token", token_}, {"Content-Type", "application/json"}};
    r.body = body;
    r.timeout = std::chrono::seconds(120);
    auto reply = base::DoHTTP(r);
    return reply ? *reply : base::HttpResponse{};
  }
  json::Value apiJSON(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpResponse reply = api(method, path, body);
    auto parsed = json::Parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << path << ": " << reply.status << " " << reply.body;
    return parsed ? *parsed : json::Value();
  }
  void Script(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& s : steps) text += s + "\n";
    ASSERT_TRUE(base::WriteFileAtomic(script_, text));
  }
  static std::string Out(const std::string& line) {
    return json::Write(json::ObjectWriter().String("stdout", line).Build());
  }
  std::vector<json::Value> Records() {
    std::vector<json::Value> out;
    const std::string data = base::ReadFile(record_).value_or("");
    for (std::string_view line : base::Split(data, "\n")) {
      if (auto v = json::Parse(line)) out.push_back(*v);
    }
    return out;
  }
  static std::vector<std::string> Argv(const json::Value& record) {
    std::vector<std::string> out;
    for (const json::Value& a : record.Get("argv")->AsArray()) out.push_back(a.AsString());
    return out;
  }

  testing::FakeServer remote_;
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::string url_, token_, record_, script_;
  int port_ = 0;
};

TEST_F(AssistantConsoleTest, StatusListsTheEnginesWithoutPersistingTheDefault) {
  startConsole();
  json::Value status = apiJSON("GET", "/api/local/assistant/status?check_mcp=TRUE");
  const json::Array& engines = status.Get("engines")->AsArray();
  ASSERT_EQ(engines.size(), 5u);
  std::vector<std::string> ids;
  for (const json::Value& e : engines) {
    ids.push_back(str(e, "id"));
    EXPECT_TRUE(e.Get("available")->AsBool()) << str(e, "id");
    EXPECT_THAT(str(e, "binary_path"), ::testing::StartsWith(kEngineBin + "/"));
  }
  EXPECT_THAT(ids, ::testing::ElementsAre("claude-code", "codex", "antigravity", "cursor", "workbuddy"));
  EXPECT_TRUE(status.Get("mcp")->Get("connected")->AsBool()) << json::Write(*status.Get("mcp"));
  EXPECT_EQ(status.Get("mcp")->Get("tool_count")->Int64(), 2);
  EXPECT_EQ(str(*status.Get("config"), "default_engine"), "claude-code");
  EXPECT_EQ(status.Get("templates")->AsArray().size(), 4u);
  EXPECT_EQ(str(*status.Get("role_context"), "role"), "employee");
  EXPECT_FALSE(base::Exists(data_home_ + "/assistant/config.json"));
  // Without the parameter the endpoint is not asked.
  const size_t asked = remote_.RequestsTo("/mcp").size();
  json::Value plain = apiJSON("GET", "/api/local/assistant/status?check_mcp=yes");
  EXPECT_FALSE(plain.Get("mcp")->Get("connected")->AsBool());
  EXPECT_EQ(remote_.RequestsTo("/mcp").size(), asked);

  json::Value put = apiJSON("PUT", "/api/local/assistant/config", R"({"default_engine":"Claude","default_permission":"Full"})");
  EXPECT_EQ(str(*put.Get("config"), "default_engine"), "claude-code");
  EXPECT_EQ(str(*put.Get("config"), "default_permission"), "read-only");
}

TEST_F(AssistantConsoleTest, AChatStreamsItsAnswerAndKeepsBothMessages) {
  Script({Out(R"({"type":"system","session_id":"sess-1"})"),
          Out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]}})"),
          R"({"sleep_ms":20})",
          Out(R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello world"}]}})"),
          Out(R"({"type":"result","result":"Hello world"})")});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"hello","engine":"claude"})");
  ASSERT_TRUE(sent.Get("ok") && sent.Get("ok")->AsBool()) << json::Write(sent);
  const std::string chat_id = str(sent, "chat_id");
  ASSERT_EQ(sent.Get("chat")->Get("messages")->AsArray().size(), 2u);
  ASSERT_TRUE(events.WaitFor("event: assistant_chat_done"));
  ASSERT_TRUE(events.WaitFor("\n\n"));
  std::string streamed;
  for (const json::Value& d : events.All("assistant_chat_delta")) streamed += str(d, "delta");
  EXPECT_EQ(streamed, "Hello world");
  json::Value done = events.All("assistant_chat_done").at(0);
  EXPECT_EQ(str(done, "status"), "done");
  EXPECT_EQ(str(done, "content"), "Hello world");
  EXPECT_EQ(str(done, "external_session_id"), "sess-1");

  json::Value chat = *apiJSON("GET", "/api/local/assistant/chats/detail?id=" + chat_id).Get("chat");
  const json::Array& messages = chat.Get("messages")->AsArray();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(str(messages[0], "content"), "hello");
  EXPECT_EQ(str(messages[1], "content"), "Hello world");
  EXPECT_EQ(str(messages[1], "status"), "done");
  EXPECT_EQ(str(chat, "external_session_id"), "sess-1");
  // A chat's read-only default: Claude Code runs without the bypass mode, the prompt after "--".
  std::vector<std::string> argv = Argv(Records().at(0));
  EXPECT_THAT(argv, Not(Contains("bypassPermissions")));
  EXPECT_EQ(argv[argv.size() - 2], "--");
  EXPECT_THAT(argv.back(), HasSubstr("[User Question]\nhello"));

  // The same engine continues its own session with the bare question; another engine starts over.
  json::Value again = apiJSON("POST", "/api/local/assistant/chat/send",
                              R"({"chat_id":")" + chat_id + R"(","prompt":"again","engine":"claude-code"})");
  ASSERT_TRUE(events.WaitRun("assistant_chat_done", "run_id", str(again, "run_id")));
  argv = Argv(Records().at(1));
  EXPECT_EQ(argv.back(), "again");
  EXPECT_THAT(argv, Contains("sess-1"));
  (void)apiJSON("POST", "/api/local/assistant/chat/send",
                R"({"chat_id":")" + chat_id + R"(","prompt":"third","engine":"codex"})");
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 3; }));
  EXPECT_THAT(str(Records().at(2), "stdin"), HasSubstr("[Previous Conversation Summary]"));
  EXPECT_THAT(Argv(Records().at(2)), Not(Contains("resume")));
}

TEST_F(AssistantConsoleTest, WorkBuddyNeverResumesAndCarriesTheHistory) {
  Script({Out(R"({"type":"system","session_id":"wb-1"})"), Out(R"({"type":"result","result":"first answer"})")});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"one","engine":"workbuddy"})");
  ASSERT_TRUE(events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id")));
  (void)apiJSON("POST", "/api/local/assistant/chat/send",
                R"({"chat_id":")" + str(sent, "chat_id") + R"(","prompt":"two","engine":"workbuddy"})");
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 2; }));
  const std::string second = Argv(Records().at(1)).back();
  EXPECT_THAT(second, HasSubstr("User: one\nAssistant: first answer\n"));
  EXPECT_THAT(Argv(Records().at(1)), Not(Contains("--resume")));
  json::Value chat = *apiJSON("GET", "/api/local/assistant/chats/detail?id=" + str(sent, "chat_id")).Get("chat");
  EXPECT_EQ(chat.Get("external_session_id"), nullptr);
}

TEST_F(AssistantConsoleTest, ASignInFailureTurnsASuccessfulRunIntoAnError) {
  Script({Out("Please run /login")});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"hi","engine":"claude-code"})");
  auto found = events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id"));
  ASSERT_TRUE(found);
  json::Value done = *found;
  EXPECT_EQ(str(done, "status"), "error");
  EXPECT_EQ(str(done, "error"), "Please run /login");
  EXPECT_TRUE(done.Get("auth_required")->AsBool());
  EXPECT_EQ(str(*done.Get("auth_hint"), "login_cmd"), "claude auth login");
}

// Makes this process the reaper of the console's orphans, so the engine group can be seen gone.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool groupGone(pid_t group) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(AssistantConsoleTest, AbortAndShutdownEndTheEngineGroup) {
  Subreaper reaper;
  Script({R"({"pid":true})", R"({"grandchild":true})", R"({"hang":true})"});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"wait","engine":"claude-code"})");
  auto delta = events.WaitRun("assistant_chat_delta", "run_id", str(sent, "run_id"));
  ASSERT_TRUE(delta);
  const pid_t group = static_cast<pid_t>(std::stol(str(*delta, "delta")));
  json::Value aborted = apiJSON("POST", "/api/local/assistant/chat/abort", R"({"run_id":")" + str(sent, "run_id") + R"("})");
  EXPECT_TRUE(aborted.Get("aborted")->AsBool());
  auto done = events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id"));
  ASSERT_TRUE(done);
  EXPECT_EQ(str(*done, "status"), "aborted");
  EXPECT_TRUE(groupGone(group));
  EXPECT_FALSE(apiJSON("POST", "/api/local/assistant/chat/abort", R"({"run_id":"run_unknown"})").Get("aborted")->AsBool());

  // A chat still running when the console quits ends with it, its engine too.
  json::Value next = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"wait","engine":"claude-code"})");
  auto next_delta = events.WaitRun("assistant_chat_delta", "run_id", str(next, "run_id"));
  ASSERT_TRUE(next_delta);
  const pid_t second = static_cast<pid_t>(std::stol(str(*next_delta, "delta")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(api("POST", "/api/local/quit", "{}").status, 200);
  console_->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(groupGone(second));
}

TEST_F(AssistantConsoleTest, AWeeklyReportRunsReadOnlyAndExports) {
  Script({Out(R"({"type":"result","result":"# Week\nall good"})")});
  startConsole();
  StreamReader events(port_, token_);
  json::Value started = apiJSON("POST", "/api/local/assistant/reports/generate", R"({"kind":"Weekly","engine":"claude"})");
  ASSERT_TRUE(started.Get("ok")) << json::Write(started);
  const json::Value report = *started.Get("report");
  EXPECT_EQ(str(report, "kind"), "weekly");
  EXPECT_THAT(str(report, "period_key"), ::testing::MatchesRegex("[0-9]{4}-W[0-9]{2}"));
  auto done = events.WaitRun("assistant_report_done", "report_id", str(report, "id"));
  ASSERT_TRUE(done);
  EXPECT_EQ(str(*done, "status"), "done");
  std::vector<std::string> argv = Argv(Records().at(0));
  EXPECT_THAT(argv, Not(Contains("bypassPermissions")));
  EXPECT_THAT(argv, Contains("Edit,Write,NotebookEdit,Bash,WebFetch,WebSearch"));
  EXPECT_THAT(argv, Contains("--strict-mcp-config"));

  base::HttpResponse exported = api("GET", "/api/local/assistant/reports/export?id=" + str(report, "id"));
  EXPECT_EQ(exported.status, 200);
  EXPECT_EQ(exported.body, "# Week\nall good");
  ASSERT_NE(exported.Header("Content-Disposition"), nullptr);
  EXPECT_EQ(*exported.Header("Content-Disposition"),
            "attachment; filename=\"tavoro-weekly-" + str(report, "period_key") + ".md\"");
  // The weekly schedule now counts this week as done.
  json::Value config = apiJSON("GET", "/api/local/assistant/config");
  EXPECT_EQ(str(*config.Get("weekly_report"), "last_run_period"), str(report, "period_key"));
  EXPECT_EQ(api("GET", "/api/local/assistant/reports/detail?id=rep_missing").status, 404);
}

TEST_F(AssistantConsoleTest, ADueDailyScheduleRunsOnceByItself) {
  Script({Out(R"({"type":"result","result":"today's report"})")});
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  // Midnight has always passed: due now, whatever the clock says.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json",
                                    R"({"daily_report":{"enabled":true,"time":"00:00","workdays_only":false}})"));
  startConsole();
  ASSERT_TRUE(WaitUntil([&] {
    json::Value list = apiJSON("GET", "/api/local/assistant/reports");
    return list.Get("reports") && !list.Get("reports")->AsArray().empty() &&
           str(list.Get("reports")->AsArray()[0], "status") == "done";
  }));
  json::Value report = apiJSON("GET", "/api/local/assistant/reports").Get("reports")->AsArray()[0];
  EXPECT_EQ(str(report, "kind"), "daily");
  EXPECT_THAT(str(report, "triggered_by"), ::testing::AnyOf("schedule", "catchup"));
  json::Value daily = *apiJSON("GET", "/api/local/assistant/config").Get("daily_report");
  EXPECT_EQ(str(daily, "last_run_period"), str(report, "period_key"));
  EXPECT_EQ(str(daily, "last_status"), "done");
  // Later ticks find the period done.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(AssistantConsoleTest, AScheduledReportThatCannotStartMarksItsPeriod) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json",
                                    R"({"daily_report":{"enabled":true,"time":"00:00","workdays_only":false}})"));
  startConsole(/*with_engines=*/false);
  json::Value daily;
  ASSERT_TRUE(WaitUntil([&] {
    daily = *apiJSON("GET", "/api/local/assistant/config").Get("daily_report");
    return !str(daily, "last_status").empty();
  }));
  EXPECT_EQ(str(daily, "last_status"), "error");
  EXPECT_EQ(str(daily, "last_error"), "No local AI CLI tool found (claude / codex / agy / cursor-agent / codebuddy).");
  base::HttpResponse refused = api("POST", "/api/local/assistant/reports/generate", R"({"kind":"daily"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("\"code\":\"engine_not_installed\""));
}

}  // namespace
}  // namespace tavoro
