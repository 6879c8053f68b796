// The sign-in routes, served in memory against the fake remote server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace remote_testing = tavoro::testing;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs a console against a fake remote server, with a clock the tests move by hand and a browser
// that just records the addresses it is asked to open. The tests post to the routes, then check
// the reply, the settings file and the event stream.
class AuthRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    ServerOptions options = noPersist();
    // Sign-ins also complete on the flow's own thread and read the time there, hence the atomic
    // clock.
    options.Now = [this] { return clock_.load(); };
    options.OpenBrowser = [this](const std::string& url) -> base::Status {
      // The browser callback runs on the flow's thread while the test thread reads the list.
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return {};
    };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    // Subscribed before the first request, so that events of fast flows are not missed.
    stream_ = server_->Events().Subscribe(false);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  testing::Reply post(std::string path, std::string body = "") {
    return serve(*server_, "POST", std::move(path), std::move(body));
  }
  // Reads the file without the environment's overrides, so the tests see what was really saved.
  config::Config settings() const { return config::LoadFileFrom(home_).config; }
  // Writes a full old account straight to the file. Each field has a value, so a test can tell
  // which ones a route cleared and which it kept.
  void configure(std::string server, std::string key) {
    config::Config c;
    c.ServerURL = std::move(server);
    c.APIKey = std::move(key);
    c.Org = "old-org";
    c.InitialSyncAt = "2026-01-01T00:00:00Z";
    c.Employee.ID = "E1";
    ASSERT_TRUE(config::Save(home_, c));
  }
  // Waits for the next event of that name on the stream, up to the fixture's generous limit.
  std::optional<base::json::Value> nextEvent(std::string_view name) {
    // Events with other names are consumed and dropped, so a test that needs several must ask for
    // them in the order they are sent. The limit is in real time, independent of clock_.
    std::shared_ptr<const sseMessage> message;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      if (stream_->Pop(std::chrono::milliseconds(100), message) != sseClient::Next::kMessage) continue;
      if (message->Event == name) return base::json::Parse(message->Data).value();
    }
    return std::nullopt;
  }

  // Lets the running browser flow fail at its next poll and waits for its report, so no flow outlives
  // the test.
  void endRunningFlow() {
    // A pending flow would go on polling, and its detached thread holds a reference to the server,
    // so a test that leaves one running has to end it here.
    remote_testing::FakeSignIn expired;
    expired.outcome = "expired";
    remote_.SetSignIn(expired);
    auto done = nextEvent("auth_login_done");
    ASSERT_TRUE(done.has_value());
    EXPECT_FALSE(done->Get("success")->AsBool());
  }

  remote_testing::FakeServer remote_;
  // Stands still until a test moves it, so the 60-second window can be crossed without waiting.
  std::atomic<base::Time> clock_{base::FromUnix(1767225600)};
  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// The values carry blanks and a trailing slash to check that they are trimmed. The org inside
// employee must not replace the one outside.
TEST_F(AuthRoutesTest, ConnectionSettingsAnswerConnectedAndNeverShowTheKey) {
  testing::Reply reply = post("/api/local/auth/config",
                              R"({"server_url":")" + remote_.URL() + R"(/","api_key":" k-secret-1 ","org":" acme ",
                                   "employee":{"id":" E7 ","name":"","org":"ignored"}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(reply.body, Not(HasSubstr("k-secret-1")));
  EXPECT_TRUE(reply.json.Get("connected")->AsBool());
  EXPECT_TRUE(reply.json.Get("server_reachable")->AsBool());
  EXPECT_EQ(*reply.json.GetString("server_version"), "0.3.0");
  EXPECT_EQ(*reply.json.GetString("health_error"), "");
  // A change requires a non-empty old address, so this also shows that the settings named some
  // other server before the request.
  EXPECT_TRUE(reply.json.Get("server_changed")->AsBool());
  EXPECT_EQ(*reply.json.Get("config")->GetString("server_url"), remote_.URL());
  // The member must be absent, not just empty.
  EXPECT_EQ(reply.json.Get("config")->Get("api_key"), nullptr);
  EXPECT_EQ(settings().APIKey, "k-secret-1");
  EXPECT_EQ(settings().Org, "acme");
  EXPECT_EQ(settings().Employee.ID, "E7");
  // The key is sent without the blanks it was entered with.
  EXPECT_EQ(remote_.RequestsTo("/api/auth/me").back().Header("Authorization"), "Bearer k-secret-1");
}

TEST_F(AuthRoutesTest, AnotherServerWithoutAKeyNeedsANewSignIn) {
  configure(remote_.URL(), "k1");
  // Names under .invalid are reserved and do not resolve, so the server is unreachable, yet the
  // settings are saved and the answer is 200.
  testing::Reply moved = post("/api/local/auth/config", R"({"server_url":"https://other.invalid"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_TRUE(moved.json.Get("server_changed")->AsBool());
  EXPECT_FALSE(moved.json.Get("connected")->AsBool());
  EXPECT_FALSE(moved.json.Get("server_reachable")->AsBool());
  const config::Config after = settings();
  EXPECT_EQ(after.ServerURL, "https://other.invalid");
  EXPECT_EQ(after.APIKey, "");
  EXPECT_EQ(after.Org, "");
  EXPECT_EQ(after.Employee.ID, "");
  EXPECT_EQ(after.InitialSyncAt, "");

  // The move above wiped the account, so it is written again before trying the same move with a
  // key.
  configure(remote_.URL(), "k1");
  ASSERT_EQ(post("/api/local/auth/config", R"({"server_url":"https://other.invalid","api_key":"k2"})").status, 200);
  EXPECT_EQ(settings().APIKey, "k2");
  EXPECT_EQ(settings().Org, "old-org") << "a key for the new server keeps the rest";

  // reset_default takes precedence over an address sent with it.
  ASSERT_EQ(post("/api/local/auth/config", R"({"reset_default":true,"server_url":"https://ignored.test"})").status,
            200);
  EXPECT_EQ(settings().ServerURL, config::DefaultServerURL());

  EXPECT_EQ(*post("/api/local/auth/config", R"({"server_url":"  "})").json.GetString("error"),
            "Please enter a remote server URL.");
  EXPECT_THAT(*post("/api/local/auth/config", R"({"server_url":"ftp://x"})").json.GetString("error"),
              HasSubstr("Invalid server URL"));
}

TEST_F(AuthRoutesTest, BrowserSignInOneAtATime) {
  remote_testing::FakeSignIn slow;
  // So many pending answers that the flow stays open until the test replaces the script.
  slow.pending_polls = 1 << 30;
  remote_.SetSignIn(slow);
  testing::Reply started = post("/api/local/auth/login/start", R"({"server_url":")" + remote_.URL() + R"("})");
  ASSERT_EQ(started.status, 202) << started.body;
  EXPECT_EQ(started.body, "{\"started\":true,\"server_url\":\"" + remote_.URL() + "\"}\n");
  // Without a body the current server is meant, which the first start has just saved; the refusal
  // therefore comes from the busy slot.
  testing::Reply second = post("/api/local/auth/login/start");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(*second.json.GetString("error"),
            "A sign-in flow is already in progress. Please complete authorization in your browser.");

  remote_.SetSignIn(remote_testing::FakeSignIn{});  // the user approves in the browser
  auto done = nextEvent("auth_login_done");
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->Get("success")->AsBool());
  EXPECT_EQ(*done->GetString("org"), remote_testing::FakeServer::kOrg);
  EXPECT_EQ(*done->GetString("enterprise_name"), remote_testing::FakeServer::kEnterpriseName);
  // Null is how an empty list of connected agents is sent.
  EXPECT_TRUE(done->Get("connected_agents")->IsNull());
  EXPECT_EQ(settings().APIKey, remote_testing::FakeServer::kAPIKey);
  EXPECT_TRUE(policy::LoadFrom(home_).policy.OnboardingCompleted);
  {
    std::lock_guard lock(mu_);
    // Exactly one page was opened, so the refused second start did not reach the browser.
    EXPECT_THAT(opened_, ElementsAre(HasSubstr("/cli/authorize?request_id=")));
  }
  // Makes the next flow end by itself, so it does not stay behind after the test.
  remote_testing::FakeSignIn expired;
  expired.outcome = "expired";
  remote_.SetSignIn(expired);
  // The event is sent before the slot is released, so the first attempts may still get a 409.
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return post("/api/local/auth/login/start").status == 202; }))
      << "a finished flow lets a new one start";
  EXPECT_TRUE(nextEvent("auth_login_done").has_value());
}

TEST_F(AuthRoutesTest, AFailedSignInIsReportedAndANewOneMayStart) {
  remote_testing::FakeSignIn expired;
  expired.outcome = "expired";
  remote_.SetSignIn(expired);
  ASSERT_EQ(post("/api/local/auth/login/start", R"({"server_url":")" + remote_.URL() + R"("})").status, 202);
  auto done = nextEvent("auth_login_done");
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->Get("success")->AsBool());
  EXPECT_THAT(*done->GetString("error"), HasSubstr("expired"));
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return post("/api/local/auth/login/start").status == 202; }));
  // Waits for the second flow to report as well, so that it does not run on into the end of the
  // test.
  EXPECT_TRUE(nextEvent("auth_login_done").has_value());
}

TEST_F(AuthRoutesTest, LoginStartForANewServerClearsTheOldAccountEvenWhenBusy) {
  configure(remote_.URL(), "k1");
  remote_testing::FakeSignIn slow;
  slow.pending_polls = 1 << 30;
  remote_.SetSignIn(slow);
  // The trailing slash must not make this look like another server, which would clear the account.
  ASSERT_EQ(post("/api/local/auth/login/start", R"({"server_url":")" + remote_.URL() + R"(/"})").status, 202);
  EXPECT_EQ(settings().APIKey, "k1") << "the same server changes nothing";
  // Refused because of the running flow, but the switch of server was saved before the slot was
  // asked for.
  EXPECT_EQ(post("/api/local/auth/login/start", R"({"server_url":"https://other.invalid"})").status, 409);
  EXPECT_EQ(settings().ServerURL, "https://other.invalid");
  EXPECT_EQ(settings().APIKey, "");
  endRunningFlow();
}

TEST_F(AuthRoutesTest, SavingAnotherServerCancelsTheRunningSignIn) {
  configure(remote_.URL(), "");
  remote_testing::FakeSignIn slow;
  slow.pending_polls = 1 << 30;
  remote_.SetSignIn(slow);
  // No address is given, so the flow goes to the configured server.
  ASSERT_EQ(post("/api/local/auth/login/start").status, 202);
  // A loopback address on which no server is expected, so requests to it fail quickly.
  const std::string other = "http://127.0.0.1:1";
  testing::Reply saved = post("/api/local/auth/config", R"({"server_url":")" + other + R"("})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(saved.json.Get("server_changed")->AsBool());

  // The approval arrives after the cancellation; if the old flow still saved it, the old server
  // and its key would come back.
  remote_.SetSignIn(remote_testing::FakeSignIn{});  // the old server's sign-in is approved now
  // The old flow is gone: a new one starts at once (and fails against the unreachable server).
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return post("/api/local/auth/login/start").status == 202; }));
  // This event must come from the new flow, because a cancelled one reports nothing.
  auto done = nextEvent("auth_login_done");
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(done->Get("success")->AsBool()) << base::json::Write(*done);
  EXPECT_EQ(settings().ServerURL, other);
  EXPECT_EQ(settings().APIKey, "");
  // Looks through the remaining events too, in case the old flow announced its approval late.
  for (const sseMessage& m : drain(stream_)) {
    if (m.Event == "auth_login_done") {
      EXPECT_THAT(m.Data, Not(HasSubstr("\"success\":true")));
    }
  }
}

TEST_F(AuthRoutesTest, CodeRedemptionEndsARunningBrowserFlowQuietly) {
  remote_testing::FakeSignIn slow;
  slow.pending_polls = 1 << 30;
  remote_.SetSignIn(slow);
  configure(remote_.URL(), "");
  ASSERT_EQ(post("/api/local/auth/login/start").status, 202);
  remote_.AddExchangeCode("code-1");

  // The blank exchange_code falls through to code, which is trimmed to "code-1".
  testing::Reply redeemed = post("/api/local/auth/exchange", R"({"exchange_code":" ","code":" code-1 "})");
  ASSERT_EQ(redeemed.status, 200) << redeemed.body;
  EXPECT_TRUE(redeemed.json.Get("connected")->AsBool());
  EXPECT_EQ(*redeemed.json.GetString("enterprise_name"), remote_testing::FakeServer::kEnterpriseName);
  EXPECT_TRUE(redeemed.json.Get("connected_agents")->IsNull());
  EXPECT_EQ(settings().APIKey, remote_testing::FakeServer::kAPIKey);
  // The browser flow was reset: a new one may start at once, and no failure was announced.
  EXPECT_EQ(post("/api/local/auth/login/start").status, 202);
  std::vector<std::string> seen;
  for (const sseMessage& m : drain(stream_)) {
    if (m.Event == "auth_login_done") seen.push_back(m.Data);
  }
  // The single event is the redemption's success; a second one would mean that the cancelled flow
  // had reported.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], HasSubstr("\"success\":true"));

  // The same code again within a minute: this console just signed in with it.
  testing::Reply twice = post("/api/local/auth/exchange", R"({"code":"code-1"})");
  // The clock has not moved, so the age of the sign-in is zero and the used code is answered as
  // success.
  EXPECT_EQ(twice.status, 200) << twice.body;
  EXPECT_TRUE(twice.json.Get("already_authenticated")->AsBool());
  // One second past the limit, which includes 60 itself.
  clock_ = clock_.load() + std::chrono::seconds(61);
  testing::Reply late = post("/api/local/auth/exchange", R"({"code":"code-1"})");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(*late.json.GetString("error"), "authorization code was already used");

  EXPECT_EQ(*post("/api/local/auth/exchange", "{}").json.GetString("error"),
            "Please enter the web authorization code.");
  // An unknown code is a plain 400; 409 is kept for a code that was already used.
  EXPECT_EQ(post("/api/local/auth/exchange", R"({"code":"unknown"})").status, 400);
  // The later exchanges did not complete a sign-in and so cancelled nothing, which leaves the flow
  // started above still running.
  endRunningFlow();
}

TEST_F(AuthRoutesTest, DeepLinks) {
  configure(remote_.URL(), "");
  // Blanks around the link and a scheme in capitals are accepted.
  testing::Reply open = post("/api/local/deeplink", R"({"url":" TAVORO://open?tab=settings "})");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body, "{\"ok\":true,\"action\":\"open\",\"tab\":\"settings\"}\n");
  auto window = nextEvent("open_window");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(*window->GetString("tab"), "settings");

  // The first link carries a code but has the wrong scheme, which is checked before the query is
  // looked at.
  for (const char* bad : {"https://x.test/?exchange_code=c1", "not a url at all\x7f", ""}) {
    base::json::Object body;
    body.Set("url", bad);
    EXPECT_EQ(post("/api/local/deeplink", base::json::Write(base::json::Value(body))).body,
              "{\"error\":\"invalid tavoro deep link\"}\n")
        << bad;
  }
  // A callback without a code is treated as a sign-in with a missing code, not as a request to
  // open the window.
  EXPECT_EQ(*post("/api/local/deeplink", R"({"url":"tavoro://auth/callback"})").json.GetString("error"),
            "Please enter the web authorization code.");

  remote_.AddExchangeCode("code-2");
  // The link names no server, so the code goes to the configured one.
  testing::Reply signed_in = post("/api/local/deeplink", R"({"url":"tavoro://auth/callback?exchange_code=code-2"})");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(*signed_in.json.GetString("action"), "auth");
  EXPECT_EQ(settings().ServerURL, remote_.URL());
}

TEST_F(AuthRoutesTest, ALinkNamingAnotherServerDoesNotSwitchServers) {
  configure(remote_.URL(), "k1");
  // A complete second server, so that a code sent there would show up among its requests.
  remote_testing::FakeServer elsewhere;
  ASSERT_TRUE(elsewhere.Start());
  elsewhere.AddExchangeCode("evil-code");
  base::json::Object body;
  // The host is neither auth nor open; the code alone makes this a sign-in link.
  body.Set("url", "tavoro://x?exchange_code=evil-code&server_url=" + elsewhere.URL());
  testing::Reply refused = post("/api/local/deeplink", base::json::Write(base::json::Value(body)));
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(*refused.json.GetString("error"), HasSubstr(elsewhere.URL()));
  EXPECT_TRUE(elsewhere.RequestsTo("/api/auth/cli/exchange").empty()) << "the code is not even sent";
  EXPECT_EQ(settings().ServerURL, remote_.URL());
  EXPECT_EQ(settings().APIKey, "k1");

  // The configured server named explicitly is fine.
  remote_.AddExchangeCode("good-code");
  // The trailing slash disappears before the comparison, so this is still the configured server.
  body.Set("url", "tavoro://x?exchange_code=good-code&server_url=" + remote_.URL() + "/");
  EXPECT_EQ(post("/api/local/deeplink", base::json::Write(base::json::Value(body))).status, 200);
  // The fixture stops just its own remote server, so this one is stopped here.
  elsewhere.Stop();
}

TEST_F(AuthRoutesTest, SavesChangeTheFileAloneNeverTheEnvironmentsOverrides) {
  configure(remote_.URL(), "k1");
  // Set after the file was written, with values that differ from it in each field, so any that
  // leaked into a save would be recognisable.
  setenv("CORVANE_SERVER_URL", "https://env.invalid", 1);
  setenv("CORVANE_API_KEY", "k-env", 1);
  setenv("CORVANE_ORG", "org-env", 1);
  setenv("CORVANE_EMPLOYEE_ID", "E-env", 1);

  // Just the name is sent; the rest must come out of the file unchanged.
  ASSERT_EQ(post("/api/local/auth/config", R"({"employee":{"name":"Ann"}})").status, 200);
  config::Config after = settings();
  EXPECT_EQ(after.ServerURL, remote_.URL());
  EXPECT_EQ(after.APIKey, "k1");
  EXPECT_EQ(after.Org, "old-org");
  EXPECT_EQ(after.Employee.ID, "E1");
  EXPECT_EQ(after.Employee.Name, "Ann");

  // Sign-out must keep the file's server, not the one in the environment.
  ASSERT_EQ(post("/api/local/auth/logout").status, 200);
  after = settings();
  EXPECT_EQ(after.ServerURL, remote_.URL());
  EXPECT_EQ(after.APIKey, "");
  EXPECT_EQ(after.Org, "");
  EXPECT_EQ(after.Employee.ID, "");
}

TEST_F(AuthRoutesTest, SignOutKeepsTheServer) {
  // Stored with a trailing slash to show that sign-out both answers and saves the trimmed address.
  configure(remote_.URL() + "/", "k1");
  testing::Reply out = post("/api/local/auth/logout");
  ASSERT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\"ok\":true,\"connected\":false,\"server_url\":\"" + remote_.URL() + "\"}\n");
  const config::Config after = settings();
  EXPECT_EQ(after.ServerURL, remote_.URL());
  EXPECT_EQ(after.APIKey, "");
  EXPECT_EQ(after.Org, "");
  EXPECT_EQ(after.InitialSyncAt, "");
  EXPECT_TRUE(remote_.RequestsTo("/api/auth/me").empty()) << "the server is not contacted";
  EXPECT_THAT(names(drain(stream_)), Contains("state_changed"));
}

}  // namespace
}  // namespace tavoro::gui
