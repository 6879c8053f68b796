// The assistant's console routes as a real `tavoro gui --headless` with the fake engine first on
// PATH and the fake remote server: status, chats streamed on the event stream, aborts, reports and
// the report scheduler, and the relay analysis and automatic artifact jobs.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_testing.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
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

// Runs a real headless console between a fake remote server and a fake engine found through PATH,
// and checks its HTTP replies, its event stream and the files it leaves. A test writes the steps
// the engine is to play, starts the console, opens a StreamReader and then sends work, so that the
// events of a run cannot pass before someone listens. The engine's record file shows afterwards
// how often and with which arguments, input and directory it was started. Tests about restarts
// start a second console on the same data home, after the first has quit or been killed. The relay
// fixture builds on this with a workspace and scripted artifact plans.
const std::string kEngineBin = TAVORO_FAKE_ENGINE_BIN;

// Holds one open connection to the event stream and works on the raw text received so far. Frames
// are found by searching for their "event:" and "data:" lines, so earlier events stay available to
// later calls of All().
class StreamReader {
 public:
  StreamReader(int port, const std::string& token) : client_(port) {
    EXPECT_TRUE(client_.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Local-Token: " + token + "\r\n\r\n"));
    // A line starting with a colon is a comment in the event stream format. Waiting for it means
    // the console has taken the subscription before the constructor returns, so a test may send
    // work right away.
    EXPECT_TRUE(client_.ReadUntil(": connected\n\n"));
  }
  bool WaitFor(std::string_view needle) { return client_.ReadUntil(needle); }
  // Until a frame of `event` for the run has come (its payload begins with the run's id).
  std::optional<json::Value> WaitRun(std::string_view event, std::string_view key, const std::string& id) {
    // Example: event: assistant_chat_done, then data: {"run_id":"run_1". The closing quote is part
    // of the needle so that run_1 does not match run_12. The search depends on the id being the
    // first key of the payload.
    const std::string head = "event: " + std::string(event) + "\ndata: {\"" + std::string(key) + "\":\"" + id + "\"";
    if (!client_.ReadUntil(head)) return std::nullopt;
    // Gives the first frame of the run. For an event that is sent repeatedly, such as a delta,
    // that is the earliest one, which the abort tests use to read the engine's pid.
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
      // The payload is the rest of one data line. A frame whose end has not arrived yet is cut
      // short, does not parse and is left out.
      if (auto parsed = json::Parse(text.substr(from, text.find('\n', from) - from))) out.push_back(*parsed);
    }
    return out;
  }

 private:
  base::testing::RawClient client_;
};

// A missing key and a value that is not a string come back alike. A test that must know a key is
// absent therefore compares Get() with nullptr.
std::string str(const json::Value& v, std::string_view key) {
  const std::string* s = v.GetString(key);
  return s ? *s : "";
}

// Holds the remote server, the current console and the paths of the engine's script and record.
// url_, token_ and port_ always belong to the console started last, because startConsole() reads
// them anew; api() and StreamReader depend on them.
class AssistantConsoleTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ASSERT_TRUE(base::MkdirAll(data_home_));
    // The server has to be up before the config is written, as its address goes into config.json.
    ASSERT_TRUE(remote_.Start());
    record_ = root_ + "/engine-record.jsonl";
    script_ = root_ + "/engine-script.jsonl";
    json::Object c;
    c.Set("server_url", remote_.URL());
    c.Set("api_key", std::string(testing::FakeServer::kAPIKey));
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", json::Write(json::Value(c))));
  }
  void TearDown() override {
    // A console still running is asked to quit first, so that it can end its engines itself. The
    // reply is ignored because the console may already be on its way out. The remote server is
    // stopped after the console, which may use it until the end.
    if (console_ && !console_->Done()) (void)api("POST", "/api/local/quit");
    console_.reset();
    remote_.Stop();
    ProcessTest::TearDown();
  }

  // May be called again in the same test once the earlier console has ended; home, data home,
  // script and record stay the same, so the new console finds what the old one left. Without
  // engines the fake engine directory is left off PATH.
  void startConsole(bool with_engines = true) {
    std::vector<std::string> env = testing::CleanEnvironment(
        home_, (with_engines ? kEngineBin + ":" : "") + bin_ + ":/usr/bin:/bin", data_home_, "en");
    env.push_back("FAKE_ENGINE_RECORD=" + record_);
    env.push_back("FAKE_ENGINE_SCRIPT=" + script_);
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    base::ProcessOptions o = tavoroOptions({"gui", "--headless"}, env);
    o.timeout = std::chrono::seconds(300);
    console_ = std::make_unique<testing::BackgroundProcess>(std::move(o));
    // The order matters: the ping uses the address that readDiscovery() has just stored. After a
    // killed console the old gui.json may still be there; its ping fails and the next round reads
    // the file again.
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
    // The console reports its own pid, and the tests that send it signals use this one.
    console_->SetPID(static_cast<pid_t>(value->Get("pid")->Int64().value_or(0)));
    return true;
  }
  // A request that fails outright gives a default response instead of ending the test, which lets
  // startConsole() poll with it and TearDown() ignore it.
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
    // On a body that is no JSON the failure message carries the status and the raw text, and the
    // caller goes on with a default value.
    EXPECT_TRUE(parsed.has_value()) << path << ": " << reply.status << " " << reply.body;
    return parsed ? *parsed : json::Value();
  }
  // One step per line. The file is replaced as a whole, so a later call sets the steps for the
  // engines started after it, even under the same console.
  void Script(const std::vector<std::string>& steps) {
    std::string text;
    for (const std::string& s : steps) text += s + "\n";
    ASSERT_TRUE(base::WriteFileAtomic(script_, text));
  }
  // Wraps a line the engine is to print into a script step: Please run /login becomes
  // {"stdout":"Please run /login"}. JSON output is thereby escaped a second time, as a string
  // within the step.
  static std::string Out(const std::string& line) {
    return json::Write(json::ObjectWriter().String("stdout", line).Build());
  }
  // One line per engine start, in the order of starting, so at(n) is the run number n counted from
  // zero. Before the first start there is no file and the list is empty. Lines that do not parse,
  // such as the empty one at the end, are skipped.
  std::vector<json::Value> Records() {
    std::vector<json::Value> out;
    const std::string data = base::ReadFile(record_).value_or("");
    for (std::string_view line : base::Split(data, "\n")) {
      if (auto v = json::Parse(line)) out.push_back(*v);
    }
    return out;
  }
  // The report files as the console left them (read after it ended, so no run is still starting).
  std::vector<json::Value> StoredReports() {
    std::vector<json::Value> out;
    for (const base::DirEntry& entry : base::ListDir(data_home_ + "/reports").value_or(std::vector<base::DirEntry>{})) {
      if (auto v = json::Parse(base::ReadFile(data_home_ + "/reports/" + entry.name).value_or(""))) out.push_back(*v);
    }
    return out;
  }
  // Reads the settings from disk and not through the route, which could also fill in defaults.
  json::Value StoredSettings() {
    return json::Parse(base::ReadFile(data_home_ + "/assistant/config.json").value_or("")).value_or(json::Value());
  }
  // Returns once the process has ended, so the files read afterwards no longer change.
  void Quit() {
    ASSERT_EQ(api("POST", "/api/local/quit", "{}").status, 200);
    console_->Wait();
  }
  static std::vector<std::string> Argv(const json::Value& record) {
    std::vector<std::string> out;
    for (const json::Value& a : record.Get("argv")->AsArray()) out.push_back(a.AsString());
    return out;
  }

  testing::FakeServer remote_;
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::vector<std::string> extra_env_;  // for the console, besides the usual
  std::string url_, token_, record_, script_;
  int port_ = 0;
};

TEST_F(AssistantConsoleTest, StatusListsTheEnginesWithoutPersistingTheDefault) {
  startConsole();
  // The value of check_mcp is read without regard to case, so TRUE asks the endpoint; "yes",
  // further down, does not count as true.
  json::Value status = apiJSON("GET", "/api/local/assistant/status?check_mcp=TRUE");
  const json::Array& engines = status.Get("engines")->AsArray();
  ASSERT_EQ(engines.size(), 5u);
  std::vector<std::string> ids;
  for (const json::Value& e : engines) {
    ids.push_back(str(e, "id"));
    EXPECT_TRUE(e.Get("available")->AsBool()) << str(e, "id");
    // The fake engine directory comes first on PATH, so a real engine installed on this machine
    // must not be picked instead.
    EXPECT_THAT(str(e, "binary_path"), ::testing::StartsWith(kEngineBin + "/"));
  }
  EXPECT_THAT(ids, ::testing::ElementsAre("claude-code", "codex", "antigravity", "cursor", "workbuddy"));
  EXPECT_TRUE(status.Get("mcp")->Get("connected")->AsBool()) << json::Write(*status.Get("mcp"));
  EXPECT_EQ(status.Get("mcp")->Get("tool_count")->Int64(), 2);
  EXPECT_EQ(str(*status.Get("config"), "default_engine"), "claude-code");
  EXPECT_EQ(status.Get("templates")->AsArray().size(), 4u);
  EXPECT_EQ(str(*status.Get("role_context"), "role"), "employee");
  // The default engine in the reply was worked out for the reply; reading the status must not
  // write a settings file.
  EXPECT_FALSE(base::Exists(data_home_ + "/assistant/config.json"));
  // Without the parameter the endpoint is not asked.
  const size_t asked = remote_.RequestsTo("/mcp").size();
  json::Value plain = apiJSON("GET", "/api/local/assistant/status?check_mcp=yes");
  EXPECT_FALSE(plain.Get("mcp")->Get("connected")->AsBool());
  EXPECT_EQ(remote_.RequestsTo("/mcp").size(), asked);

  // Input is normalised before it is stored: "Claude" becomes the id claude-code, while "Full" is
  // no accepted permission here and ends up as read-only.
  json::Value put = apiJSON("PUT", "/api/local/assistant/config", R"({"default_engine":"Claude","default_permission":"Full"})");
  EXPECT_EQ(str(*put.Get("config"), "default_engine"), "claude-code");
  EXPECT_EQ(str(*put.Get("config"), "default_permission"), "read-only");
}

TEST_F(AssistantConsoleTest, AChatStreamsItsAnswerAndKeepsBothMessages) {
  // The second assistant line repeats the text of the first and extends it. The console must send
  // just the new part, "Hello" and then " world"; passing both on as they are would join up to
  // "HelloHello world".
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
  // The reply already holds the user's message and the assistant's, although the answer is still
  // to come.
  ASSERT_EQ(sent.Get("chat")->Get("messages")->AsArray().size(), 2u);
  ASSERT_TRUE(events.WaitFor("event: assistant_chat_done"));
  // The event name arrives ahead of its data, and All() can parse the frame once its data line is
  // complete.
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
  // The "--" ends the options, so a prompt that starts with a dash cannot be taken for one.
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
  // The third run is judged by how the engine was started, so its record is enough. This engine
  // gets the prompt on stdin, not as its last argument.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 3; }));
  EXPECT_THAT(str(Records().at(2), "stdin"), HasSubstr("[Previous Conversation Summary]"));
  EXPECT_THAT(Argv(Records().at(2)), Not(Contains("resume")));
}

// A session id that will not be resumed is not kept: the next send starts over with the preamble
// (its read-only instruction included) and the history.
TEST_F(AssistantConsoleTest, ASessionThatWillNotBeResumedIsNotKept) {
  struct Case {
    std::string engine, session_id;
  };
  const std::vector<Case> cases = {
      {"workbuddy", "wb-1"},                                // an engine that cannot resume
      {"claude-code", "--dangerously-skip-permissions"},  // an id that fails the safety check
  };
  startConsole();
  StreamReader events(port_, token_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine + " " + c.session_id);
    Script({Out(json::Write(json::ObjectWriter().String("type", "system").String("session_id", c.session_id).Build())),
            Out(R"({"type":"result","result":"first answer"})")});
    // Both cases share one console and one record file. The count taken here makes before the
    // index of this case's first run and before + 1 that of the second.
    const size_t before = Records().size();
    json::Value sent =
        apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"one","engine":")" + c.engine + R"("})");
    auto done = events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id"));
    ASSERT_TRUE(done);
    EXPECT_EQ(str(*done, "status"), "done");
    EXPECT_EQ(str(*done, "external_session_id"), "");
    json::Value chat = *apiJSON("GET", "/api/local/assistant/chats/detail?id=" + str(sent, "chat_id")).Get("chat");
    // The key itself must be missing from the stored chat, not merely have no text; otherwise a
    // later send could still find something to resume.
    EXPECT_EQ(chat.Get("external_session_id"), nullptr);

    json::Value next = apiJSON("POST", "/api/local/assistant/chat/send",
                               json::Write(json::ObjectWriter()
                                               .String("chat_id", str(sent, "chat_id"))
                                               .String("prompt", "two")
                                               .String("engine", c.engine)
                                               .Build()));
    ASSERT_TRUE(events.WaitRun("assistant_chat_done", "run_id", str(next, "run_id")));
    // Exactly two starts for two sends, so the record checked next is really that of the second
    // send.
    ASSERT_EQ(Records().size(), before + 2);
    const std::vector<std::string> argv = Argv(Records().at(before + 1));
    EXPECT_THAT(argv.back(), HasSubstr("You are the built-in AI collaboration assistant"));
    EXPECT_THAT(argv.back(), HasSubstr("[Read-Only + MCP Query Mode]"));
    EXPECT_THAT(argv.back(), HasSubstr("User: one\nAssistant: first answer\n"));
    EXPECT_THAT(argv.back(), HasSubstr("[User Question]\ntwo"));
    EXPECT_THAT(argv, Not(Contains("--resume")));
    // The id may not appear anywhere among the arguments, with or without the resume option: the
    // second case's id reads like an option itself.
    EXPECT_THAT(argv, Not(Contains(c.session_id)));
  }
}

TEST_F(AssistantConsoleTest, WorkLeftRunningByAKilledConsoleEndsAtStart) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant/chats"));
  // Written as a console leaves it when it is killed in the middle of an answer: the user's
  // message is complete and the assistant's is empty and still marked "streaming".
  const std::string cut = R"({"id":"chat_cut","title":"T","engine":"codex","permission_mode":"read-only",)"
                          R"("created_at":"2026-03-04T10:00:00+08:00","updated_at":"2026-03-04T10:00:00+08:00",)"
                          R"("messages":[{"id":"msg_1","role":"user","content":"q",)"
                          R"("created_at":"2026-03-04T10:00:00+08:00"},)"
                          R"({"id":"msg_2","role":"assistant","content":"","engine":"codex","status":"streaming",)"
                          R"("created_at":"2026-03-04T10:00:00+08:00"}]})";
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/chats/chat_cut.json", cut));
  // The closing brace is missing, so the file does not parse, yet it contains the very status that
  // the clean-up at start looks for.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/chats/chat_bad.json", "{\"status\":\"streaming\""));
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/reports"));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/reports/rep_cut.json",
                                    R"({"id":"rep_cut","kind":"manual","period_key":"2026-03-04","title":"T",)"
                                    R"("content":"half","status":"running","triggered_by":"manual",)"
                                    R"("created_at":"2026-03-04T10:00:00+08:00"})"));
  startConsole();
  // A report left running says it was cut off, as a quit says it.
  json::Value report = *apiJSON("GET", "/api/local/assistant/reports/detail?id=rep_cut").Get("report");
  EXPECT_EQ(str(report, "status"), "error");
  EXPECT_EQ(str(report, "error"), "Report generation was interrupted because Tavoro quit.");
  // What the report had gathered before the cut is kept next to the error.
  EXPECT_EQ(str(report, "content"), "half");
  json::Value chat = *apiJSON("GET", "/api/local/assistant/chats/detail?id=chat_cut").Get("chat");
  const json::Array& messages = chat.Get("messages")->AsArray();
  ASSERT_EQ(messages.size(), 2u);
  // The user's message never had a status and must not gain one from the repair, which is meant
  // for the message still marked as streaming.
  EXPECT_EQ(messages[0].Get("status"), nullptr);
  // A cut chat counts as aborted and carries no error text, unlike the cut report above, which
  // ends as an error with a reason.
  EXPECT_EQ(str(messages[1], "status"), "aborted");
  EXPECT_EQ(str(messages[1], "error"), "");
  // A damaged chat file is not rewritten.
  EXPECT_EQ(base::ReadFile(data_home_ + "/assistant/chats/chat_bad.json").value_or(""), "{\"status\":\"streaming\"");
}

// A chat file written before unsafe ids were dropped: its id is not resumed, and the send carries
// the preamble, the read-only instruction and the history.
TEST_F(AssistantConsoleTest, AStoredUnsafeSessionIDIsNotResumed) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant/chats"));
  // Here the id comes from the chat file and not from an engine's output, so it has to be checked
  // again when a send reads it. Apart from that the chat is in order: same engine, finished
  // answer.
  const std::string old = R"({"id":"chat_old","title":"T","engine":"claude-code",)"
                          R"("external_session_id":"--dangerously-skip-permissions","permission_mode":"read-only",)"
                          R"("created_at":"2026-03-04T10:00:00+08:00","updated_at":"2026-03-04T10:00:00+08:00",)"
                          R"("messages":[{"id":"msg_1","role":"user","content":"one","created_at":"2026-03-04T10:00:00+08:00"},)"
                          R"({"id":"msg_2","role":"assistant","content":"first answer","engine":"claude-code",)"
                          R"("status":"done","created_at":"2026-03-04T10:00:00+08:00"}]})";
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/chats/chat_old.json", old));
  Script({Out(R"({"type":"result","result":"second answer"})")});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send",
                             R"({"chat_id":"chat_old","prompt":"two","engine":"claude-code"})");
  ASSERT_TRUE(events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id")));
  // One send, one start: the console must not first try to resume and then start the engine a
  // second time.
  ASSERT_EQ(Records().size(), 1u);
  const std::vector<std::string> argv = Argv(Records().at(0));
  EXPECT_THAT(argv.back(), HasSubstr("You are the built-in AI collaboration assistant"));
  EXPECT_THAT(argv.back(), HasSubstr("[Read-Only + MCP Query Mode]"));
  EXPECT_THAT(argv.back(), HasSubstr("User: one\nAssistant: first answer\n"));
  EXPECT_THAT(argv.back(), HasSubstr("[User Question]\ntwo"));
  EXPECT_THAT(argv, Not(Contains("--resume")));
  EXPECT_THAT(argv, Not(Contains("--dangerously-skip-permissions")));
}

// An engine that ends well but says nothing has not answered: a chat ends as an error, as a report does.
TEST_F(AssistantConsoleTest, AnEngineThatAnswersNothingEndsTheChatAsAnError) {
  // The engine reports a session and exits with 0 but prints no text. The exit status alone would
  // make this a success.
  Script({Out(R"({"type":"system","session_id":"s-1"})"), R"({"exit":0})"});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"hi","engine":"claude-code"})");
  auto done = events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id"));
  ASSERT_TRUE(done);
  EXPECT_EQ(str(*done, "status"), "error");
  EXPECT_EQ(str(*done, "error"), "Local CLI returned no answer");
  json::Value chat = *apiJSON("GET", "/api/local/assistant/chats/detail?id=" + str(sent, "chat_id")).Get("chat");
  const json::Array& messages = chat.Get("messages")->AsArray();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(str(messages[1], "status"), "error");
  // The stored message has to say the same as the event, since a page opened later sees just the
  // stored one.
  EXPECT_EQ(str(messages[1], "error"), "Local CLI returned no answer");
}

// A damaged settings file is kept aside; the defaults apply, the page is told once and a save works.
TEST_F(AssistantConsoleTest, ADamagedSettingsFileIsResetAndSavesAgain) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  // The text breaks off in the middle of a value, as after an interrupted write.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json", "{\"daily_report\": {\"enabled\": tru"));
  startConsole();
  json::Value status = apiJSON("GET", "/api/local/assistant/status");
  ASSERT_NE(status.Get("settings_reset"), nullptr) << json::Write(status);
  EXPECT_TRUE(status.Get("settings_reset")->AsBool());
  EXPECT_EQ(str(*status.Get("config"), "default_permission"), "read-only");
  // The notice belongs to the first status reply; the second one no longer has the key.
  EXPECT_EQ(apiJSON("GET", "/api/local/assistant/status").Get("settings_reset"), nullptr);
  base::HttpResponse saved = api("PUT", "/api/local/assistant/config", R"({"default_engine":"codex"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(str(StoredSettings(), "default_engine"), "codex");
  std::vector<std::string> aside;
  const std::vector<base::DirEntry> entries =
      base::ListDir(data_home_ + "/assistant").value_or(std::vector<base::DirEntry>{});
  for (const base::DirEntry& e : entries) {
    // The damaged text must survive byte for byte under the .corrupt name. Expecting exactly one
    // element also shows that neither the status calls nor the save put a second copy aside.
    if (e.name.ends_with(".corrupt")) aside.push_back(base::ReadFile(data_home_ + "/assistant/" + e.name).value_or(""));
  }
  EXPECT_THAT(aside, ::testing::ElementsAre("{\"daily_report\": {\"enabled\": tru"));
}

TEST_F(AssistantConsoleTest, ASignInFailureTurnsASuccessfulRunIntoAnError) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string error;
  };
  // The two sources give different errors: a sign-in request printed as the answer is passed on as
  // it stands, while one seen on stderr alone is replaced by a general sentence. Both runs exit
  // without failure, and both must set auth_required and name the login command.
  const std::vector<Case> cases = {
      {"said in the answer", {Out("Please run /login")}, "Please run /login"},
      {"said only on stderr, no answer",
       {R"({"stderr":"Please run /login"})", R"({"exit":0})"},
       "Local Claude Code is not signed in or authorization has expired. Please sign in via terminal and retry."},
  };
  startConsole();
  StreamReader events(port_, token_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.steps);
    json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"hi","engine":"claude-code"})");
    auto found = events.WaitRun("assistant_chat_done", "run_id", str(sent, "run_id"));
    ASSERT_TRUE(found);
    json::Value done = *found;
    EXPECT_EQ(str(done, "status"), "error");
    EXPECT_EQ(str(done, "error"), c.error);
    EXPECT_TRUE(done.Get("auth_required")->AsBool());
    EXPECT_EQ(str(*done.Get("auth_hint"), "login_cmd"), "claude auth login");
  }
}

// Makes this process the reaper of the console's orphans, so the engine group can be seen gone.
class Subreaper {
 public:
  // Linux hands orphaned descendants to the nearest ancestor marked this way instead of to init.
  // Without it groupGone() could not collect them, as waitpid() sees just the caller's own
  // children.
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Waits up to about 5 seconds, 500 rounds of 10 ms, for the last process of the group to go.
bool groupGone(pid_t group) {
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    // Dead but uncollected processes still count as members of the group, so they are reaped
    // first; otherwise the kill() below would go on finding them.
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
    // ESRCH is the one error that means the group is empty. Any other, such as a lack of
    // permission, means that something is still there.
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(AssistantConsoleTest, AbortAndShutdownEndTheEngineGroup) {
  Subreaper reaper;
  // The engine prints its own pid, starts a child and then hangs. The pid reaches the test as the
  // first delta and is also the id of the process group, so the child can be checked along with
  // the engine.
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
  // Aborting an unknown run is no failure: the reply is ordinary JSON with aborted set to false.
  EXPECT_FALSE(apiJSON("POST", "/api/local/assistant/chat/abort", R"({"run_id":"run_unknown"})").Get("aborted")->AsBool());

  // A chat still running when the console quits ends with it, its engine too.
  json::Value next = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"wait","engine":"claude-code"})");
  auto next_delta = events.WaitRun("assistant_chat_delta", "run_id", str(next, "run_id"));
  ASSERT_TRUE(next_delta);
  const pid_t second = static_cast<pid_t>(std::stol(str(*next_delta, "delta")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(api("POST", "/api/local/quit", "{}").status, 200);
  console_->Wait();
  // The engine would hang forever, so the console can end this soon only by stopping it and not by
  // waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(groupGone(second));
}

// The page's "Terminal Sign-In" on a Linux desktop: the reply names the terminal that opened the
// script; a terminal that fails, or none at all, gives the command to run by hand.
TEST_F(AssistantConsoleTest, EngineSignInOpensTheDesktopsTerminalOrSaysWhatToRun) {
  const char* terminals[] = {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "xterm"};
  bool system_has_one = false;
  for (const char* name : terminals) {
    // The console's PATH includes /usr/bin and /bin, so a terminal installed there would be found
    // in the case that expects none. That case is skipped on such a machine.
    for (const char* dir : {"/usr/bin/", "/bin/"}) system_has_one = system_has_one || base::Exists(std::string(dir) + name);
  }
  const std::string log = root_ + "/terminal.log";
  const std::string fake = std::string(TAVORO_FAKES_BIN) + "/x-terminal-emulator";
  struct Case {
    const char* name;
    bool terminal_on_path;
    std::string exit;  // the terminal's failure at once
    int status;
    std::string text;  // the message or the error
  };
  const Case cases[] = {
      {"a terminal opens", true, "", 200, "Opened local terminal (x-terminal-emulator) to sign in to Claude Code"},
      {"the terminal fails at once", true, "3", 500,
       "x-terminal-emulator could not open a terminal (exit status 3); open a terminal and run: claude auth login"},
      {"no terminal", false, "", 500, "no terminal program found; open a terminal and run: claude auth login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.terminal_on_path && system_has_one) continue;  // this machine has a real one
    (void)base::Remove(bin_ + "/x-terminal-emulator");
    if (c.terminal_on_path) {
      ASSERT_EQ(symlink(fake.c_str(), (bin_ + "/x-terminal-emulator").c_str()), 0);
    }
    // Assigned anew and not appended to, so that the exit status set for one case does not leak
    // into the next.
    extra_env_ = {"FAKE_TOOLS_LOG=" + log, std::string("FAKE_TOOLS_FAKES=") + TAVORO_FAKES_BIN};
    if (!c.exit.empty()) extra_env_.push_back("FAKE_TERMINAL_EXIT=" + c.exit);
    // A console keeps the environment it was started with, so each case needs its own and quits it
    // at the end of the round.
    startConsole();
    base::HttpResponse reply = api("POST", "/api/local/assistant/engine/login", R"({"engine":"claude"})");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    auto body = json::Parse(reply.body);
    ASSERT_TRUE(body.has_value());
    if (c.status == 200) {
      EXPECT_EQ(str(*body, "terminal"), "x-terminal-emulator");
      EXPECT_EQ(str(*body, "message"), c.text);
      EXPECT_TRUE(str(*body, "script_path").ends_with(".sh"));
    } else {
      EXPECT_EQ(str(*body, "error"), c.text);
    }
    EXPECT_EQ(api("POST", "/api/local/quit").status, 200);
    console_->Wait();
  }
}

// The engine dies with a killed console; a helper it started (an MCP server, a command it ran) stays
// in its group until the next console ends it.
TEST_F(AssistantConsoleTest, AnEngineDiesWithAKilledConsoleAndTheNextStartEndsWhatItsGroupHolds) {
  Subreaper reaper;
  const std::string helper_started = root_ + "/helper-started";
  // The mark step comes after the grandchild step, so once the file exists the helper has been
  // started and the console may be killed.
  Script({R"({"pid":true})", R"({"grandchild":true})",
          json::Write(json::ObjectWriter().String("mark", helper_started).Build()), R"({"hang":true})"});
  startConsole();
  StreamReader events(port_, token_);
  json::Value sent = apiJSON("POST", "/api/local/assistant/chat/send", R"({"prompt":"wait","engine":"claude-code"})");
  auto delta = events.WaitRun("assistant_chat_delta", "run_id", str(sent, "run_id"));
  ASSERT_TRUE(delta);
  const pid_t engine = static_cast<pid_t>(std::stol(str(*delta, "delta")));
  ASSERT_TRUE(WaitUntil([&] { return base::Exists(helper_started); }));
  // The console notes each running engine group in a file named after the engine's pid. It is what
  // a later console can go by, since a killed one has no chance to tidy up.
  const std::string record = data_home_ + "/assistant/engine-groups/" + std::to_string(engine) + ".json";
  EXPECT_TRUE(base::Exists(record));
  ASSERT_EQ(kill(console_->pid(), SIGKILL), 0);
  console_->Wait();
  // The engine itself ends soon after the console without anyone asking it to; the next check
  // shows that its helper does not.
  EXPECT_TRUE(WaitUntil([&] { return !base::StampOf(engine); }));
  EXPECT_EQ(kill(-engine, 0), 0) << "the helper lives on in the engine's group";
  startConsole();
  // The result is kept in a variable so that a helper that is still running can be killed before
  // the test reports the failure; it would otherwise outlive the test.
  const bool gone = groupGone(engine);
  if (!gone) kill(-engine, SIGKILL);
  EXPECT_TRUE(gone);
  // The note goes as well, or a later start could act on a pid that by then belongs to another
  // process.
  EXPECT_TRUE(WaitUntil([&] { return !base::Exists(record); }));
}

TEST_F(AssistantConsoleTest, AWeeklyReportRunsReadOnlyAndExports) {
  Script({Out(R"({"type":"result","result":"# Week\nall good"})")});
  startConsole();
  StreamReader events(port_, token_);
  // "Weekly" is accepted in any case and stored as weekly. The key of its period is the year and a
  // two-digit week, for example 2026-W10.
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
  // The tools that write, run commands or reach the web are named in a single comma-separated
  // argument, so the whole list is compared as one element.
  EXPECT_THAT(argv, Contains("Edit,Write,NotebookEdit,Bash,WebFetch,WebSearch"));
  EXPECT_THAT(argv, Contains("--strict-mcp-config"));

  base::HttpResponse exported = api("GET", "/api/local/assistant/reports/export?id=" + str(report, "id"));
  EXPECT_EQ(exported.status, 200);
  // The export is the engine's text alone, with nothing added before or after it.
  EXPECT_EQ(exported.body, "# Week\nall good");
  ASSERT_NE(exported.Header("Content-Disposition"), nullptr);
  EXPECT_EQ(*exported.Header("Content-Disposition"),
            "attachment; filename=\"tavoro-weekly-" + str(report, "period_key") + ".md\"");
  // The weekly schedule now counts this week as done.
  json::Value config = apiJSON("GET", "/api/local/assistant/config");
  // This report was requested by hand, and it still fills the weekly schedule's last_run_period.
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
  // Which of the two it is depends on how long ago midnight was when the console started.
  EXPECT_THAT(str(report, "triggered_by"), ::testing::AnyOf("schedule", "catchup"));
  json::Value daily = *apiJSON("GET", "/api/local/assistant/config").Get("daily_report");
  EXPECT_EQ(str(daily, "last_run_period"), str(report, "period_key"));
  EXPECT_EQ(str(daily, "last_status"), "done");

  // The next console finds the period done. A weekly report due since this week's Monday 00:00 shows
  // that it has checked: the daily job would have started in the same check.
  Quit();
  // The settings are changed between two consoles, while none is running that could overwrite
  // them. The rest of the object stays, above all the daily report's last_run_period, on which the
  // outcome depends.
  json::Value settings = StoredSettings();
  ASSERT_TRUE(settings.IsObject());
  settings.AsObject().Set(
      "weekly_report", json::ObjectWriter().Bool("enabled", true).String("time", "00:00").Int64("weekday", 1).Build());
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json", json::Write(settings)));
  startConsole();
  ASSERT_TRUE(WaitUntil([&] {
    json::Value list = apiJSON("GET", "/api/local/assistant/reports?kind=weekly");
    return list.Get("reports") && !list.Get("reports")->AsArray().empty() &&
           str(list.Get("reports")->AsArray()[0], "status") == "done";
  }));
  Quit();
  int daily_runs = 0;
  for (const json::Value& r : StoredReports()) {
    // Counting by period keeps the test valid across midnight: a daily report for the new day
    // would have another key and not be counted.
    if (str(r, "kind") == "daily" && str(r, "period_key") == str(report, "period_key")) ++daily_runs;
  }
  EXPECT_EQ(daily_runs, 1);
}

TEST_F(AssistantConsoleTest, AScheduledReportCutByTheConsolesEndIsCaughtUpAtTheNextStart) {
  Script({R"({"hang":true})"});
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json",
                                    R"({"daily_report":{"enabled":true,"time":"00:00","workdays_only":false}})"));
  startConsole();
  // The scheduled report's engine runs; the console is told to stop as a session's end would.
  ASSERT_TRUE(WaitUntil([&] { return !Records().empty(); }));
  ASSERT_EQ(kill(console_->pid(), SIGTERM), 0);
  console_->Wait();
  const std::vector<json::Value> cut = StoredReports();
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(str(cut[0], "status"), "error");
  EXPECT_EQ(str(cut[0], "error"), "Report generation was interrupted because Tavoro quit.");
  const json::Value settings = StoredSettings();
  const json::Value* daily = settings.Get("daily_report");
  ASSERT_NE(daily, nullptr);
  // The period must stay unmarked, because a recorded last_run_period would make the next console
  // take the day as done and skip the report.
  EXPECT_EQ(daily->Get("last_run_period"), nullptr);
  EXPECT_EQ(daily->Get("last_status"), nullptr);

  // The script is exchanged before the second start; with the old one the caught-up report would
  // hang as well.
  Script({Out(R"({"type":"result","result":"made up"})")});
  startConsole();
  ASSERT_TRUE(WaitUntil([&] {
    json::Value list = apiJSON("GET", "/api/local/assistant/reports");
    return list.Get("reports") && !list.Get("reports")->AsArray().empty() &&
           str(list.Get("reports")->AsArray()[0], "status") == "done";
  }));
  json::Value done = apiJSON("GET", "/api/local/assistant/reports").Get("reports")->AsArray()[0];
  EXPECT_EQ(str(done, "kind"), "daily");
  // This text appears just in the second script, so the report comes from the new run and is not
  // the cut one with its status changed.
  EXPECT_EQ(str(done, "content"), "made up");
  json::Value marked = *apiJSON("GET", "/api/local/assistant/config").Get("daily_report");
  EXPECT_EQ(str(marked, "last_run_period"), str(done, "period_key"));
  EXPECT_EQ(str(marked, "last_status"), "done");
}

TEST_F(AssistantConsoleTest, AScheduledReportThatCannotStartMarksItsPeriod) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json",
                                    R"({"daily_report":{"enabled":true,"time":"00:00","workdays_only":false}})"));
  startConsole(/*with_engines=*/false);
  json::Value daily;
  ASSERT_TRUE(WaitUntil([&] {
    // No report appears to wait for, so the schedule's own last_status is polled until it has a
    // value.
    daily = *apiJSON("GET", "/api/local/assistant/config").Get("daily_report");
    return !str(daily, "last_status").empty();
  }));
  EXPECT_EQ(str(daily, "last_status"), "error");
  EXPECT_EQ(str(daily, "last_error"), "No local AI CLI tool found (claude / codex / agy / cursor-agent / codebuddy).");
  // The same lack of an engine refuses a request by hand at once with a 400 and a code the page
  // can act on, while the schedule can just note it in the settings.
  base::HttpResponse refused = api("POST", "/api/local/assistant/reports/generate", R"({"kind":"daily"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("\"code\":\"engine_not_installed\""));
}

// Relay jobs: a workspace of the user's files and an engine answer naming them and what it must not.
class RelayJobsConsoleTest : public AssistantConsoleTest {
 protected:
  void SetUp() override {
    AssistantConsoleTest::SetUp();
    ws_ = home_ + "/ws";
    ASSERT_TRUE(base::MkdirAll(ws_));
  }
  // Creates the folders on the way and returns the absolute path, which the tests use in requests
  // and expected results.
  std::string write(const std::string& rel, std::string_view data = "content") {
    const std::string path = ws_ + "/" + rel;
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)));
    EXPECT_TRUE(base::WriteFileAtomic(path, data));
    return path;
  }
  // The engine reads a file, then answers with the plan in a json fence.
  void ScriptPlan(const std::vector<std::string>& paths, const std::vector<std::string>& before = {}) {
    json::Array artifacts;
    for (const std::string& p : paths)
      artifacts.push_back(json::ObjectWriter().String("path", p).String("note", "for " + p).Build());
    const std::string plan = json::Write(json::ObjectWriter()
                                             .String("summary", "the round's documents")
                                             .Field("artifacts", json::Value(std::move(artifacts)))
                                             .Build());
    std::vector<std::string> steps = before;
    // The tool use comes ahead of the result to produce a progress event naming Read. The plan
    // then sits between ordinary prose and a closing fence, so the console has to pick it out.
    steps.push_back(Out(R"({"type":"stream_event","event":{"content_block":{"type":"tool_use","name":"Read"}}})"));
    steps.push_back(Out(json::Write(json::ObjectWriter()
                                        .String("type", "result")
                                        .String("result", "Looked at the files.\n```json\n" + plan + "\n```\n")
                                        .Build())));
    Script(steps);
  }
  static std::string body(const json::Value& v) { return json::Write(v); }
  static json::Value list(const std::vector<std::string>& items) {
    json::Array out;
    for (const std::string& i : items) out.emplace_back(i);
    return json::Value(std::move(out));
  }
  // The frames of `event` for one job, in order.
  static std::vector<json::Value> frames(const StreamReader& events, std::string_view event, const std::string& job) {
    std::vector<json::Value> out;
    for (const json::Value& f : events.All(event)) {
      if (str(f, "job_id") == job) out.push_back(f);
    }
    return out;
  }
  // Keyed by the path as the console reports it; a skipped list that is missing or null gives an
  // empty map.
  static std::map<std::string, std::string> reasons(const json::Value& done) {
    std::map<std::string, std::string> out;
    if (const json::Value* skipped = done.Get("skipped"); skipped && skipped->IsArray()) {
      for (const json::Value& s : skipped->AsArray()) out[str(s, "path")] = str(s, "reason");
    }
    return out;
  }

  std::string ws_;
};

TEST_F(RelayJobsConsoleTest, AnAnalysisRecommendsOnlyTheUsersWorkFilesAndSaysWhyTheRestWereSkipped) {
  const std::string prd = write("docs/PRD.md", "# PRD");
  const std::string flow = write("design/flow.png", "png");
  write(".env", "TOKEN=1");
  ASSERT_TRUE(base::MkdirAll(home_ + "/.ssh"));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.ssh/id_ed25519", "private"));
  // The name and place of keys.md look like a normal document in the workspace. The link leads to
  // a private key outside it, so the target has to decide, not the name.
  ASSERT_EQ(symlink((home_ + "/.ssh/id_ed25519").c_str(), (ws_ + "/keys.md").c_str()), 0);
  ScriptPlan(
      {"./docs/prd.md", prd, ".env", "../../etc/hosts", data_home_ + "/config.json", "keys.md", "design/flow.png"});
  startConsole();
  StreamReader events(port_, token_);

  base::HttpResponse started = api("POST", "/api/local/relay/analyze-artifacts",
                                   body(json::ObjectWriter()
                                            .String("workspace_path", ws_)
                                            .Field("files_touched", list({prd}))
                                            .String("stage", "product")
                                            .String("engine", "claude")
                                            .Build()));
  // 202 says just that the job was accepted; its outcome comes later as relay_analyze_done on the
  // event stream.
  ASSERT_EQ(started.status, 202) << started.body;
  const json::Value reply = *json::Parse(started.body);
  const std::string job = str(reply, "job_id");
  EXPECT_THAT(job, ::testing::MatchesRegex("relay_analyze_[0-9a-f]{16}"));
  EXPECT_EQ(str(reply, "engine"), "claude-code");
  EXPECT_EQ(str(reply, "engine_name"), "Claude Code");
  ASSERT_NE(reply.Get("hook_installed"), nullptr);

  auto done = events.WaitRun("relay_analyze_done", "job_id", job);
  ASSERT_TRUE(done);
  ASSERT_EQ(str(*done, "status"), "done") << json::Write(*done);
  EXPECT_EQ(str(*done, "summary"), "the round's documents");
  EXPECT_TRUE(done->Get("duration_ms")->IsNumber());
  const json::Array& recommended = done->Get("recommended")->AsArray();
  ASSERT_EQ(recommended.size(), 2u) << json::Write(*done);
  EXPECT_EQ(str(recommended[0], "path"), prd);
  EXPECT_EQ(str(recommended[0], "rel_path"), "docs/PRD.md");
  // PRD.md was listed in files_touched, and this is recorded as its source. Its path is given as
  // it is on disk, while the note still shows the engine's spelling.
  EXPECT_EQ(str(recommended[0], "source"), "touched_file");
  EXPECT_EQ(str(recommended[0], "note"), "for ./docs/prd.md");
  EXPECT_TRUE(recommended[0].Get("ai_recommended")->AsBool());
  EXPECT_EQ(str(recommended[1], "path"), flow);
  EXPECT_EQ(str(recommended[1], "mime_type"), "image/png");
  EXPECT_EQ(done->Get("recommended_count")->Int64(), 2);
  const std::string blocked = "Blocked sensitive or restricted path";
  // The whole map is compared, so a further skipped entry or a missing one fails too.
  EXPECT_EQ(reasons(*done), (std::map<std::string, std::string>{
                                {prd, "Already uploaded or duplicate file"},
                                {".env", blocked},
                                {"../../etc/hosts", "Outside the session's workspace and discovered artifacts"},
                                {data_home_ + "/config.json", blocked},
                                {"keys.md", blocked},
                            }));

  std::vector<std::string> phases;
  for (const json::Value& f : frames(events, "relay_analyze_progress", job)) {
    phases.push_back(str(f, "phase"));
    EXPECT_EQ(str(f, "engine"), "claude-code");
    if (const json::Value* count = f.Get("candidate_count")) {
      // .env and the linked keys.md also lie in the workspace but are not offered to the engine as
      // candidates.
      EXPECT_EQ(count->Int64(), 2);  // PRD.md and flow.png
    }
    if (const json::Value* tools = f.Get("tool_calls")) {
      EXPECT_EQ(str(f, "message"), "Local Claude Code inspecting: Read");
      EXPECT_EQ(str(tools->AsArray().at(0), "name"), "Read");
    }
  }
  // The second "analyzing" is the frame for the engine's use of Read, sent while the same phase
  // goes on.
  EXPECT_THAT(phases, ::testing::ElementsAre("collecting", "analyzing", "analyzing"));

  // The engine ran read-only in the workspace on the built prompt.
  const json::Value run = Records().at(0);
  EXPECT_EQ(str(run, "cwd"), ws_);
  EXPECT_THAT(Argv(run), Not(Contains("bypassPermissions")));
  // The whole record is searched, so the check holds whether the engine got its prompt as an
  // argument or on stdin.
  const std::string prompt = json::Write(run);
  EXPECT_THAT(prompt, HasSubstr("READ-ONLY analysis mode"));
  EXPECT_THAT(prompt, HasSubstr("Product Planning / Requirements Handoff (product)"));

  // What was recommended may now be uploaded by the page.
  base::HttpResponse kept = api("POST", "/api/local/remote/shares/artifacts/from-path",
                                body(json::ObjectWriter().String("share_id", "shr_1").String("path", flow).Build()));
  EXPECT_EQ(kept.status, 201) << kept.body;
}

TEST_F(RelayJobsConsoleTest, AbortAndShutdownEndARunningJobAndItsEngine) {
  Subreaper reaper;
  Script({R"({"hang":true})"});
  startConsole();
  StreamReader events(port_, token_);
  json::Value started = apiJSON("POST", "/api/local/relay/analyze-artifacts",
                                body(json::ObjectWriter().String("workspace_path", ws_).Build()));
  const std::string job = str(started, "job_id");
  ASSERT_FALSE(job.empty()) << json::Write(started);
  // The engine is running once it recorded its start.
  ASSERT_TRUE(WaitUntil([&] { return !Records().empty(); }));
  // The engine leads its own process group, so the pid it recorded also serves groupGone() as the
  // group's id.
  const pid_t engine = static_cast<pid_t>(Records().at(0).Get("pid")->Int64().value_or(0));
  // The id is sent with a space on either side and must still find the job.
  json::Value aborted = apiJSON("POST", "/api/local/relay/analyze-artifacts/abort", R"({"job_id":" )" + job + R"( "})");
  EXPECT_TRUE(aborted.Get("aborted")->AsBool());
  auto done = events.WaitRun("relay_analyze_done", "job_id", job);
  ASSERT_TRUE(done);
  EXPECT_EQ(str(*done, "status"), "aborted");
  EXPECT_EQ(str(*done, "error"), "Local agent artifact analysis canceled");
  EXPECT_TRUE(groupGone(engine));

  json::Value unknown =
      apiJSON("POST", "/api/local/relay/analyze-artifacts/abort", R"({"job_id":"relay_analyze_0000"})");
  // A well-formed request for an unknown job is answered with ok and aborted false, whereas a
  // blank id, a broken body or a wrong method is refused with an error status.
  EXPECT_TRUE(unknown.Get("ok")->AsBool());
  EXPECT_FALSE(unknown.Get("aborted")->AsBool());
  EXPECT_EQ(api("POST", "/api/local/remote/shares/auto-artifacts/abort", R"({"job_id":" "})").status, 400);
  EXPECT_EQ(api("POST", "/api/local/relay/analyze-artifacts", "{not json").status, 400);
  EXPECT_EQ(api("GET", "/api/local/relay/analyze-artifacts").status, 405);
  base::HttpResponse no_share = api("POST", "/api/local/remote/shares/auto-artifacts", R"({"share_id":"  "})");
  EXPECT_EQ(no_share.status, 400);
  EXPECT_THAT(no_share.body, HasSubstr("share_id is required"));

  // An automatic job still running when the console quits ends with it, its engine too.
  ASSERT_EQ(api("POST", "/api/local/remote/shares/auto-artifacts", R"({"share_id":"shr_1"})").status, 202);
  // Expecting two records also shows that none of the refused requests above started an engine.
  ASSERT_TRUE(WaitUntil([&] { return Records().size() == 2; }));
  const pid_t second = static_cast<pid_t>(Records().at(1).Get("pid")->Int64().value_or(0));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(api("POST", "/api/local/quit", "{}").status, 200);
  console_->Wait();
  // The engine of this job hangs too, so a quick end means that the quit cancelled the job.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(groupGone(second));
}

TEST_F(RelayJobsConsoleTest, TheAutomaticJobUploadsAtMostTenCandidatesAndListsThem) {
  std::vector<std::string> touched;
  for (int i = 1; i <= 12; ++i) touched.push_back(write(fmt::format("docs/d{:02}.md", i), fmt::format("doc {}", i)));
  const std::string source = write("src/main.go", "package main");  // inside the workspace, never a candidate
  // The source file stands first in the plan, so it takes one of the ten places although it is
  // refused later on.
  std::vector<std::string> plan = {source};
  plan.insert(plan.end(), touched.begin(), touched.end());
  ScriptPlan(plan);
  // The third upload fails on the server.
  remote_.SetNthReply("POST", "/api/v1/shares/shr_9/artifacts", 3,
                      testing::JSONReply(500, json::ObjectWriter().String("error", "disk full").Build()));
  startConsole();
  StreamReader events(port_, token_);
  base::HttpResponse started = api("POST", "/api/local/remote/shares/auto-artifacts",
                                   body(json::ObjectWriter()
                                            .String("share_id", " shr_9 ")
                                            .String("workspace_path", ws_)
                                            .Field("files_touched", list(touched))
                                            .Field("already_uploaded_paths", list({touched[0]}))
                                            .Build()));
  ASSERT_EQ(started.status, 202) << started.body;
  const json::Value reply = *json::Parse(started.body);
  EXPECT_EQ(str(reply, "share_id"), "shr_9");
  const std::string job = str(reply, "job_id");
  EXPECT_THAT(job, ::testing::MatchesRegex("relay_art_[0-9a-f]{16}"));
  auto done = events.WaitRun("relay_artifacts_done", "job_id", job);
  ASSERT_TRUE(done);
  ASSERT_EQ(str(*done, "status"), "done") << json::Write(*done);
  EXPECT_EQ(str(*done, "share_id"), "shr_9");

  // Ten recommended (the source file and d02..d10); d01 was uploaded before, d11 and d12 are over the limit.
  const std::map<std::string, std::string> skipped = reasons(*done);
  EXPECT_EQ(skipped.at(touched[0]), "Already uploaded or duplicate file");
  EXPECT_EQ(skipped.at(touched[10]), "Exceeded per-round auto-selection limit (10 files)");
  EXPECT_EQ(skipped.at(touched[11]), "Exceeded per-round auto-selection limit (10 files)");
  EXPECT_EQ(skipped.at(source), "path is not one of the discovered candidate files");
  // One uploaded before, two over the limit and the source file that is no candidate: 1 + 2 + 1 =
  // 4.
  EXPECT_EQ(skipped.size(), 4u);

  // Nine tried, one refused by the server: eight on the server, each listed with its path.
  const std::vector<testing::RecordedRequest> uploads = remote_.RequestsTo("/api/v1/shares/shr_9/artifacts");
  // Ten were selected, but the source file is turned down before anything is sent, so nine
  // requests reach the server. The failed one is among them and is not sent twice.
  ASSERT_EQ(uploads.size(), 9u);
  std::vector<std::string> sent;
  for (const auto& u : uploads) {
    sent.push_back(u.Query("filename"));
    // The request named no stage, so "general" is used.
    EXPECT_EQ(u.Query("stage"), "general");
  }
  EXPECT_THAT(sent, ::testing::ElementsAre("d02.md", "d03.md", "d04.md", "d05.md", "d06.md", "d07.md", "d08.md",
                                           "d09.md", "d10.md"));
  const json::Array& uploaded = done->Get("uploaded")->AsArray();
  ASSERT_EQ(uploaded.size(), 8u);
  EXPECT_EQ(done->Get("uploaded_count")->Int64(), 8);
  for (const json::Value& u : uploaded) {
    EXPECT_THAT(touched, Contains(str(u, "path")));
    // Compares the bytes the server holds with the file on disk. The "?" fallback keeps an
    // unreadable file from matching an empty upload.
    EXPECT_EQ(remote_.ArtifactBody(str(u, "artifact_id")), base::ReadFile(str(u, "path")).value_or("?"));
  }
  EXPECT_EQ(str(uploaded[0], "rel_path"), "docs/d02.md");
  EXPECT_EQ(str(uploaded[0], "note"), "for " + touched[1]);
  const json::Array& errors = done->Get("upload_errors")->AsArray();
  ASSERT_EQ(errors.size(), 1u);
  // d04 is reported by name, and the job still ends as done, since the other uploads went through.
  EXPECT_THAT(errors[0].AsString(), ::testing::StartsWith("d04.md: "));
  EXPECT_THAT(str(*done, "mcp_prompt"), HasSubstr("fetch art_"));

  std::vector<int64_t> indexes;
  for (const json::Value& f : frames(events, "relay_artifacts_progress", job)) {
    if (str(f, "phase") != "uploading") continue;
    indexes.push_back(f.Get("uploaded_index")->Int64().value_or(0));
    EXPECT_EQ(f.Get("total_selected")->Int64(), 10);
  }
  // The index counts the selected entries and not the requests sent, so it runs to 10 with the
  // refused source file included.
  EXPECT_THAT(indexes, ::testing::ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
}

TEST_F(RelayJobsConsoleTest, AnAutomaticJobWhoseUploadsAllFailEndsInError) {
  const std::string a = write("docs/a.md", "a");
  const std::string b = write("docs/b.md", "b");
  ScriptPlan({a, b});
  // This reply applies to both uploads, unlike the numbered reply in the test before.
  remote_.SetReply("POST", "/api/v1/shares/shr_2/artifacts",
                   testing::JSONReply(503, json::ObjectWriter().String("error", "maintenance").Build()));
  startConsole();
  StreamReader events(port_, token_);
  json::Value started =
      apiJSON("POST", "/api/local/remote/shares/auto-artifacts",
              body(json::ObjectWriter().String("share_id", "shr_2").String("workspace_path", ws_).Build()));
  auto done = events.WaitRun("relay_artifacts_done", "job_id", str(started, "job_id"));
  ASSERT_TRUE(done);
  // With nothing uploaded the job ends as an error. One failure among several uploads, as in the
  // test before, still leaves it done.
  EXPECT_EQ(str(*done, "status"), "error");
  EXPECT_THAT(str(*done, "error"), ::testing::StartsWith("Artifact upload failed: a.md: "));
  EXPECT_EQ(done->Get("upload_errors")->AsArray().size(), 2u);
  EXPECT_EQ(done->Get("uploaded_count")->Int64(), 0);
  // Both files are tried: the first refusal does not stop the job, and its text is what leads the
  // error message.
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/shr_2/artifacts").size(), 2u);
}

TEST_F(RelayJobsConsoleTest, FailedAnalysesEndInTheErrorThatStoppedThem) {
  ASSERT_TRUE(base::MkdirAll(data_home_ + "/assistant"));
  // The stored default differs from the engine the helper below names, so the last case can tell
  // which of the two was used.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/assistant/config.json", R"({"default_engine":"codex"})"));
  startConsole();
  StreamReader events(port_, token_);
  // Runs one analysis to its end and returns the reply to the start together with the final event.
  // The final event is a default value if none came, so the checks after it still have something
  // to read.
  auto run = [&](const std::vector<std::string>& script, const std::string& engine = "claude") {
    Script(script);
    json::Value started =
        apiJSON("POST", "/api/local/relay/analyze-artifacts",
                body(json::ObjectWriter().String("workspace_path", ws_).String("engine", engine).Build()));
    auto done = events.WaitRun("relay_analyze_done", "job_id", str(started, "job_id"));
    EXPECT_TRUE(done) << json::Write(started);
    return std::pair{started, done.value_or(json::Value())};
  };

  auto [signin_start, signin] = run({Out("Please run /login")});
  EXPECT_EQ(str(signin, "status"), "error");
  EXPECT_TRUE(signin.Get("auth_required")->AsBool());
  EXPECT_EQ(str(signin, "login_cmd"), "claude auth login");
  EXPECT_FALSE(str(signin, "error").empty());

  // The engine finished normally but gave no plan. This is a parsing error that names the engine,
  // and it must not carry auth_required, which would point to a sign-in problem.
  auto [prose_start, prose] = run({Out(R"({"type":"result","result":"Nothing worth sending."})")});
  EXPECT_EQ(str(prose, "status"), "error");
  EXPECT_EQ(str(prose, "error"),
            "failed to parse artifact list from Claude Code output: no valid JSON artifact plan found in agent output");
  EXPECT_EQ(prose.Get("auth_required"), nullptr);

  // The wording for a crashed engine is left open; what counts is that the exit status 3 yields an
  // error with some text.
  auto [crash_start, crash] = run({R"({"stderr":"segfault in parser"})", R"({"exit":3})"});
  EXPECT_EQ(str(crash, "status"), "error");
  EXPECT_FALSE(str(crash, "error").empty());

  // An empty plan is a finished analysis with nothing to hand over.
  auto [empty_start, empty] =
      run({Out(R"({"type":"result","result":"{\"summary\":\"no deliverables\",\"artifacts\":[]}"})")});
  EXPECT_EQ(str(empty, "status"), "done");
  EXPECT_TRUE(empty.Get("recommended")->AsArray().empty());
  // The two lists differ when there is nothing in them: recommended is an empty array, skipped is
  // null.
  EXPECT_TRUE(empty.Get("skipped")->IsNull());

  // No engine named: the stored default engine.
  auto [chosen, chosen_done] = run({}, "");
  // Both the reply to the start and the final event name the engine; whether the run itself
  // succeeded is not checked here.
  EXPECT_EQ(str(chosen, "engine"), "codex");
  EXPECT_EQ(str(chosen_done, "engine"), "codex");
}

TEST_F(RelayJobsConsoleTest, NoEngineStartsNoJob) {
  startConsole(/*with_engines=*/false);
  // The request names an engine that is not on PATH. The refusal comes with the reply itself, so
  // no job id is issued and no final event needs to be awaited.
  base::HttpResponse refused = api("POST", "/api/local/relay/analyze-artifacts", R"({"engine":"cursor"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("\"code\":\"engine_not_installed\""));
  EXPECT_EQ(api("POST", "/api/local/remote/shares/auto-artifacts", R"({"share_id":"shr_1"})").status, 400);
  // Neither of the two requests may have started an engine, so the record file was never written.
  EXPECT_TRUE(Records().empty());
}

}  // namespace
}  // namespace tavoro
