/*
 * Drives the client against a fake HTTP server and checks both the results and the requests that
 * arrived. The fixture starts a server for each test; a test sets replies by method and path,
 * makes its calls, then reads the recorded requests. Replies must be set before the call that
 * needs them, and routes without one get the fake server's own answer. Failures are told apart by
 * whether the error carries an APIError detail.
 */
#include "internal/remote/client.h"

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/client_testing.h"

namespace tavoro::remote {
namespace {

using testing::FakeReply;
using testing::JSONReply;

TEST_F(RemoteTest, ServerURLLosesBlanksAndSlashesButKeepsItsPathPrefix) {
  config::Config cfg;
  // Blanks surround the slashes, so both layers have to go while "/tavoro" in the middle stays.
  cfg.ServerURL = "  " + server_.URL() + "/tavoro//  ";
  cfg.APIKey = "  key-123 \n";
  Client c = NewClient(cfg);
  EXPECT_EQ(c.ServerURL, server_.URL() + "/tavoro");
  EXPECT_EQ(c.APIKey, "key-123");
  ASSERT_TRUE(c.HTTPClient.has_value());
  EXPECT_EQ(c.HTTPClient->Timeout, std::chrono::seconds(15));

  server_.SetReply("GET", "/tavoro/api/health",
                   JSONReply(200, base::json::Parse(R"({"status":"ok","db_events":3})").value()));
  auto health = c.GetHealth(ctx_);
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->Status, "ok");
  EXPECT_EQ(health->DBEvents, 3);
  auto request = onlyRequest();
  // The prefix from the settings comes before the call's own path.
  EXPECT_EQ(request.path, "/tavoro/api/health");
  EXPECT_EQ(request.raw_query, "");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  // A GET without a body must not announce a content type.
  EXPECT_FALSE(request.HasHeader("Content-Type"));
}

TEST_F(RemoteTest, BearerKeyOnlyWhenThereIsOne) {
  // No reply is set here; the fake server's own answer to this route is enough for success.
  ASSERT_TRUE(client("").GetAuthMe(ctx_));
  ASSERT_TRUE(client("secret-key").GetAuthMe(ctx_));
  auto requests = server_.Requests();
  // Requests are recorded in order of arrival: index 0 is the call without a key, index 1 the one
  // with it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer secret-key");
}

TEST_F(RemoteTest, NoServerAddressFailsBeforeAnyRequest) {
  Client c = NewClient(config::Config{});
  auto health = c.GetHealth(ctx_);
  ASSERT_FALSE(health);
  EXPECT_TRUE(base::Is(health.error(), ErrServerURLNotConfigured()));
  EXPECT_EQ(health.error().message(), "server_url is not configured");
  // A caller that set the address by hand to blanks is treated the same.
  c.ServerURL = "  /  ";
  EXPECT_TRUE(base::Is(c.ListSessions(ctx_, {}).error(), ErrServerURLNotConfigured()));
  // Empty ids here and an upload without a body below: the missing address is reported ahead of
  // any complaint about the arguments.
  EXPECT_TRUE(base::Is(c.DownloadShareArtifact(ctx_, "", "", false).error(), ErrServerURLNotConfigured()));
  EXPECT_TRUE(base::Is(c.UploadShareArtifact(ctx_, "s", {}).error(), ErrServerURLNotConfigured()));
  // The fake server is running all the while, so an empty list shows that nothing was sent.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RemoteTest, FailedReplyCarriesTheServersOwnWords) {
  // body is what the server sends, message the expected APIError::Message, and text the whole
  // error message with status.
  struct Case {
    std::string body;
    std::string message;
    std::string text;
  };
  // The cases follow the order of the fallbacks: "error" wins over "message", an empty "error"
  // gives way to "message", and otherwise the trimmed body is used.
  const Case cases[] = {
      {R"({"error":"database is down","message":"try later"})", "database is down",
       "remote API error (500): database is down"},
      {R"({"error":"","message":"try later"})", "try later", "remote API error (500): try later"},
      {"", "", "remote API error (500)"},
      {"  <html><body>Bad Gateway</body></html>\n", "<html><body>Bad Gateway</body></html>",
       "remote API error (500): <html><body>Bad Gateway</body></html>"},
      // Members of another kind: the body is the message.
      {R"({"error":42})", R"({"error":42})", R"(remote API error (500): {"error":42})"},
      {R"({"error":"","message":""})", R"({"error":"","message":""})",
       R"(remote API error (500): {"error":"","message":""})"},
  };
  // Each round replaces the reply of the same route, so the cases do not affect one another.
  for (const Case& c : cases) {
    server_.SetReply("GET", "/api/health", FakeReply{500, c.body, {}});
    auto health = client().GetHealth(ctx_);
    ASSERT_FALSE(health) << c.body;
    const APIError* api = apiError(health.error());
    ASSERT_NE(api, nullptr) << c.body;
    EXPECT_EQ(api->StatusCode, 500);
    EXPECT_EQ(api->Message, c.message);
    EXPECT_EQ(health.error().message(), c.text);
  }
}

TEST_F(RemoteTest, FailedReplyOverTheCapKeepsItsStatusAndTheCutText) {
  // 17 << 20 is 17,825,792 bytes, 1 MiB more than the client reads.
  server_.SetReply("GET", "/api/health", FakeReply{502, std::string(17 << 20, 'x'), {{"Content-Type", "text/html"}}});
  auto health = client().GetHealth(ctx_);
  ASSERT_FALSE(health);
  // The printed message is cut to 200 characters, or a failure here would dump megabytes into the
  // log.
  ASSERT_NE(apiError(health.error()), nullptr) << health.error().message().substr(0, 200);
  EXPECT_EQ(apiError(health.error())->StatusCode, 502);
  // Exactly 16,777,216 bytes remain: the cap cuts the text but does not turn the reply into a
  // transport error.
  EXPECT_EQ(apiError(health.error())->Message.size(), size_t{16} << 20);
}

TEST_F(RemoteTest, EmptySuccessLeavesTheRecordEmptyAndBadJSONFails) {
  // 204 lies within 2xx, so its empty body decodes to a record with default values instead of
  // failing as bad JSON.
  server_.SetReply("GET", "/api/auth/me", FakeReply{204, "", {}});
  auto me = client().GetAuthMe(ctx_);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_FALSE(me->Authenticated);
  EXPECT_FALSE(me->User.has_value());

  server_.SetReply("GET", "/api/auth/me", FakeReply{200, "{not json", {}});
  auto broken = client().GetAuthMe(ctx_);
  ASSERT_FALSE(broken);
  // The server answered 200, so the failure lies in decoding and carries no status.
  EXPECT_EQ(apiError(broken.error()), nullptr);
}

TEST_F(RemoteTest, TransportFailureIsNotAnAPIError) {
  // The client still has an address, so the call gets past the address check and fails on the
  // connection.
  server_.Stop();
  auto health = client().GetHealth(ctx_);
  ASSERT_FALSE(health);
  EXPECT_EQ(apiError(health.error()), nullptr);
  // The message names the requested path, which tells a reader of the log which call failed.
  EXPECT_NE(health.error().message().find("/api/health"), std::string::npos) << health.error().message();
}

TEST_F(RemoteTest, CancelledContextEndsTheCall) {
  const base::Context cancelled = base::Context::WithCancel(ctx_);
  // Cancelled before the call begins, so the outcome does not depend on timing.
  cancelled.Cancel();
  auto health = client().GetHealth(cancelled);
  ASSERT_FALSE(health);
  EXPECT_TRUE(base::Is(health.error(), base::ErrCanceled()));
}

TEST_F(RemoteTest, RedirectToAnotherOriginDropsTheBearerKey) {
  testing::FakeServer other;
  ASSERT_TRUE(other.Start().has_value());
  // The other server is reached under another host name as well as another port.
  const std::string elsewhere = "http://localhost:" + std::to_string(other.port()) + "/api/health";
  // 307 keeps the method, so the GET is repeated at the new location.
  server_.SetReply("GET", "/api/health", FakeReply{307, "", {{"Location", elsewhere}}});
  server_.SetReply("GET", "/api/auth/me", FakeReply{307, "", {{"Location", server_.URL() + "/api/health-here"}}});
  server_.SetReply("GET", "/api/health-here", JSONReply(200, base::json::Value(base::json::Object{})));

  auto health = client("secret-key").GetHealth(ctx_);
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_EQ(health->Version, "0.3.0");  // answered by the other server
  ASSERT_EQ(other.Requests().size(), 1u);
  // The redirect was followed, yet the key stayed behind.
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  // The first hop did carry the key, so its absence above comes from the redirect and not from the
  // client's setup.
  EXPECT_EQ(server_.RequestsTo("/api/health")[0].Header("Authorization"), "Bearer secret-key");

  // Within the same origin the key goes along.
  ASSERT_TRUE(client("secret-key").GetAuthMe(ctx_));
  ASSERT_EQ(server_.RequestsTo("/api/health-here").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/api/health-here")[0].Header("Authorization"), "Bearer secret-key");
}

// A call that changes the server never becomes a GET whose success would read as its own.
TEST_F(RemoteTest, RedirectOfACallThatChangesTheServerIsItsFailure) {
  // The session exists, so the failed delete cannot be blamed on an unknown id.
  server_.AddSession(base::json::Parse(R"({"id":"s1"})").value());
  // HTTP clients commonly follow 302 and 303 with a GET. Here that GET would reach the health
  // route, whose 200 could pass for a completed delete.
  server_.SetReply("DELETE", "/api/v1/sessions/s1", FakeReply{302, "moved", {{"Location", "/api/health"}}});
  server_.SetReply("POST", "/api/v1/sessions/batch-delete", FakeReply{303, "", {{"Location", "/api/health"}}});

  auto deleted = client().DeleteSession(ctx_, "s1");
  ASSERT_FALSE(deleted);
  ASSERT_NE(apiError(deleted.error()), nullptr) << deleted.error().message();
  EXPECT_EQ(apiError(deleted.error())->StatusCode, 302);
  // The body is not JSON, so it becomes the message unchanged.
  EXPECT_EQ(apiError(deleted.error())->Message, "moved");
  auto batch = client().BatchDeleteSessions(ctx_, {"s1"});
  ASSERT_FALSE(batch);
  ASSERT_NE(apiError(batch.error()), nullptr) << batch.error().message();
  EXPECT_EQ(apiError(batch.error())->StatusCode, 303);
  // Neither redirect was followed, not even once.
  EXPECT_TRUE(server_.RequestsTo("/api/health").empty());
}

TEST_F(RemoteTest, UnknownRouteIsRecognisedOnlyAsA404WithThatText) {
  // Letter case and text after the phrase do not matter.
  EXPECT_TRUE(isUnknownRoute404(NewAPIError(404, "Unknown API Route: GET /api/v1/sessions")));
  // Wrapping adds context, but the APIError inside is still found.
  EXPECT_TRUE(isUnknownRoute404(base::Wrapf(NewAPIError(404, "unknown api route"), "list")));
  EXPECT_FALSE(isUnknownRoute404(NewAPIError(404, "session not found")));
  EXPECT_FALSE(isUnknownRoute404(NewAPIError(500, "unknown api route")));
  // Status and phrase appear only in the text here; without an APIError detail that does not
  // count.
  EXPECT_FALSE(isUnknownRoute404(base::Error("404 unknown api route")));
}

TEST_F(RemoteTest, ServerUpgradeErrorIsEnglishOnlyForExactlyEn) {
  {
    // The block ends this variable's scope before the next language is set.
    auto lang = i18n::WithLang("en");
    const base::Error err = serverUpgradeError();
    ASSERT_NE(apiError(err), nullptr);
    EXPECT_EQ(apiError(err)->StatusCode, 501);
    EXPECT_EQ(apiError(err)->Message,
              "The connected cloud server (v0.1.0) does not support remote delete or public share link endpoints "
              "yet. Please upgrade halvoren first.");
  }
  auto lang = i18n::WithLang("zh-CN");
  EXPECT_EQ(apiError(serverUpgradeError())->Message,
            "当前连接的云端服务端 (v0.1.0) 尚未部署远程删除/公开外链接口，请升级部署 halvoren 后使用");
}

TEST_F(RemoteTest, DashboardQueryAndEmptyReplies) {
  // "null" is not a blank body: it goes through the parser and must still end as an empty object.
  server_.SetReply("GET", "/api/v1/dashboard/overview", FakeReply{200, "null", {}});
  auto bare = client().GetDashboardOverview(ctx_, 0, "  ", "", std::nullopt, false);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_TRUE(bare->empty());
  // Zero days, blank dates, no offset and a false flag leave no parameter, so there is no query at
  // all.
  EXPECT_EQ(server_.Requests().back().raw_query, "");

  server_.SetReply("GET", "/api/v1/dashboard/overview", FakeReply{200, R"({"totals":{"events":4}})", {}});
  // The start date has blanks to trim, and -480 shows that a negative offset is sent with its
  // sign.
  auto full = client().GetDashboardOverview(ctx_, 7, " 2026-03-01 ", "2026-03-07", -480, true);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(base::json::Write(base::json::Value(*full)), R"({"totals":{"events":4}})");
  // Sorted by key, although the call adds start_date before end_date and mine_only last.
  EXPECT_EQ(server_.Requests().back().raw_query,
            "days=7&end_date=2026-03-07&mine_only=1&start_date=2026-03-01&tz_offset=-480&tz_offset_min=-480");
}

TEST(EncodeQueryTest, SortsKeysKeepsValueOrderAndEscapes) {
  EXPECT_EQ(encodeQuery({}), "");
  // The two "agent" values stay as x, then a: only keys are sorted. "é" is two bytes in UTF-8 and
  // so becomes %C3%A9.
  EXPECT_EQ(encodeQuery({{"q", "a b&c=d/é"}, {"days", "3"}, {"agent", "x"}, {"agent", "a"}}),
            "agent=x&agent=a&days=3&q=a+b%26c%3Dd%2F%C3%A9");
}

}  // namespace
}  // namespace tavoro::remote
