// The status and language routes, served in memory, with the fake remote server answering the
// credentials check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace remote_testing = tavoro::testing;

using ::testing::ElementsAre;

class StatusRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    ServerOptions options = noPersist();
    options.Now = [this] { return clock_.load(); };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  void signIn(std::string key = "k1") {
    config::Config settings;
    settings.ServerURL = remote_.URL();
    settings.APIKey = std::move(key);
    ASSERT_TRUE(config::Save(home_, settings));
  }
  size_t identityRequests() const { return remote_.RequestsTo("/api/auth/me").size(); }
  testing::Reply get(std::string target) { return serve(*server_, "GET", std::move(target)); }

  remote_testing::FakeServer remote_;
  std::atomic<base::Time> clock_{base::FromUnix(1767225600)};
  std::shared_ptr<Server> server_;
};

TEST_F(StatusRoutesTest, EveryMemberEvenWithUnreadableFiles) {
  ASSERT_TRUE(base::MkdirAll(home_));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/policy.json", "{not json"));
  testing::Reply status = get("/api/local/status");
  ASSERT_EQ(status.status, 200) << status.body;
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.json.AsObject().members) keys.push_back(key);
  EXPECT_THAT(
      keys, ElementsAre("connected", "version", "arch", "server_url", "default_server_url", "server_url_env_override",
                        "org", "employee", "queue_count", "pending_count", "policy", "hook_targets", "autostart", "os",
                        "language", "resolved_language", "auth_me", "auth_error", "initial_sync"));
  EXPECT_EQ(status.json.Get("connected")->AsBool(), false);
  EXPECT_EQ(*status.json.GetString("server_url"), config::DefaultServerURL());
  EXPECT_EQ(*status.json.Get("policy")->GetString("upload_mode"), "auto") << "the defaults";
  EXPECT_EQ(status.json.Get("hook_targets")->AsArray().size(), 5u);
  EXPECT_TRUE(status.json.Get("auth_me")->IsNull());
  EXPECT_EQ(base::json::Write(*status.json.Get("initial_sync")), R"({"running":false,"completed":false})");
  // The damaged file is the policy route's 500, and is left where it is.
  EXPECT_EQ(get("/api/local/policy").status, 500);
  EXPECT_EQ(base::ReadFile(home_ + "/policy.json").value(), "{not json");
}

TEST_F(StatusRoutesTest, TheCredentialsCheckIsCachedUnlessRefreshed) {
  signIn();
  testing::Reply first = get("/api/local/status");
  EXPECT_TRUE(first.json.Get("connected")->AsBool());
  EXPECT_EQ(*first.json.Get("auth_me")->Get("user")->GetString("username"), "dana");
  EXPECT_EQ(identityRequests(), 1u);

  for (const char* query : {"", "?refresh=0", "?refresh=yes", "?refresh=01"}) {
    EXPECT_TRUE(get(std::string("/api/local/status") + query).json.Get("connected")->AsBool());
  }
  EXPECT_EQ(identityRequests(), 1u) << "served from the cache";
  get("/api/local/status?refresh=TRUE");
  get("/api/local/status?refresh=1");
  EXPECT_EQ(identityRequests(), 3u);

  clock_ = clock_.load() + std::chrono::seconds(31);
  get("/api/local/status");
  EXPECT_EQ(identityRequests(), 4u) << "30 seconds later the server is asked again";
  signIn("k2");
  get("/api/local/status");
  EXPECT_EQ(identityRequests(), 5u) << "another key is another answer";
}

TEST_F(StatusRoutesTest, RejectedKeysAndIngestionKeys) {
  remote_.SetReply(
      "GET", "/api/auth/me",
      remote_testing::JSONReply(200, base::json::Parse(R"({"authenticated":false,"login_required":true})").value()));
  signIn("k1");
  testing::Reply rejected = get("/api/local/status?refresh=1");
  EXPECT_FALSE(rejected.json.Get("connected")->AsBool());
  EXPECT_EQ(*rejected.json.GetString("auth_error"), "invalid or unauthorized API key");
  EXPECT_FALSE(rejected.json.Get("auth_me")->IsNull());

  // An ingestion key cannot ask who it is; the server's health stands in.
  signIn(std::string(kIngestionKeyPrefix) + "upload-only");
  testing::Reply ingest = get("/api/local/status?refresh=1");
  EXPECT_TRUE(ingest.json.Get("connected")->AsBool());
  EXPECT_EQ(*ingest.json.GetString("auth_error"), "");
  remote_.SetReply("GET", "/api/health",
                   remote_testing::JSONReply(200, base::json::Parse(R"({"status":"starting"})").value()));
  EXPECT_EQ(*get("/api/local/status?refresh=1").json.GetString("auth_error"), "server health check not ready");
}

TEST_F(StatusRoutesTest, LanguageIsStoredInTheFileAlone) {
  setenv("CORVANE_API_KEY", "from-env", 1);
  const struct {
    std::string_view sent;
    int status;
    std::string_view stored;
  } cases[] = {
      {"Auto", 200, ""}, {"en_US.UTF-8", 200, "en"}, {"zh-TW", 200, "zh-CN"}, {"", 200, ""}, {"fr", 400, ""},
      {"C", 400, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(config::Save(home_, config::Config{}));
    base::json::Object body;
    body.Set("language", c.sent);
    testing::Reply reply = serve(*server_, "PUT", "/api/local/language", base::json::Write(base::json::Value(body)));
    ASSERT_EQ(reply.status, c.status) << c.sent << ": " << reply.body;
    if (c.status != 200) {
      EXPECT_EQ(*reply.json.GetString("error"), "unsupported language setting; expected auto, zh-CN, or en");
      continue;
    }
    EXPECT_EQ(*reply.json.GetString("language"), c.stored);
    EXPECT_EQ(config::LoadFileFrom(home_).config.Language, c.stored);
    EXPECT_EQ(config::LoadFileFrom(home_).config.APIKey, "") << "overrides are never written";
    i18n::SetPreference("en");
  }
  serve(*server_, "POST", "/api/local/language", R"({"language":"zh-CN"})");
  testing::Reply refused = serve(*server_, "POST", "/api/local/language", R"({"language":"fr"})");
  EXPECT_EQ(*refused.json.GetString("error"), "不支持的语言设置，请选择 auto、zh-CN 或 en");
  testing::Reply now = get("/api/local/language");
  EXPECT_EQ(now.body, "{\"language\":\"zh-CN\",\"resolved_language\":\"zh-CN\"}\n");
  EXPECT_EQ(serve(*server_, "DELETE", "/api/local/language").status, 405);
  EXPECT_EQ(serve(*server_, "PUT", "/api/local/language", "{").body, "{\"error\":\"invalid JSON body\"}\n");
}

}  // namespace
}  // namespace tavoro::gui
