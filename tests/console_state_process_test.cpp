// The console's status, policy, sign-in, sync and first-run work as a real `tavoro gui --headless`
// process with a temporary data home and HOME, the fake remote server and agent transcripts on disk,
// reached over 127.0.0.1 like the page and the app shell reach it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_testing.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/base/url.h"
#include "internal/policy/policy.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
namespace fixture = sync::fixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::WaitUntil;

// The event stream as the app shell reads it.
class StreamReader {
 public:
  // Returns once the greeting has arrived, so the subscription is already open when the
  // constructor ends. Tests therefore build the reader before the request whose event they wait
  // for; an event sent earlier is not looked for anywhere else.
  StreamReader(int port, const std::string& token) : client_(port) {
    EXPECT_TRUE(client_.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nX-Local-Token: " + token + "\r\n\r\n"));
    EXPECT_TRUE(client_.ReadUntil(": connected\n\n"));
  }
  bool WaitFor(std::string_view needle) { return client_.ReadUntil(needle); }
  // The data of the first frame of `event` received so far.
  std::optional<json::Value> Data(std::string_view event) const {
    // The line feed after the name makes the match exact: asking for "initial_sync" does not find
    // a frame of "initial_sync_done". The data line has to follow the event line directly.
    const std::string head = "event: " + std::string(event) + "\ndata: ";
    const std::string& text = client_.received();
    const size_t at = text.find(head);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + head.size();
    // If the data line has not ended yet, find gives npos and substr takes all that is left; a
    // JSON object cut off in the middle does not parse, so the caller gets nullopt rather than
    // half a value.
    auto parsed = json::Parse(text.substr(from, text.find('\n', from) - from));
    return parsed ? std::optional<json::Value>(*parsed) : std::nullopt;
  }
  const std::string& Text() const { return client_.received(); }

 private:
  base::testing::RawClient client_;
};

// Fixture with one fake remote server and at most one console per test. A test first writes the
// policy, config and sessions it needs, then calls startConsole, which fills url_, token_, port_
// and pid_; api and StreamReader depend on these, so they come after it.
class ConsoleStateProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    // The data home has to exist before the console does, because writePolicy and writeConfig put
    // files there ahead of startConsole.
    ASSERT_TRUE(base::MkdirAll(data_home_));
    ASSERT_TRUE(remote_.Start());
    start_ = base::Now();
  }
  void TearDown() override {
    // A console that has already ended is not asked to quit. The reply is dropped, since the
    // test's verdict is already settled by now.
    if (console_ && !console_->Done()) (void)api("POST", "/api/local/quit");
    // The console goes before the fake server, so that it does not outlive the server it talks to.
    console_.reset();
    remote_.Stop();
    ProcessTest::TearDown();
  }

  // Launches the console without a window and waits until it is usable. The process id is taken
  // from gui.json, not from the launch, and handed to the BackgroundProcess afterwards.
  void startConsole() {
    base::ProcessOptions o =
        tavoroOptions({"gui", "--headless"}, testing::CleanEnvironment(home_, bin_, data_home_, "en"));
    o.timeout = std::chrono::seconds(300);
    console_ = std::make_unique<testing::BackgroundProcess>(std::move(o));
    // Discovery is read again on each try, and ping runs only once a url and token are there. The
    // file alone does not count: the console must also answer with status 200 to the token from
    // it.
    ASSERT_TRUE(WaitUntil([&] { return readDiscovery() && ping(); })) << "no console came up";
    console_->SetPID(static_cast<pid_t>(pid_));
  }
  // False means "not yet" to the polling caller: no file, text that is not a JSON object, or no
  // url or token. The members are assigned only after these checks, so a failed read leaves their
  // former values in place.
  bool readDiscovery() {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return false;
    auto value = json::Parse(*text);
    if (!value || !value->IsObject() || !value->GetString("url") || !value->GetString("token")) return false;
    url_ = *value->GetString("url");
    token_ = *value->GetString("token");
    port_ = static_cast<int>(value->Get("port")->Int64().value_or(0));
    pid_ = value->Get("pid")->Int64().value_or(0);
    return true;
  }
  bool ping() { return api("GET", "/api/local/ping").status == 200; }

  // Sends one request with the token from gui.json. When no reply comes at all it returns a
  // default response instead of failing the test, which lets ping be polled while the console is
  // still starting.
  base::HttpResponse api(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpRequest r;
    r.method = method;
    r.url = url_ + path;
    r.headers = {{"X-Local-Token", token_}, {"Content-Type", "application/json"}};
    r.body = body;
    // A redirect would show up as its own status instead of being followed to another address.
    r.follow_redirects = false;
    // Generous because some routes answer late: sync/run reports how many events were uploaded, so
    // its reply has to wait for the upload.
    r.timeout = std::chrono::seconds(120);
    auto reply = base::DoHTTP(r);
    return reply ? *reply : base::HttpResponse{};
  }
  // Checks only that the body is JSON, not the status, so an error reply with a JSON body passes
  // through here. A body that does not parse records a failure and yields an empty value.
  json::Value apiJSON(const std::string& method, const std::string& path, const std::string& body = "") {
    base::HttpResponse reply = api(method, path, body);
    auto parsed = json::Parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << path << ": " << reply.status << " " << reply.body;
    return parsed ? *parsed : json::Value();
  }

  // An empty key or synced_at leaves the field out instead of storing an empty string. No api_key
  // means signed out; a key without initial_sync_at makes the console run its first sync at start.
  void writeConfig(const std::string& server, const std::string& key, const std::string& synced_at) {
    json::Object c;
    c.Set("server_url", server);
    if (!key.empty()) c.Set("api_key", key);
    if (!synced_at.empty()) c.Set("initial_sync_at", synced_at);
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", json::Write(json::Value(c))));
  }
  // Reads the file anew on each call, so it shows what the console saved last. The result is a
  // temporary: a pointer taken from it may be used only within the same expression.
  json::Value configFile() const { return json::Parse(base::ReadFile(data_home_ + "/config.json").value()).value(); }
  // A policy the console keeps as it is at start: management on, the first-run connect done.
  void writePolicy(std::function<void(policy::Policy&)> change = {}) {
    policy::Policy p;
    p.FrontendEnabled = true;
    p.OnboardingCompleted = true;
    p.InitialConnectDone = true;
    // Runs after the defaults so that a test can override them. The default argument is an empty
    // function, and calling that would throw.
    if (change) change(p);
    ASSERT_TRUE(policy::Save(data_home_, p));
  }
  // A Claude Code session of `turns` turns, the first `hours_ago` hours before the test started.
  void writeSession(std::string_view id, int turns, int hours_ago = 3) {
    std::vector<fixture::Turn> list;
    for (int i = 0; i < turns; ++i) {
      fixture::Turn t;
      // Turns lie one second apart, in order: with hours_ago 3, turn 2 is at start_ minus 3 h plus
      // 2 s. The age of the first turn decides whether the session falls into the first sync's
      // range of days.
      t.time = base::FormatRFC3339UTC(start_ - std::chrono::hours(hours_ago) + std::chrono::seconds(i));
      t.prompt = "task " + std::to_string(i);
      t.reply = "done " + std::to_string(i);
      list.push_back(t);
    }
    // The folder name is the working folder "/w/app" with its slashes as dashes, and has to agree
    // with the path given to the transcript below.
    const std::string path = fixture::ClaudePath(home_, "-w-app", id);
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, fixture::ClaudeTranscript(id, "/w/app", list)));
  }

  // Whether the console process waits for the lock on `path` (a blocked request in /proc/locks).
  bool consoleWaitsForLock(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    auto locks = base::ReadFile("/proc/locks");
    if (!locks) return false;
    // A line of /proc/locks looks like "1: -> FLOCK ADVISORY WRITE 4321 08:01:777 0 EOF": process
    // id, then device and inode joined by colons. The leading colon here and the space added in
    // the search keep inode 77 from matching 777.
    const std::string inode = ":" + std::to_string(st.st_ino);
    // The spaces on both sides keep process 432 from matching 4321.
    const std::string pid = " " + std::to_string(pid_) + " ";
    std::istringstream lines(*locks);
    for (std::string line; std::getline(lines, line);) {
      // The arrow marks a request that is blocked. The holder's line has none, so the test process
      // holding the lock is not mistaken for a waiter.
      if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos &&
          line.find(inode + " ") != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  testing::FakeServer remote_;
  // Fixed once in SetUp, so all sessions a test writes are dated from the same moment.
  base::Time start_;
  // Null until startConsole, which is why TearDown checks it.
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::string url_, token_;
  int port_ = 0;
  // The console's own process id from gui.json; consoleWaitsForLock looks for it among the lock
  // requests.
  int64_t pid_ = 0;
};

TEST_F(ConsoleStateProcessTest, StatusAndPartialPolicyUpdates) {
  writePolicy();
  startConsole();
  json::Value status = apiJSON("GET", "/api/local/status");
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.AsObject().members) keys.push_back(key);
  // ElementsAre compares the order too, so a key that is added, removed or moved in the status
  // reply fails here.
  EXPECT_THAT(
      keys, ElementsAre("connected", "version", "arch", "server_url", "default_server_url", "server_url_env_override",
                        "org", "employee", "queue_count", "pending_count", "policy", "hook_targets", "autostart", "os",
                        "language", "resolved_language", "auth_me", "auth_error", "initial_sync"));
  EXPECT_FALSE(status.Get("connected")->AsBool());
  EXPECT_EQ(*status.GetString("resolved_language"), "en");
  EXPECT_EQ(status.Get("hook_targets")->AsArray().size(), 5u);

  // Differs from the accepted "ask" further down only in case: the mode is matched exactly, not
  // folded to lower case.
  base::HttpResponse refused = api("PUT", "/api/local/policy", R"({"upload_mode":"ASK"})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"invalid upload_mode\"}\n");

  // A decision recorded by another process after the page read the policy.
  ASSERT_EQ(api("GET", "/api/local/policy").status, 200);
  // Written by the test process straight to the data home, behind the running console's back. The
  // PUT below names only upload_mode, so a console that saved a copy of the policy it had read
  // earlier would lose this denial.
  ASSERT_TRUE(policy::Update(data_home_, [](policy::Policy& p) -> base::Status {
    p.SessionDecisions["codex:s9"].SessionKey = "codex:s9";
    p.SessionDecisions["codex:s9"].Decision = "deny";
    return {};
  }));
  json::Value changed = apiJSON("PUT", "/api/local/policy", R"({"upload_mode":"ask"})");
  EXPECT_TRUE(changed.Get("ok")->AsBool());
  const policy::Policy stored = policy::LoadFrom(data_home_).policy;
  EXPECT_EQ(stored.UploadMode, "ask");
  ASSERT_EQ(stored.SessionDecisions.count("codex:s9"), 1u);
  EXPECT_EQ(stored.SessionDecisions.at("codex:s9").Decision, "deny");
}

TEST_F(ConsoleStateProcessTest, ConnectionSettingsAndBrowserSignIn) {
  writePolicy();
  startConsole();
  StreamReader stream(port_, token_);
  const std::string key = "tvk_typed_by_hand_0123456789";
  base::HttpResponse configured =
      api("POST", "/api/local/auth/config", R"({"server_url":")" + remote_.URL() + R"(","api_key":")" + key + R"("})");
  ASSERT_EQ(configured.status, 200) << configured.body;
  // The reply describes the saved config, but the key itself must not come back in it.
  EXPECT_THAT(configured.body, Not(HasSubstr(key)));
  json::Value reply = json::Parse(configured.body).value();
  EXPECT_TRUE(reply.Get("connected")->AsBool());
  EXPECT_TRUE(reply.Get("server_reachable")->AsBool());
  EXPECT_EQ(*reply.Get("config")->GetString("server_url"), remote_.URL());
  // The last request to this route carries the key just typed, which shows that the console tried
  // the new settings on the server.
  EXPECT_EQ(remote_.RequestsTo("/api/auth/me").back().Header("Authorization"), "Bearer " + key);

  testing::FakeSignIn waiting;
  // About a thousand million polls, so the flow stays open for as long as the test needs and the
  // second start reliably meets one in progress.
  waiting.pending_polls = 1 << 30;  // the user has not approved yet
  remote_.SetSignIn(waiting);
  base::HttpResponse started = api("POST", "/api/local/auth/login/start");
  EXPECT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(started.body, "{\"started\":true,\"server_url\":\"" + remote_.URL() + "\"}\n");
  base::HttpResponse again = api("POST", "/api/local/auth/login/start");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body,
            "{\"error\":\"A sign-in flow is already in progress. Please complete authorization in your browser.\"}\n");

  remote_.SetSignIn(testing::FakeSignIn{});  // approved in the browser
  ASSERT_TRUE(stream.WaitFor("event: auth_login_done\n")) << stream.Text();
  ASSERT_TRUE(stream.WaitFor("\n\n"));
  std::optional<json::Value> done = stream.Data("auth_login_done");
  ASSERT_TRUE(done.has_value()) << stream.Text();
  EXPECT_TRUE(done->Get("success")->AsBool());
  EXPECT_EQ(*done->GetString("server_url"), remote_.URL());
  EXPECT_EQ(*done->GetString("enterprise_name"), testing::FakeServer::kEnterpriseName);
  // The key from the browser sign-in has replaced the one typed by hand above.
  EXPECT_EQ(*configFile().GetString("api_key"), testing::FakeServer::kAPIKey);
}

TEST_F(ConsoleStateProcessTest, ASignInApprovedAfterAnotherServerWasSavedLeavesTheNewServer) {
  writePolicy();
  writeConfig(remote_.URL(), "", "");
  testing::FakeServer other;
  ASSERT_TRUE(other.Start());
  testing::FakeSignIn expired;
  // The two servers end differently on purpose: the old one will approve, this one reports expiry.
  // The success flag of the event then tells which flow it came from.
  expired.outcome = "expired";
  other.SetSignIn(expired);
  startConsole();
  StreamReader stream(port_, token_);

  testing::FakeSignIn waiting;
  waiting.pending_polls = 1 << 30;
  remote_.SetSignIn(waiting);
  ASSERT_EQ(api("POST", "/api/local/auth/login/start").status, 202);
  // Saved while the old sign-in is still pending. The approval follows only after this reply; the
  // other way round, the old flow could have finished before the change of server.
  base::HttpResponse saved = api("POST", "/api/local/auth/config", R"({"server_url":")" + other.URL() + R"("})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  remote_.SetSignIn(testing::FakeSignIn{});  // the old server's sign-in is approved in the browser now

  // The old sign-in was cancelled: a new one starts at once, against the saved server.
  EXPECT_TRUE(WaitUntil([&] { return api("POST", "/api/local/auth/login/start").status == 202; }));
  ASSERT_TRUE(stream.WaitFor("event: auth_login_done\n")) << stream.Text();
  ASSERT_TRUE(stream.WaitFor("\n\n"));
  // Data returns the first such frame, so a success reported by the old flow before this one would
  // be seen here.
  std::optional<json::Value> done = stream.Data("auth_login_done");
  ASSERT_TRUE(done.has_value()) << stream.Text();
  EXPECT_FALSE(done->Get("success")->AsBool()) << "only the new server's expired sign-in reports";
  EXPECT_EQ(*configFile().GetString("server_url"), other.URL());
  // A null pointer means the field is absent: the old server's key was not stored beside the new
  // server's address.
  EXPECT_EQ(configFile().GetString("api_key"), nullptr);
  other.Stop();
}

TEST_F(ConsoleStateProcessTest, DeepLinks) {
  writePolicy();
  writeConfig(remote_.URL(), "k1", "2026-01-01T00:00:00Z");
  startConsole();
  // The scheme is in capitals because URL schemes are compared without regard to case.
  base::HttpResponse open = api("POST", "/api/local/deeplink", R"({"url":"TAVORO://open?tab=settings"})");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, "{\"ok\":true,\"action\":\"open\",\"tab\":\"settings\"}\n");

  // A link from some web page that names its own server and brings a code for it.
  testing::FakeServer other;
  ASSERT_TRUE(other.Start());
  // The other server would accept this code, so the refusal can only be the console's decision.
  other.AddExchangeCode("their-code");
  json::Object link;
  link.Set("url", "tavoro://auth/callback?exchange_code=their-code&server_url=" + base::QueryEscape(other.URL()));
  base::HttpResponse refused = api("POST", "/api/local/deeplink", json::Write(json::Value(link)));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(*configFile().GetString("server_url"), remote_.URL());
  EXPECT_EQ(*configFile().GetString("api_key"), "k1");
  // Refusing is not enough: the code must not even have been sent to the server named in the link.
  EXPECT_TRUE(other.RequestsTo("/api/auth/cli/exchange").empty());
  other.Stop();
}

TEST_F(ConsoleStateProcessTest, SyncRunUploadsAndReportsAPartialUpload) {
  writePolicy();
  writeConfig(remote_.URL(), "k1", "2026-01-01T00:00:00Z");  // the first sync already ran
  writeSession("small", 2);
  writeSession("large", 60);
  startConsole();

  json::Value small = apiJSON("POST", "/api/local/sync/run", R"({"session_keys":["claude-code:small"]})");
  EXPECT_TRUE(small.Get("ok")->AsBool()) << json::Write(small);
  EXPECT_EQ(small.Get("enqueued_events")->Int64(), 2);
  EXPECT_EQ(small.Get("flushed_events")->Int64(), 2);
  EXPECT_EQ(small.Get("remaining_queue")->Int64(), 0);
  EXPECT_EQ(remote_.UploadedEvents().size(), 2u);

  // The second batch of the next upload fails.
  remote_.SetNthReply("POST", "/api/v1/events/batch", 2,
                      testing::JSONReply(500, json::Parse(R"({"error":"storage full"})").value()));
  // The 60 events go out in batches of 50. The first batch is accepted and the second, with the
  // other 10, gets the 500: hence 50 flushed and 10 remaining.
  base::HttpResponse partial = api("POST", "/api/local/sync/run", R"({"session_keys":["claude-code:large"]})");
  // A partial upload is still a completed request; the failure is told by ok and flush_error in
  // the body.
  ASSERT_EQ(partial.status, 200) << partial.body;
  json::Value body = json::Parse(partial.body).value();
  EXPECT_FALSE(body.Get("ok")->AsBool());
  EXPECT_EQ(body.Get("enqueued_events")->Int64(), 60);
  EXPECT_EQ(body.Get("flushed_events")->Int64(), 50);
  EXPECT_EQ(body.Get("remaining_queue")->Int64(), 10);
  EXPECT_THAT(*body.GetString("flush_error"), HasSubstr("storage full"));
  EXPECT_EQ(apiJSON("GET", "/api/local/status").Get("queue_count")->Int64(), 10) << "the rest waits, nothing lost";
}

TEST_F(ConsoleStateProcessTest, AFreshSignedInDataHomeSyncsItsLastThirtyDaysOnce) {
  writeConfig(remote_.URL(), "k1", "");
  writeSession("recent", 1, 30);
  // 24 * 40 is 960 hours, or 40 days, outside the 30-day range; the session above is only 30 hours
  // old.
  writeSession("old", 1, 24 * 40);
  startConsole();
  json::Value sync;
  ASSERT_TRUE(WaitUntil([&] {
    // Copied out of the temporary reply into a variable outside the lambda, so the last state seen
    // can be printed if the wait fails.
    sync = *apiJSON("GET", "/api/local/status").Get("initial_sync");
    return sync.Get("completed")->AsBool();
  })) << json::Write(sync);
  EXPECT_EQ(sync.Get("days")->Int64(), 30);
  EXPECT_EQ(sync.Get("sessions_synced")->Int64(), 1);
  EXPECT_EQ(sync.Get("events_uploaded")->Int64(), 1);
  // Both sessions have "task 0" as their prompt, so it is the count of one, not the prompt below,
  // that shows the old session was left out.
  ASSERT_EQ(remote_.UploadedEvents().size(), 1u);
  EXPECT_EQ(*remote_.UploadedEvents()[0].GetString("prompt"), "task 0");
  // Kept in a variable because mark points into it.
  const json::Value settings = configFile();
  const std::string* mark = settings.GetString("initial_sync_at");
  ASSERT_NE(mark, nullptr);
  EXPECT_TRUE(base::ParseRFC3339(*mark).has_value()) << *mark;
  // This test wrote no policy of its own, so the flag was set by the console.
  EXPECT_TRUE(policy::LoadFrom(data_home_).policy.InitialConnectDone);
}

TEST_F(ConsoleStateProcessTest, SignInStartsTheFirstSyncAndAPolicyChangeMadeMeanwhileSurvives) {
  writePolicy();
  writeSession("recent", 3, 30);
  startConsole();
  StreamReader stream(port_, token_);
  remote_.AddExchangeCode("web-code");

  // Hold the policy lock: the first sync will have read the policy and wait to record its decision.
  auto lock = base::FileLock::BlockingLock(data_home_ + "/policy.lock");
  // Without the lock in the test's hands the sync could finish before the change below, and the
  // test would prove nothing.
  ASSERT_TRUE(lock.has_value());
  base::HttpResponse signed_in =
      api("POST", "/api/local/auth/exchange", R"({"exchange_code":"web-code","server_url":")" + remote_.URL() + "\"}");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  ASSERT_TRUE(stream.WaitFor("event: initial_sync_started\ndata: {\"days\":30}\n\n")) << stream.Text();
  // The started event alone says too little about how far the sync has come. Only a blocked
  // request for the lock shows that it has reached the point of writing the policy.
  ASSERT_TRUE(WaitUntil([&] { return consoleWaitsForLock(data_home_ + "/policy.lock"); }))
      << "the first sync never asked for the policy lock";

  // The user changes the policy while the sync runs (written as the lock's holder).
  policy::Policy changed = policy::LoadFrom(data_home_).policy;
  changed.UploadMode = "ask";
  changed.CustomRedactTerms = {"kept-term"};
  changed.SessionDecisions["codex:other"].SessionKey = "codex:other";
  changed.SessionDecisions["codex:other"].Decision = "deny";
  // Replaces the file while the sync is still blocked. Once it gets the lock it has to read the
  // policy again; saving what it read before would wipe out the three changes made here.
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/policy.json", json::Write(policy::PolicyToJSON(changed))));
  // Has to follow the write, since it lets the waiting sync go on.
  lock->Unlock();

  ASSERT_TRUE(stream.WaitFor("event: initial_sync_done\n")) << stream.Text();
  ASSERT_TRUE(stream.WaitFor("\n\n"));
  std::optional<json::Value> done = stream.Data("initial_sync_done");
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Get("completed")->AsBool()) << json::Write(*done);
  EXPECT_EQ(done->Get("events_queued")->Int64(), 3);
  EXPECT_EQ(done->Get("events_uploaded")->Int64(), 3);
  EXPECT_NE(configFile().GetString("initial_sync_at"), nullptr);

  const policy::Policy after = policy::LoadFrom(data_home_).policy;
  EXPECT_EQ(after.UploadMode, "ask");
  EXPECT_THAT(after.CustomRedactTerms, ElementsAre("kept-term"));
  ASSERT_EQ(after.SessionDecisions.count("codex:other"), 1u);
  EXPECT_EQ(after.SessionDecisions.at("codex:other").Decision, "deny");
  // The count is asserted before at() is used, which would throw for a missing key.
  ASSERT_EQ(after.SessionDecisions.count("claude-code:recent"), 1u) << "and the sync's own decision";
  EXPECT_EQ(after.SessionDecisions.at("claude-code:recent").Decision, "allow");
}

TEST_F(ConsoleStateProcessTest, UpdateRoutesOfTheRunningConsole) {
  // A server but no key: the update routes have to work without a sign-in.
  writeConfig(remote_.URL(), "", "");
  writePolicy();
  // The package carries no digest: the console can offer it but must not install it (and never
  // touches its own program file here).
  remote_.SetManifest(json::Parse(R"({"version":"9.1.0","binaries":{"linux-amd64":{"filename":"tavoro-linux-amd64","size":12}}})").value());
  remote_.SetReply("GET", "/api/release-notes",
                   testing::FakeReply{200, R"({"releases":[{"version":"v9.1.0","summary":"Relay notes"}]})", {}});
  startConsole();

  json::Value check = apiJSON("GET", "/api/local/update/check");
  EXPECT_EQ(*check.Get("check")->GetString("platform"), "linux-amd64");
  EXPECT_TRUE(check.Get("check")->Get("has_update")->AsBool());
  // The notes are published for "v9.1.0" and the manifest says "9.1.0"; the console has to match
  // them despite the prefix.
  EXPECT_EQ(*check.Get("release_notes")->GetString("summary"), "Relay notes");
  EXPECT_EQ(*check.Get("progress")->GetString("status"), "idle");

  EXPECT_EQ(api("POST", "/api/local/update/open-download", R"({"url":"file:///x"})").status, 400);
  // Applying is a change, so only POST may start it; a plain GET is turned away.
  EXPECT_EQ(api("GET", "/api/local/update/apply").status, 405);

  // The reply says only that the work has begun. Its outcome is read from the progress in the
  // check route.
  json::Value started = apiJSON("POST", "/api/local/update/apply", "{}");
  EXPECT_TRUE(started.Get("started")->AsBool());
  ASSERT_TRUE(WaitUntil([&] {
    json::Value now = apiJSON("GET", "/api/local/update/check");
    // Both conditions are needed: "not in progress" was also true while the status was still idle,
    // before anything was started.
    return !now.Get("in_progress")->AsBool() && *now.Get("progress")->GetString("status") == "error";
  }));
  json::Value after = apiJSON("GET", "/api/local/update/check");
  EXPECT_EQ(*after.Get("progress")->GetString("error"),
            "server publishes no sha256 for the linux-amd64 installer; nothing was installed");
  // The missing digest stops the update before the download, not after it.
  EXPECT_TRUE(remote_.RequestsTo("/downloads/tavoro-linux-amd64").empty());
  EXPECT_FALSE(console_->Done());  // a failed update does not end the console
}

}  // namespace
}  // namespace tavoro
