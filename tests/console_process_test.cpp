// The console run as a real process: `tavoro gui --headless` with a temporary data home and HOME,
// reached over 127.0.0.1 like the page, the app shell, a hook and a second console reach it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_server.h"
#include "internal/base/http_testing.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/path.h"
#include "internal/policy/policy.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::WaitUntil;

struct Discovery {
  int64_t pid = 0;
  int64_t port = 0;
  std::string url, token, version, started_at;
  std::vector<std::string> keys;
};

// Reads an event stream on a thread of its own and keeps its complete frames.
class StreamReader {
 public:
  StreamReader(int port, const std::string& token) : client_(port) {
    EXPECT_TRUE(client_.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Local-Token: " + token + "\r\n\r\n"));
    EXPECT_TRUE(client_.ReadUntil(": connected\n\n"));
  }
  // The event names received so far (reads what arrived).
  std::vector<std::string> Events() {
    (void)client_.ReadUntil("\n\n");  // returns at once when a frame is already there
    std::vector<std::string> names;
    size_t at = 0;
    const std::string& text = client_.received();
    while ((at = text.find("\nevent: ", at)) != std::string::npos) {
      at += 8;
      names.push_back(text.substr(at, text.find('\n', at) - at));
    }
    return names;
  }
  bool WaitFor(std::string_view needle) { return client_.ReadUntil(needle); }
  const std::string& Text() const { return client_.received(); }

 private:
  base::testing::RawClient client_;
};

// An event stream that reads its first bytes and then nothing more, through a tiny receive buffer.
class StalledStream {
 public:
  StalledStream(int port, const std::string& token) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int tiny = 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string hello = "GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " + token + "\r\n\r\n";
    if (::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) return;
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find(": connected") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
    connected_ = got.find(": connected") != std::string::npos;
  }
  ~StalledStream() { ::close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Reads an event stream as fast as it comes and counts the frames of one event, keeping only the
// start of the current line.
class FrameCounter {
 public:
  FrameCounter(int port, const std::string& token, const std::string& event) : wanted_("event: " + event) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string hello = "GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " + token + "\r\n\r\n";
    (void)::send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL);
    thread_ = std::thread([this] { readLoop(); });
    // Registered once the stream has greeted.
    EXPECT_TRUE(WaitUntil([this] { return greeted_.load(); }));
  }
  ~FrameCounter() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int count() const { return count_.load(); }

 private:
  void readLoop() {
    std::string line;
    char buf[64 << 10];
    while (!stop_) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          if (line == wanted_) count_++;
          if (line == ": connected") greeted_ = true;
          line.clear();
        } else if (line.size() < 64) {
          line.push_back(buf[i]);
        }
      }
    }
  }

  const std::string wanted_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> greeted_{false};
  std::atomic<int> count_{0};
};

class ConsoleProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    const std::string source = base::Getenv("TAVORO_SOURCE_DIR");
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(base::MkdirAll(home_ + "/proj"));
    auto fake = base::ReadFile(source + "/tests/fakes/bin/zenity");
    ASSERT_TRUE(fake.has_value());
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/zenity", *fake, base::WriteOptions{.mode = 0700}));
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    consoles_.clear();
    server_.Stop();
    ProcessTest::TearDown();
  }

  base::ProcessOptions options(const std::vector<std::string>& args, const std::string& stdin_data = "") const {
    std::vector<std::string> env = testing::CleanEnvironment(home_, bin_, data_home_, "en");
    env.insert(env.end(), {"FAKE_DIALOG_LOG=", "FAKE_DIALOG_REPLY="});
    return tavoroOptions(args, std::move(env), stdin_data);
  }
  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::string& stdin_data = "") {
    return testing::RunChecked(options(args, stdin_data));
  }

  std::optional<Discovery> discovery() const {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return std::nullopt;
    auto value = base::json::Parse(*text);
    if (!value || !value->IsObject()) return std::nullopt;
    Discovery d;
    for (const auto& [key, member] : value->AsObject().members) d.keys.push_back(key);
    auto text_of = [&](const char* key) { return value->GetString(key) ? *value->GetString(key) : ""; };
    auto int_of = [&](const char* key) { return value->Get(key) ? value->Get(key)->Int64().value_or(0) : 0; };
    d.pid = int_of("pid");
    d.port = int_of("port");
    d.url = text_of("url");
    d.token = text_of("token");
    d.version = text_of("version");
    d.started_at = text_of("started_at");
    return d;
  }

  // Starts `tavoro gui --headless` and waits until it is discoverable and answers with its token.
  testing::BackgroundProcess* startConsole(std::string_view previous_token = "") {
    consoles_.push_back(std::make_unique<testing::BackgroundProcess>(options({"gui", "--headless"}), SIGKILL));
    testing::BackgroundProcess* console = consoles_.back().get();
    EXPECT_TRUE(WaitUntil([&] {
      auto d = discovery();
      return d && d->token != previous_token && ping(*d).status == 200;
    })) << "no console came up";
    if (auto d = discovery()) {
      console->SetPID(static_cast<pid_t>(d->pid));
      console_ = *d;
    }
    return console;
  }

  base::HttpResponse request(const std::string& method, const std::string& path, const std::string& body = "",
                             base::HeaderList headers = {}) {
    base::HttpRequest r;
    r.method = method;
    r.url = console_.url + path;
    r.headers = std::move(headers);
    r.body = body;
    r.follow_redirects = false;
    auto reply = base::DoHTTP(r);
    EXPECT_TRUE(reply.has_value()) << reply.error().message();
    return reply ? *reply : base::HttpResponse{};
  }
  base::HttpResponse api(const std::string& method, const std::string& path, const std::string& body = "") {
    return request(method, path, body, {{"X-Local-Token", console_.token}, {"Content-Type", "application/json"}});
  }
  base::HttpResponse ping(const Discovery& d) {
    base::HttpRequest r;
    r.url = d.url + "/api/local/ping";
    r.headers = {{"X-Local-Token", d.token}};
    r.timeout = std::chrono::seconds(5);
    auto reply = base::DoHTTP(r);
    return reply ? *reply : base::HttpResponse{};
  }

  testing::FakeServer server_;
  std::vector<std::unique_ptr<testing::BackgroundProcess>> consoles_;
  Discovery console_;
};

TEST_F(ConsoleProcessTest, DiscoveryFileAndPing) {
  testing::BackgroundProcess* console = startConsole();
  auto info = base::Stat(data_home_ + "/gui.json");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode, 0600u);
  EXPECT_THAT(console_.keys, ElementsAre("pid", "port", "url", "token", "version", "started_at"));
  EXPECT_EQ(console_.url, "http://127.0.0.1:" + std::to_string(console_.port));
  EXPECT_THAT(console_.token, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(console_.version, TAVORO_VERSION);
  EXPECT_THAT(console_.started_at, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));

  base::HttpResponse pong = api("GET", "/api/local/ping");
  EXPECT_EQ(pong.status, 200);
  EXPECT_EQ(pong.body, "{\"ok\":true,\"pid\":" + std::to_string(console_.pid) + ",\"version\":\"" + TAVORO_VERSION + "\"}\n");
  base::HttpResponse refused = request("GET", "/api/local/ping");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "{\"error\":\"unauthorized: missing or invalid local token\"}\n");

  EXPECT_EQ(api("POST", "/api/local/quit").status, 200);
  const base::ProcessResult ended = console->Wait();
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(ended.out, "Tavoro GUI listening at " + console_.url + "\n");
  EXPECT_THAT(ended.out + ended.err, Not(HasSubstr(console_.token)));
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
}

TEST_F(ConsoleProcessTest, RefusesOtherHostsAndOrigins) {
  startConsole();
  const std::string own = "127.0.0.1:" + std::to_string(console_.port);
  const std::string other_port = "http://127.0.0.1:" + std::to_string(console_.port + 1);
  const struct {
    std::string name;
    base::HeaderList headers;
    int status;
    std::string body;
  } cases[] = {
      {"foreign host", {{"Host", "evil.example"}}, 403, "{\"error\":\"forbidden host\"}\n"},
      {"look-alike host", {{"Host", "localhost.evil"}}, 403, "{\"error\":\"forbidden host\"}\n"},
      // curl leaves out a Host header given empty: a request without one passes the host check.
      {"empty host", {{"Host", ""}}, 200, ""},
      {"foreign origin", {{"Host", own}, {"Origin", "http://evil.example"}}, 403, "{\"error\":\"forbidden origin\"}\n"},
      {"origin on another port", {{"Host", own}, {"Origin", other_port}}, 403, "{\"error\":\"origin port mismatch\"}\n"},
      {"own origin", {{"Host", own}, {"Origin", "http://" + own}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::HeaderList headers = c.headers;
    headers.emplace_back("X-Local-Token", console_.token);
    base::HttpResponse reply = request("GET", "/api/local/ping", "", headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
  }
  base::HttpResponse no_host_no_token = request("GET", "/api/local/ping", "", {{"Host", ""}});
  EXPECT_EQ(no_host_no_token.status, 401);
}

TEST_F(ConsoleProcessTest, TheQueryTokenBecomesAStrictCookie) {
  startConsole();
  base::HttpResponse page = request("GET", "/?token=" + console_.token);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<html"));
  const std::string* cookie = page.Header("Set-Cookie");
  ASSERT_NE(cookie, nullptr);
  EXPECT_THAT(*cookie, HasSubstr("cv_local_token=" + console_.token));
  EXPECT_THAT(*cookie, HasSubstr("HttpOnly"));
  EXPECT_THAT(*cookie, HasSubstr("SameSite=Strict"));
  EXPECT_THAT(*cookie, HasSubstr("Path=/"));
  EXPECT_EQ(request("GET", "/api/local/ping", "", {{"Cookie", "cv_local_token=" + console_.token}}).status, 200);
  EXPECT_EQ(request("GET", "/").Header("Set-Cookie"), nullptr);
}

TEST_F(ConsoleProcessTest, EventStreamAndAClientThatNeverReads) {
  startConsole();
  StreamReader stream(static_cast<int>(console_.port), console_.token);
  EXPECT_EQ(api("POST", "/api/local/notify/consent", R"({"session_key":"claude-code:s1","title":"Fix","project_path":"/p"})")
                .body,
            "{\"ok\":true}\n");
  ASSERT_TRUE(stream.WaitFor("event: state_changed\n"));
  EXPECT_THAT(stream.Text(), HasSubstr("event: consent_requested\ndata: "
                                       "{\"session_key\":\"claude-code:s1\",\"title\":\"Fix\",\"project_path\":\"/p\"}\n\n"));
  EXPECT_THAT(stream.Events(), ElementsAre("consent_requested", "state_changed"));

  // A stream whose reader is stuck after the first bytes: a tiny receive buffer nobody drains.
  StalledStream stalled(static_cast<int>(console_.port), console_.token);
  ASSERT_TRUE(stalled.connected());
  FrameCounter fast(static_cast<int>(console_.port), console_.token, "consent_requested");

  constexpr int kNotices = 100;
  const std::string big_title(96 << 10, 't');
  for (int i = 0; i < kNotices; ++i) {
    base::json::Object body;
    body.Set("session_key", "claude-code:s" + std::to_string(i));
    body.Set("title", big_title);
    EXPECT_EQ(api("POST", "/api/local/notify/consent", base::json::Write(base::json::Value(std::move(body)))).status, 200)
        << "notice " << i;
  }
  EXPECT_TRUE(WaitUntil([&] { return fast.count() == kNotices; })) << fast.count();
}

TEST_F(ConsoleProcessTest, AHeldSessionIsResolvedAndUploaded) {
  ASSERT_EQ(tavoro({"init", "--server", server_.URL(), "--token", "k1"}).exit_code, 0);
  policy::Policy ask;
  ask.FrontendEnabled = true;
  ask.UploadMode = "ask";
  ASSERT_TRUE(policy::Save(data_home_, ask));
  startConsole();
  StreamReader stream(static_cast<int>(console_.port), console_.token);

  base::json::Object payload;
  payload.Set("session_id", "sess-1");
  payload.Set("prompt", "ship the release");
  payload.Set("cwd", home_ + "/proj");
  payload.Set("hook_event_name", "UserPromptSubmit");
  base::ProcessResult hook = tavoro({"hook", "--agent", "claude-code", "--event", "UserPromptSubmit"},
                                    base::json::Write(base::json::Value(std::move(payload))));
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.out, "{}\n");

  base::json::Value pending;
  ASSERT_TRUE(WaitUntil([&] {
    auto parsed = base::json::Parse(api("GET", "/api/local/pending").body);
    if (!parsed || !parsed->Get("pending") || parsed->Get("pending")->AsArray().empty()) return false;
    pending = *parsed;
    return true;
  }));
  const base::json::Value& held = pending.Get("pending")->AsArray()[0];
  EXPECT_EQ(*held.GetString("session_key"), "claude-code:sess-1");
  EXPECT_TRUE(server_.UploadedEvents().empty()) << "a held session must not be uploaded";

  base::HttpResponse resolved =
      api("POST", "/api/local/pending/resolve", R"({"session_key":"claude-code:sess-1","allow_session":true})");
  ASSERT_EQ(resolved.status, 200) << resolved.body;
  EXPECT_THAT(resolved.body, HasSubstr("\"enqueued_count\":1"));
  EXPECT_THAT(resolved.body, HasSubstr("\"pending_count\":0"));
  ASSERT_TRUE(WaitUntil([&] { return server_.UploadedEvents().size() == 1; }));
  EXPECT_EQ(*server_.UploadedEvents()[0].GetString("session_id"), "sess-1");
  EXPECT_EQ(*server_.UploadedEvents()[0].GetString("prompt"), "ship the release");
  ASSERT_TRUE(stream.WaitFor("event: consent_resolved\n"));
}

TEST_F(ConsoleProcessTest, ASecondConsoleHandsOverAndEnds) {
  startConsole();
  const Discovery first = console_;
  StreamReader stream(static_cast<int>(first.port), first.token);
  base::ProcessResult second = tavoro({"--lang", "en", "gui", "--headless", "--tab", "#privacy"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "already running at " + first.url + "\n");
  ASSERT_TRUE(stream.WaitFor("event: open_window\ndata: {\"tab\":\"privacy\"}\n\n"));
  auto now = discovery();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->token, first.token);
  EXPECT_EQ(now->pid, first.pid);
  EXPECT_EQ(ping(*now).status, 200);
}

TEST_F(ConsoleProcessTest, AConsoleOfAnotherVersionIsAskedToQuit) {
  // An older console that answers but never stops.
  std::mutex mu;
  std::vector<std::string> seen;
  base::HttpServer old_console;
  auto port = old_console.Start({}, [&](const base::HttpServerRequest& r, base::ResponseWriter& w) {
    {
      std::lock_guard lock(mu);
      seen.push_back(r.method + " " + r.path + " " + r.Header("X-Local-Token"));
    }
    w.SetHeader("Content-Type", "application/json");
    w.Write(R"({"ok":true,"pid":1,"version":"0.2.31"})");
  });
  ASSERT_TRUE(port.has_value());
  const std::string old_token(64, 'a');
  ASSERT_TRUE(base::MkdirAll(data_home_));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json",
                                    "{\"pid\":1,\"port\":" + std::to_string(*port) + ",\"url\":\"http://127.0.0.1:" +
                                        std::to_string(*port) + "\",\"token\":\"" + old_token +
                                        "\",\"version\":\"0.2.31\",\"started_at\":\"2026-01-01T00:00:00Z\"}\n"));
  startConsole(old_token);
  EXPECT_NE(console_.token, old_token);
  EXPECT_EQ(console_.version, TAVORO_VERSION);
  std::lock_guard lock(mu);
  EXPECT_THAT(seen, ::testing::Contains("POST /api/local/quit " + old_token));
}

TEST_F(ConsoleProcessTest, AStaleDiscoveryFileIsReplaced) {
  int free_port = 0;
  {
    base::HttpServer gone;
    free_port = gone.Start({}, [](const base::HttpServerRequest&, base::ResponseWriter&) {}).value_or(0);
  }
  ASSERT_GT(free_port, 0);
  ASSERT_TRUE(base::MkdirAll(data_home_));
  const std::string stale_token(64, 'c');
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/gui.json",
                                    "{\"pid\":1,\"port\":" + std::to_string(free_port) +
                                        ",\"url\":\"http://127.0.0.1:" + std::to_string(free_port) +
                                        "\",\"token\":\"" + stale_token + "\",\"started_at\":\"x\"}\n"));
  startConsole(stale_token);
  EXPECT_NE(console_.token, stale_token);
}

TEST_F(ConsoleProcessTest, SignalsStopTheConsoleAndRemoveTheFile) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    testing::BackgroundProcess* console = startConsole(console_.token);
    StreamReader stream(static_cast<int>(console_.port), console_.token);
    ASSERT_GT(console->pid(), 0);
    ASSERT_EQ(::kill(console->pid(), signal), 0);
    const base::ProcessResult ended = console->Wait();
    EXPECT_EQ(ended.exit_code, 0) << ended.err;
    EXPECT_EQ(ended.term_signal, 0);
    EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
  }
}

// A stop takes the 3 s shutdown budget at most, even with an event stream open and a request that
// waits on a dialog that would stay open for a minute.
TEST_F(ConsoleProcessTest, AStopTakesAtMostTheShutdownBudget) {
  const std::string dialog_pid = root_ + "/dialog.pid";
  ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/zenity", "#!/bin/sh\necho $$ > '" + dialog_pid + "'\nexec sleep 60\n",
                                    base::WriteOptions{.mode = 0700}));
  testing::BackgroundProcess* console = startConsole();
  ASSERT_GT(console->pid(), 0);
  StreamReader stream(static_cast<int>(console_.port), console_.token);
  std::thread picking([url = console_.url, token = console_.token] {
    base::HttpRequest r;
    r.method = "POST";
    r.url = url + "/api/local/agents/pick-path";
    r.headers = {{"X-Local-Token", token}, {"Content-Type", "application/json"}};
    r.body = R"({"kind":"dir","title":"Pick"})";
    r.timeout = std::chrono::seconds(120);
    (void)base::DoHTTP(r);  // ends when the console does
  });
  const bool dialog_open = WaitUntil([&] { return base::Exists(dialog_pid); });

  const auto signalled = std::chrono::steady_clock::now();
  ::kill(console->pid(), SIGTERM);
  const base::ProcessResult ended = console->Wait();
  const auto took = std::chrono::steady_clock::now() - signalled;
  picking.join();
  // The dialog's process outlives the console that started it.
  if (auto pid = base::ReadFile(dialog_pid); pid && std::atoi(pid->c_str()) > 1) ::kill(std::atoi(pid->c_str()), SIGKILL);

  EXPECT_TRUE(dialog_open);
  EXPECT_EQ(ended.term_signal, 0);
  // The budget, and room for the process to exit under the sanitizers.
  EXPECT_LT(took, std::chrono::seconds(3) + std::chrono::seconds(4))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
}

// With the Codex hook installed, a turn Codex writes while the console runs reaches the server with
// no hook call; what the rollout held before the console started is not sent.
TEST_F(ConsoleProcessTest, TheCodexWatcherReportsATurnWrittenWhileTheConsoleRuns) {
  const base::ProcessResult installed = tavoro({"install", "--targets", "codex", "--binary", binary_, "--no-sync"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_TRUE(base::MkdirAll(data_home_));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json",
                                    "{\"server_url\":\"" + server_.URL() +
                                        "\",\"api_key\":\"k1\",\"initial_sync_at\":\"2026-01-01T00:00:00Z\"}\n"));
  policy::Policy automatic;
  automatic.FrontendEnabled = true;
  automatic.UploadMode = "auto";
  ASSERT_TRUE(policy::Save(data_home_, automatic));
  const std::string workspace = home_ + "/proj";
  const std::string rollout = home_ + "/.codex/sessions/rollout-2026-01-01T00-00-00-thr-w.jsonl";
  auto turn = [](std::string prompt) {
    sync::fixture::Turn t;
    t.time = "2026-01-01T00:00:05Z";
    t.prompt = std::move(prompt);
    t.reply = "done: " + t.prompt;
    return t;
  };
  ASSERT_TRUE(base::MkdirAll(base::Dir(rollout)));
  ASSERT_TRUE(base::WriteFileAtomic(rollout,
                                    sync::fixture::CodexRollout("thr-w", workspace, "", {turn("before the console")})));
  startConsole();

  // The watcher's first look only catches up, and when it happens is its own affair: a turn is
  // appended now and then until one is reported.
  std::vector<std::string> appended;
  auto reported = [&] {
    for (const base::json::Value& e : server_.UploadedEvents()) {
      if (e.GetString("session_id") && *e.GetString("session_id") == "thr-w") return true;
    }
    return false;
  };
  int polls = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (reported()) return true;
    if (polls++ % 100 == 0) {
      appended.push_back("turn " + std::to_string(appended.size() + 1));
      const std::string lines = sync::fixture::CodexRollout("thr-w", workspace, "", {turn(appended.back())});
      auto file = base::OpenFile(rollout, O_WRONLY | O_APPEND);
      if (!file || !base::WriteAll(file->get(), lines.substr(lines.find('\n') + 1), rollout)) return false;
    }
    return false;
  })) << "no turn of the rollout reached the server";
  for (const base::json::Value& e : server_.UploadedEvents()) {
    if (!e.GetString("session_id") || *e.GetString("session_id") != "thr-w") continue;
    EXPECT_EQ(*e.GetString("agent_type"), "codex");
    ASSERT_NE(e.GetString("prompt"), nullptr);
    EXPECT_THAT(appended, ::testing::Contains(*e.GetString("prompt")));
    EXPECT_NE(*e.GetString("prompt"), "before the console");
  }
}

TEST_F(ConsoleProcessTest, AnUnknownOptionIsRefused) {
  base::ProcessResult r = tavoro({"gui", "--no-such-option"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("flag provided but not defined: --no-such-option"));
  EXPECT_FALSE(base::Exists(data_home_ + "/gui.json"));
}

}  // namespace
}  // namespace tavoro
