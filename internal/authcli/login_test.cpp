#include "internal/authcli/login.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "internal/base/json.h"
#include "internal/base/text_io.h"
#include "internal/i18n/i18n.h"
#include "tests/support/fake_server.h"

namespace tavoro::authcli {
namespace {

namespace json = base::json;
using testing::FakeReply;
using testing::FakeServer;
using testing::FakeSignIn;

json::Value parse(std::string_view text) { return json::Parse(text).value(); }

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start().has_value()); }

  LoginOptions options() {
    LoginOptions o;
    o.ServerURL = server_.URL() + "/";
    o.BaseConfig.ServerURL = "https://old.example";
    o.BaseConfig.APIKey = "old-key";
    o.BaseConfig.Org = "old-org";
    o.BaseConfig.InitialSyncAt = "2026-01-01T00:00:00Z";
    o.BaseConfig.Language = "en";
    o.BaseConfig.Employee = {"old-id", "Old Name", "old@example.test", "Old Dept", ""};
    o.OpenBrowser = [this](const std::string& url) {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return base::Status{};
    };
    o.Output = &out_;
    o.PollInterval = std::chrono::milliseconds(2);
    o.Timeout = std::chrono::seconds(10);  // a safety net; every flow here ends long before
    return o;
  }

  std::vector<std::string> opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  base::Context ctx_ = base::Context::Background();
  FakeServer server_;
  base::StringOutput out_;
  std::mutex mu_;
  std::vector<std::string> opened_;
  i18n::LangRestore lang_ = i18n::WithLang("en");
};

TEST_F(LoginTest, ApprovedSignInMergesTheSettings) {
  FakeSignIn flow;
  flow.pending_polls = 2;
  server_.SetSignIn(flow);
  auto result = Login(ctx_, options());
  ASSERT_TRUE(result) << result.error().message();

  const config::Config& merged = result->MergedConfig;
  EXPECT_EQ(merged.ServerURL, server_.URL());
  EXPECT_EQ(merged.APIKey, FakeServer::kAPIKey);
  EXPECT_EQ(merged.Org, "acme");
  EXPECT_EQ(merged.Employee, (model::Employee{"E100", "Dana", "dana@acme.test", "R&D", "acme"}));
  EXPECT_EQ(merged.InitialSyncAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(merged.Language, "en");
  EXPECT_EQ(result->EnterpriseName, "Acme Corp");
  EXPECT_EQ(result->UserCode, "WXYZ-1234");

  const std::string authorize = server_.URL() + "/cli/authorize?request_id=req_fake_1";
  EXPECT_EQ(out_.str(),
            "Opening browser for Tavoro login...\n"
            "  Authorize URL : " +
                authorize +
                "\n"
                "  Confirm Code  : WXYZ-1234\n"
                "Waiting for browser confirmation...\n");
  EXPECT_EQ(opened(), std::vector<std::string>{authorize});

  // Three polls (two pending, one approved), each one the same body; no request carries a key.
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, "/api/auth/cli/start");
  EXPECT_EQ(requests[0].body, "{}");
  for (const auto& request : requests) {
    EXPECT_FALSE(request.HasHeader("Authorization")) << request.path;
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
  }
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/api/auth/cli/poll");
    EXPECT_EQ(requests[i].body, R"({"poll_secret":"poll_secret_fake_1","request_id":"req_fake_1"})");
  }
}

TEST_F(LoginTest, ChineseProgressLinesAndNoBrowser) {
  auto chinese = i18n::WithLang("zh-CN");
  LoginOptions o = options();
  o.NoBrowser = true;
  ASSERT_TRUE(Login(ctx_, o));
  EXPECT_TRUE(opened().empty());
  EXPECT_EQ(out_.str(),
            "正在打开浏览器进行 Tavoro 登录...\n"
            "  授权地址: " +
                server_.URL() +
                "/cli/authorize?request_id=req_fake_1\n"
                "  确认码  : WXYZ-1234\n"
                "已禁用自动打开浏览器，请手动打开上方授权地址。\n"
                "等待浏览器确认中...\n");
}

// A hostile server must not reach the terminal with escape sequences.
TEST_F(LoginTest, ControlCharactersFromTheServerNeverReachTheTerminal) {
  FakeSignIn flow;
  flow.user_code = "WXYZ\x1b]0;pwned\x07-1234\x1b[2J";
  flow.authorize_url = "https://auth.example/\xc2\x9b" "31mgo\r\n\x7f\x9b";
  flow.outcome = "denied";
  flow.outcome_error = "no\x1b[8m way\xc2\x85";
  server_.SetSignIn(flow);
  auto result = Login(ctx_, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no[8m way");
  EXPECT_NE(out_.str().find("  Confirm Code  : WXYZ]0;pwned-1234[2J\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("  Authorize URL : https://auth.example/31mgo\xef\xbf\xbd\n"), std::string::npos)
      << out_.str();
  for (char c : out_.str()) {
    EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7f) << static_cast<int>(c);
  }
  EXPECT_EQ(out_.str().find("\xc2\x9b"), std::string::npos);
}

TEST_F(LoginTest, OnlyWebAddressesReachTheBrowserOpener) {
  for (std::string address : {"file:///etc/passwd", "-a Calculator", "javascript:alert(1)", "open -a Calculator",
                              "http:/no-host", "//example.test/path"}) {
    FakeSignIn flow;
    flow.authorize_url = address;
    server_.SetSignIn(flow);
    out_.clear();
    auto result = Login(ctx_, options());
    ASSERT_TRUE(result) << address << ": " << result.error().message();
    EXPECT_TRUE(opened().empty()) << address;
    EXPECT_NE(out_.str().find("  Authorize URL : " + address + "\n"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("Could not open browser automatically (not an http or https address). Please open the "
                              "URL above manually.\n"),
              std::string::npos)
        << out_.str();
  }
}

TEST_F(LoginTest, AFailingOpenerIsReportedAndTheSignInGoesOn) {
  LoginOptions o = options();
  o.OpenBrowser = [](const std::string&) -> base::Status { return base::Fail(base::Error("no display")); };
  auto result = Login(ctx_, o);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_NE(out_.str().find("Could not open browser automatically (no display). Please open the URL above manually.\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(LoginTest, FinalStatusesEndTheWait) {
  struct Case {
    std::string outcome;
    std::string error;
    std::string want;
  };
  const Case cases[] = {
      {"expired", "", "login request expired; please run 'tavoro login' again"},
      {"consumed", "", "login request was already consumed"},
      {"denied", "the user declined", "the user declined"},
      {"denied", "", "unexpected login status: denied"},
      {"", "", "unexpected login status: "},
      {"Pending", "", "unexpected login status: Pending"},  // status words are compared exactly
  };
  for (const Case& c : cases) {
    FakeSignIn flow;
    flow.pending_polls = 1;
    flow.outcome = c.outcome;
    flow.outcome_error = c.error;
    server_.SetSignIn(flow);
    auto result = Login(ctx_, options());
    ASSERT_FALSE(result) << c.outcome;
    EXPECT_EQ(result.error().message(), c.want);
  }
}

TEST_F(LoginTest, PollAnsweredUnauthorizedEndsTheSignIn) {
  server_.SetReply("POST", "/api/auth/cli/poll",
                   FakeReply{401, R"({"status":"approved","config":{"api_key":"x"}})", {}});
  auto result = Login(ctx_, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "unauthorized poll secret");
}

TEST_F(LoginTest, LostOrGarbledPollsAreAskedAgain) {
  server_.SetNthReply("POST", "/api/auth/cli/poll", 1, FakeReply{500, "<html>oops</html>", {}});
  server_.SetNthReply("POST", "/api/auth/cli/poll", 2, FakeReply{200, "", {}});
  server_.SetNthReply("POST", "/api/auth/cli/poll", 3, FakeReply{200, R"({"status":7})", {}});
  auto result = Login(ctx_, options());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(server_.RequestsTo("/api/auth/cli/poll").size(), 4u);
}

TEST_F(LoginTest, AFlowThatNeverEndsTimesOut) {
  FakeSignIn flow;
  flow.pending_polls = 1 << 30;
  server_.SetSignIn(flow);
  LoginOptions o = options();
  o.Timeout = std::chrono::milliseconds(30);
  auto result = Login(ctx_, o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "login timed out waiting for browser approval");

  auto chinese = i18n::WithLang("zh-CN");
  auto again = Login(ctx_, o);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "等待浏览器授权确认超时");
}

TEST_F(LoginTest, TheServersLifetimeAndPeriodApplyWhenNoneIsGiven) {
  FakeSignIn flow;
  flow.pending_polls = 1 << 30;
  flow.expires_in = 1;
  flow.poll_interval_ms = 50;
  server_.SetSignIn(flow);
  LoginOptions o = options();
  o.Timeout = std::chrono::nanoseconds(0);
  o.PollInterval = std::chrono::nanoseconds(0);
  // Ignoring the server's lifetime would wait for 600 seconds: the context ends that sooner.
  auto result = Login(base::Context::WithTimeout(ctx_, std::chrono::seconds(20)), o);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "login timed out waiting for browser approval");
  // About twenty polls fit into the second; the 1.5-second default would have made none.
  EXPECT_GE(server_.RequestsTo("/api/auth/cli/poll").size(), 2u);
}

TEST_F(LoginTest, CancellingTheContextEndsTheWait) {
  FakeSignIn flow;
  flow.pending_polls = 1 << 30;
  server_.SetSignIn(flow);
  const base::Context cancellable = base::Context::WithCancel(ctx_);
  std::jthread canceller([&] {
    // Cancel once the wait has begun (and in any case within ten seconds).
    for (int i = 0; i < 10000 && server_.RequestsTo("/api/auth/cli/poll").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cancellable.Cancel();
  });
  auto result = Login(cancellable, options());
  ASSERT_FALSE(result);
  EXPECT_TRUE(base::Is(result.error(), base::ErrCanceled()));
}

TEST_F(LoginTest, StartFailures) {
  struct Case {
    FakeReply reply;
    std::string want;
  };
  const Case cases[] = {
      {FakeReply{500, "  maintenance\n", {}}, "start login failed (500): maintenance"},
      // An error page over the reply cap is still the server's error, cut at the cap.
      {FakeReply{500, std::string(2 << 20, 'm'), {{"Content-Type", "text/plain"}}},
       "start login failed (500): " + std::string(1 << 20, 'm')},
      {FakeReply{201, R"({"request_id":"r"})", {}}, R"(start login failed (201): {"request_id":"r"})"},
      {FakeReply{200, "not json", {}},
       "decode login start response: invalid character 'o' in literal null (expecting 'u')"},
      {FakeReply{200, R"({"request_id":"r","poll_secret":"p"})", {}}, "server returned incomplete login session"},
  };
  for (const Case& c : cases) {
    server_.SetReply("POST", "/api/auth/cli/start", c.reply);
    auto result = Login(ctx_, options());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.want);
  }
  EXPECT_TRUE(out_.str().empty());
  EXPECT_TRUE(server_.RequestsTo("/api/auth/cli/poll").empty());
}

TEST_F(LoginTest, UnreachableServer) {
  const std::string address = server_.URL();
  server_.Stop();
  auto result = Login(ctx_, options());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("contact server " + address + ": ")) << result.error().message();
}

TEST_F(LoginTest, MergeKeepsWhatTheServerLeavesBlank) {
  struct Case {
    std::string config;
    std::string server;
    std::string org;
    model::Employee employee;
  };
  const std::string sign_in_address = server_.URL();
  const Case cases[] = {
      // No server address: the one the sign-in used. A blank org keeps the old one.
      {R"({"api_key":" k1 ","org":"  ","employee":{"email":"new@example.test"}})",
       sign_in_address,
       "old-org",
       {"old-id", "Old Name", "new@example.test", "Old Dept", "old-org"}},
      {R"({"server_url":" https://api.example/ ","api_key":"k2","org":"neo","employee":{"id":" N1 ","org":"x"}})",
       "https://api.example",
       "neo",
       {"N1", "Old Name", "old@example.test", "Old Dept", "neo"}},
  };
  for (const Case& c : cases) {
    FakeSignIn flow;
    flow.approved_config = parse(c.config);
    server_.SetSignIn(flow);
    auto result = Login(ctx_, options());
    ASSERT_TRUE(result) << c.config << ": " << result.error().message();
    EXPECT_EQ(result->MergedConfig.ServerURL, c.server);
    EXPECT_EQ(result->MergedConfig.Org, c.org);
    EXPECT_EQ(result->MergedConfig.Employee, c.employee) << c.config;
    EXPECT_EQ(result->EnterpriseName, "");
  }

  FakeSignIn keyless;
  keyless.approved_config = parse(R"({"api_key":"   ","org":"acme"})");
  server_.SetSignIn(keyless);
  auto result = Login(ctx_, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "server approved login without an api_key");
}

TEST_F(LoginTest, ExchangeRedeemsACodeOnce) {
  server_.AddExchangeCode("code-1");
  config::Config base_config;
  base_config.ServerURL = server_.URL();
  auto first = ExchangeCode(ctx_, "", " code-1 ", std::nullopt, base_config);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->MergedConfig.APIKey, FakeServer::kAPIKey);
  EXPECT_EQ(first->UserCode, "");
  auto request = server_.Requests().back();
  EXPECT_EQ(request.path, "/api/auth/cli/exchange");
  EXPECT_EQ(request.body, R"({"exchange_code":"code-1"})");
  EXPECT_FALSE(request.HasHeader("Authorization"));

  auto second = ExchangeCode(ctx_, server_.URL(), "code-1", std::nullopt, base_config);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), ErrAuthCodeConsumed()));
  EXPECT_EQ(second.error().message(), "authorization code was already used");
  auto chinese = i18n::WithLang("zh-CN");
  EXPECT_EQ(ExchangeCode(ctx_, server_.URL(), "code-1", std::nullopt, base_config).error().message(),
            "该授权码已被使用");
}

TEST_F(LoginTest, ExchangeReplies) {
  struct Case {
    FakeReply reply;
    std::string want;
    bool consumed;
  };
  const Case cases[] = {
      {FakeReply{409, "", {}}, "authorization code was already used", true},
      {FakeReply{409, R"({"error":" used at 10:02 "})", {}}, "used at 10:02", true},
      {FakeReply{200, R"({"status":"consumed"})", {}}, "authorization code was already used", true},
      {FakeReply{200, R"({"status":"pending"})", {}}, "authorization code verification failed (200)", false},
      {FakeReply{400, R"({"status":"invalid","error":"code expired"})", {}}, "code expired", false},
      {FakeReply{502, "<html>bad gateway</html>", {}}, "authorization code verification failed (502)", false},
      {FakeReply{500, R"({"status":"approved","config":{"api_key":"k"}})", {}},
       "authorization code verification failed (500)", false},
  };
  config::Config base_config;
  for (const Case& c : cases) {
    server_.SetReply("POST", "/api/auth/cli/exchange", c.reply);
    auto result = ExchangeCode(ctx_, server_.URL(), "c", std::nullopt, base_config);
    ASSERT_FALSE(result) << c.reply.body;
    EXPECT_EQ(result.error().message(), c.want);
    EXPECT_EQ(base::Is(result.error(), ErrAuthCodeConsumed()), c.consumed) << c.reply.body;
  }

  auto blank = ExchangeCode(ctx_, server_.URL(), "  ", std::nullopt, base_config);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "please enter the web authorization code");
  EXPECT_EQ(server_.RequestsTo("/api/auth/cli/exchange").size(), std::size(cases));
}

}  // namespace
}  // namespace tavoro::authcli
