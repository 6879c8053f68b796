#include "internal/gui/server.h"

#include <sys/stat.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/http_client.h"
#include "internal/base/http_server.h"
#include "internal/base/http_testing.h"
#include "internal/base/process.h"
#include "internal/gui/console_testing.h"
#include "internal/gui/discovery_file.h"
#include "internal/config/gui_config.h"

namespace tavoro::gui {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

base::Context threeSeconds() { return base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(3)); }

int pingStatus(const std::string& url, std::string_view token) {
  base::HttpRequest request;
  request.url = url + "/api/local/ping";
  request.headers = {{"X-Local-Token", std::string(token)}};
  request.timeout = std::chrono::seconds(10);
  auto reply = base::DoHTTP(request);
  return reply ? reply->status : 0;
}

class ServerTest : public testing::ConsoleTest {
 protected:
  std::string guiJSON() const { return home_ + "/gui.json"; }
};

TEST_F(ServerTest, AddressesBeforeAndAfterStart) {
  auto server = makeServer(noPersist());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->URL(), "");
  EXPECT_EQ(server->AppURL("sessions"), "");
  EXPECT_EQ(server->ConsentURL("claude-code:s1"), "");

  ASSERT_TRUE(server->Start(base::Context::Background()));
  const std::string base_url = "http://127.0.0.1:" + std::to_string(server->Port());
  EXPECT_EQ(server->URL(), base_url);
  const std::string page = base_url + "/?token=" + std::string(testing::kTestToken);
  EXPECT_EQ(server->AppURL(""), page);
  EXPECT_EQ(server->AppURL(" #sessions "), page + "#sessions");
  EXPECT_EQ(server->AppURL("sessions"), page + "#sessions");
  EXPECT_EQ(server->ConsentURL("claude-code:s 1"), page + "&view=consent&session_key=claude-code%3As+1");

  // Skip-persist: served, but not discoverable.
  EXPECT_EQ(pingStatus(base_url, testing::kTestToken), 200);
  EXPECT_FALSE(base::Exists(guiJSON()));
}

TEST_F(ServerTest, DiscoveryFileInUTCWithMode0600) {
  const std::string saved_tz = base::Getenv("TZ");
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  ServerOptions options;
  options.Version = " 9.9.9 ";
  options.Now = [] { return base::FromUnix(1767322800); };
  auto server = startServer(options);
  if (saved_tz.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", saved_tz.c_str(), 1);
  }
  tzset();
  ASSERT_NE(server, nullptr);

  auto info = base::Stat(guiJSON());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->mode, 0600u);
  const std::string port = std::to_string(server->Port());
  EXPECT_EQ(*base::ReadFile(guiJSON()), "{\n  \"pid\": " + std::to_string(getpid()) + ",\n  \"port\": " + port +
                                            ",\n  \"url\": \"http://127.0.0.1:" + port + "\",\n  \"token\": \"" +
                                            std::string(testing::kTestToken) +
                                            "\",\n  \"version\": \"9.9.9\",\n  \"started_at\": \"2026-01-02T03:00:00Z\"\n}\n");
}

TEST_F(ServerTest, TheNewestConsoleKeepsTheFile) {
  auto first = startServer();
  ServerOptions second_options;
  second_options.Token = std::string(64, 'b');
  auto second = startServer(second_options);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(config::LoadGUIConfig(home_)->Token, std::string(64, 'b'));

  ASSERT_TRUE(first->Shutdown(threeSeconds()));
  ASSERT_TRUE(config::LoadGUIConfig(home_).has_value()) << "the older console removed the newer one's file";
  EXPECT_EQ(config::LoadGUIConfig(home_)->Port, second->Port());
  ASSERT_TRUE(second->Shutdown(threeSeconds()));
  EXPECT_FALSE(base::Exists(guiJSON()));
  // A second shutdown finds nothing left to do.
  EXPECT_TRUE(second->Shutdown(threeSeconds()));
}

TEST_F(ServerTest, ShutdownWithAnExpiredDeadlineStillCleansUp) {
  auto server = startServer();
  ASSERT_NE(server, nullptr);
  base::testing::RawClient stream(server->Port());
  ASSERT_TRUE(stream.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " +
                          std::string(testing::kTestToken) + "\r\n\r\n"));
  ASSERT_TRUE(stream.ReadUntil(": connected"));

  auto expired = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(0));
  (void)server->Shutdown(expired);
  EXPECT_FALSE(base::Exists(guiJSON()));
  EXPECT_TRUE(stream.ReadToEnd());
  EXPECT_EQ(server->Events().ClientCount(), 0u);
}

TEST_F(ServerTest, EveryReplyForbidsFramingAndForeignCode) {
  auto server = startServer();
  ASSERT_NE(server, nullptr);
  const std::string base_url = server->URL();
  const std::string token(testing::kTestToken);
  const struct {
    std::string name, path;
    base::HeaderList headers;
    int status;
  } cases[] = {
      {"the page", "/", {}, 200},
      {"a script", "/app.js", {}, 200},
      {"an API reply", "/api/local/ping", {{"X-Local-Token", token}}, 200},
      {"no token", "/api/local/ping", {}, 401},
      {"foreign origin", "/api/local/ping", {{"X-Local-Token", token}, {"Origin", "http://evil.example"}}, 403},
      {"unknown file", "/nothing.js", {}, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::HttpRequest request;
    request.url = base_url + c.path;
    request.headers = c.headers;
    request.timeout = std::chrono::seconds(10);
    auto reply = base::DoHTTP(request);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, c.status);
    const std::string* csp = reply->Header("Content-Security-Policy");
    ASSERT_NE(csp, nullptr);
    EXPECT_THAT(*csp, HasSubstr("default-src 'self'"));
    EXPECT_THAT(*csp, HasSubstr("frame-ancestors 'none'"));
    EXPECT_THAT(*csp, ::testing::Not(HasSubstr("unsafe")));
    ASSERT_NE(reply->Header("X-Frame-Options"), nullptr);
    EXPECT_EQ(*reply->Header("X-Frame-Options"), "DENY");
    ASSERT_NE(reply->Header("X-Content-Type-Options"), nullptr);
    EXPECT_EQ(*reply->Header("X-Content-Type-Options"), "nosniff");
  }
  ASSERT_TRUE(server->Shutdown(threeSeconds()));
}

TEST_F(ServerTest, AFixedPortInUseFailsStartAndWritesNothing) {
  base::HttpServer squatter;
  auto port = squatter.Start({}, [](const base::HttpServerRequest&, base::ResponseWriter&) {});
  ASSERT_TRUE(port.has_value());
  ServerOptions options;
  options.Addr = "127.0.0.1:" + std::to_string(*port);
  auto server = makeServer(options);
  ASSERT_NE(server, nullptr);
  auto started = server->Start(base::Context::Background());
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error().message(), HasSubstr("address already in use"));
  EXPECT_FALSE(base::Exists(guiJSON()));
  EXPECT_EQ(server->URL(), "");
}

TEST_F(ServerTest, TheEndOfTheStartContextShutsTheServerDown) {
  auto server = makeServer();
  ASSERT_NE(server, nullptr);
  const base::Context ctx = base::Context::WithCancel(base::Context::Background());
  ASSERT_TRUE(server->Start(ctx));
  const std::string url = server->URL();
  ASSERT_EQ(pingStatus(url, testing::kTestToken), 200);
  EXPECT_EQ(server->lifecycleContext().Done(), false);

  ctx.Cancel();
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return !base::Exists(guiJSON()); }));
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return pingStatus(url, testing::kTestToken) == 0; }));
  EXPECT_TRUE(server->lifecycleContext().Done());
}

// A connection without the token that sends headers and only part of a body gets its 401 at once,
// so such connections cannot pile up while a ping with the token waits.
TEST_F(ServerTest, ATokenlessRequestIsRefusedBeforeItsBody) {
  auto server = startServer(noPersist());
  ASSERT_NE(server, nullptr);
  const std::string host = "127.0.0.1:" + std::to_string(server->Port());
  base::testing::RawClient tokenless(server->Port());
  ASSERT_TRUE(tokenless.Send("POST /api/local/policy HTTP/1.1\r\nHost: " + host +
                             "\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{\"upload"));
  ASSERT_TRUE(tokenless.ReadToEnd()) << "the console waited for the body";
  EXPECT_TRUE(tokenless.received().starts_with("HTTP/1.1 401 ")) << tokenless.received();
  EXPECT_NE(tokenless.received().find("unauthorized: missing or invalid local token"), std::string::npos);
  EXPECT_EQ(pingStatus(server->URL(), testing::kTestToken), 200);
}

TEST_F(ServerTest, ShutdownEndsTheCodexWatcher) {
  // The clock is handed to the watcher; once its thread ended, nothing holds the marker but the test.
  auto marker = std::make_shared<int>(0);
  std::weak_ptr<int> watch_marker = marker;
  ServerOptions options;
  options.HomeDir = home_;
  options.UserHome = user_home_;
  options.Token = std::string(testing::kTestToken);
  options.Now = [marker] { return base::FromUnix(1767322800); };
  marker.reset();
  auto server = NewServer(std::move(options));
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE((*server)->Start(base::Context::Background()));
  ASSERT_TRUE((*server)->Shutdown(threeSeconds()));
  server->reset();
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return watch_marker.expired(); }))
      << "the watcher's thread outlived the console";
}

TEST(DiscoveryTest, TokensAreFreshHexAndRemovalChecksThem) {
  const std::string a = generateLocalToken();
  EXPECT_THAT(a, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(a, generateLocalToken());

  char pattern[] = "/tmp/discovery_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = std::string(pattern) + "/nested/home";
  ASSERT_TRUE(SaveGUIConfig(dir, 1, 2, "http://127.0.0.1:2", "tok", "", base::FromUnix(1)));
  auto folder = base::Stat(dir);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->mode, 0700u);
  EXPECT_EQ(*base::ReadFile(dir + "/gui.json"),
            "{\n  \"pid\": 1,\n  \"port\": 2,\n  \"url\": \"http://127.0.0.1:2\",\n  \"token\": \"tok\",\n"
            "  \"started_at\": \"1970-01-01T00:00:01Z\"\n}\n");
  RemoveGUIConfig(dir, "other");
  EXPECT_TRUE(base::Exists(dir + "/gui.json"));
  RemoveGUIConfig(dir, "tok");
  EXPECT_FALSE(base::Exists(dir + "/gui.json"));
  ASSERT_TRUE(SaveGUIConfig(dir, 1, 2, "u", "tok", "", base::FromUnix(1)));
  RemoveGUIConfig(dir, "");
  EXPECT_FALSE(base::Exists(dir + "/gui.json"));
  (void)base::RemoveAll(pattern);
}

}  // namespace
}  // namespace tavoro::gui
