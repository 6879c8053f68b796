// The relay and share-link routes, served in memory against the fake remote server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace json = base::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ShareRoutesTest : public testing::ConsoleTest {
 protected:
  static constexpr std::string_view kKey = "tvk_secret_personal_key_42";

  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    config::Config settings;
    settings.ServerURL = remote_.URL() + "/";
    settings.APIKey = std::string(kKey);
    ASSERT_TRUE(config::Save(home_, settings));
    remote_.RequireAPIKey(std::string(kKey));
    server_ = startServer(noPersist());
    ASSERT_NE(server_, nullptr);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  testing::Reply call(std::string method, std::string target, std::string body = "") {
    auto reply = serve(*server_, std::move(method), std::move(target), std::move(body));
    EXPECT_THAT(reply.body, Not(HasSubstr(kKey)));
    return reply;
  }
  std::string error(const testing::Reply& reply) {
    const std::string* e = reply.json.GetString("error");
    return e ? *e : "";
  }

  tavoro::testing::FakeServer remote_;
  std::shared_ptr<Server> server_;
};

TEST_F(ShareRoutesTest, ARelayIsCreatedListedReadAcknowledgedAndRevoked) {
  auto created = call("POST", "/api/local/remote/shares",
                      R"({"session_id":"s1","title":"Login page","stage":"design","user_ids":[7]})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_TRUE(created.json.Get("ok")->AsBool());
  const json::Value& share = *created.json.Get("share");
  const std::string id = *share.GetString("id");
  const std::string endpoint = "- MCP Endpoint (Streamable HTTP): " + remote_.URL() + "/mcp\n";
  EXPECT_THAT(*share.GetString("mcp_prompt"), StartsWith("[Tavoro MCP Configuration]\n" + endpoint));
  auto sent = json::Parse(remote_.RequestsTo("/api/v1/shares").back().body).value();
  EXPECT_EQ(*sent.GetString("title"), "Login page");
  EXPECT_EQ(sent.Get("user_ids")->AsArray()[0].Int64(), 7);

  auto list = call("GET", "/api/local/remote/shares?box=sent&limit=5x&unacknowledged_only=TRUE&include_revoked=1");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.json.Get("shares")->AsArray().size(), 1u);
  EXPECT_THAT(*list.json.Get("shares")->AsArray()[0].GetString("mcp_prompt"), HasSubstr(endpoint));
  const auto list_request = remote_.RequestsTo("/api/v1/shares").back();
  EXPECT_EQ(list_request.Query("box"), "sent");
  EXPECT_FALSE(list_request.HasQuery("limit"));
  EXPECT_FALSE(list_request.HasQuery("unacknowledged_only"));
  EXPECT_EQ(list_request.Query("include_revoked"), "true");

  auto detail = call("GET", "/api/local/remote/shares/detail?share_id=" + id + "&include_events=FALSE&record_view=0");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_THAT(*detail.json.Get("share")->GetString("mcp_prompt"), HasSubstr(endpoint));
  EXPECT_EQ(*detail.json.GetString("mcp_prompt"), "");  // the server sent none
  const auto detail_request = remote_.RequestsTo("/api/v1/shares/" + id).back();
  EXPECT_EQ(detail_request.Query("include_events"), "true");
  EXPECT_EQ(detail_request.Query("record_view"), "false");

  auto acked = call("POST", "/api/local/remote/shares/ack", R"({"share_id":")" + id + R"(","status":"acknowledged"})");
  ASSERT_EQ(acked.status, 200) << acked.body;
  EXPECT_EQ(*acked.json.GetString("share_id"), id);

  auto revoked = call("DELETE", "/api/local/remote/shares?share_id=%20" + id);
  ASSERT_EQ(revoked.status, 200) << revoked.body;
  EXPECT_EQ(*revoked.json.GetString("status"), "revoked");
  EXPECT_EQ(call("GET", "/api/local/remote/shares/detail?share_id=" + id).status, 404);
}

TEST_F(ShareRoutesTest, ALinkIsCreatedListedAndRevoked) {
  auto created = call("POST", "/api/local/remote/share-links", R"({"session_ids":["s1","s2"],"expires_in_hours":0})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = *created.json.Get("link")->GetString("id");
  EXPECT_EQ(created.json.Get("link")->Get("mcp_prompt"), nullptr);

  auto list = call("GET", "/api/local/remote/share-links?session_id=s1");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json.Get("total")->Int64(), 1);

  auto no_id = call("DELETE", "/api/local/remote/share-links?id=%20%20");
  EXPECT_EQ(no_id.status, 400);
  EXPECT_EQ(error(no_id), "id is required");
  EXPECT_EQ(call("DELETE", "/api/local/remote/share-links?id=" + id).status, 200);
  EXPECT_EQ(call("GET", "/api/local/remote/share-links").json.Get("total")->Int64(), 0);
}

// The fake server ignores expiry, so what it received is the only proof that the route passed it on.
TEST_F(ShareRoutesTest, ALinksExpiryReachesTheServer) {
  struct Case {
    std::string body;
    std::string sent;  // the member as the server must see it; empty: absent
  };
  const std::vector<Case> cases = {
      {R"({"session_id":"s1","expires_in_hours":0})", R"("expires_in_hours":0)"},
      {R"({"session_id":"s1","expires_in_hours":168})", R"("expires_in_hours":168)"},
      {R"({"session_id":"s1"})", ""},
  };
  for (const Case& c : cases) {
    auto created = call("POST", "/api/local/remote/share-links", c.body);
    ASSERT_EQ(created.status, 201) << c.body << ": " << created.body;
    const std::string received = remote_.RequestsTo("/api/v1/shares/links").back().body;
    if (c.sent.empty()) {
      EXPECT_THAT(received, ::testing::Not(::testing::HasSubstr("expires_in_hours"))) << c.body;
    } else {
      EXPECT_THAT(received, ::testing::HasSubstr(c.sent)) << c.body;
    }
  }
}

TEST_F(ShareRoutesTest, ParameterErrors) {
  struct Case {
    std::string method, target, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/local/remote/shares", "{oops", 400, "invalid JSON body"},
      {"POST", "/api/local/remote/shares", "", 502, "session_id, session_ids, or project_key is required"},
      {"POST", "/api/local/remote/share-links", "{}", 502, "session_id, session_ids, or project_key is required"},
      {"DELETE", "/api/local/remote/shares", "", 400, "share_id is required"},
      {"GET", "/api/local/remote/shares/detail?share_id=%20", "", 400, "share_id is required"},
      {"POST", "/api/local/remote/shares/ack", R"({"share_id":"  "})", 400, "share_id is required"},
      {"POST", "/api/local/remote/shares/ack", "[1]", 400, "invalid JSON body"},
      {"PUT", "/api/local/remote/shares", "", 405, "method not allowed"},
      {"PATCH", "/api/local/remote/share-links", "", 405, "method not allowed"},
      {"POST", "/api/local/remote/shares/detail", "", 405, "method not allowed"},
      {"GET", "/api/local/remote/shares/ack", "", 405, "method not allowed"},
  };
  for (const Case& c : cases) {
    auto reply = call(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(error(reply), c.error) << c.method << " " << c.target << " " << c.body;
  }
}

TEST_F(ShareRoutesTest, UnreadableSettingsReachTheListRoutesBeforeTheirMethodCheck) {
  ASSERT_TRUE(base::WriteFileAtomic(config::ConfigPath(home_).value(), "[", {.mode = 0600}));
  for (const std::string method : {"GET", "POST", "DELETE", "PUT"}) {
    EXPECT_EQ(call(method, "/api/local/remote/shares").status, 502) << method;
    EXPECT_EQ(call(method, "/api/local/remote/share-links").status, 502) << method;
  }
  EXPECT_EQ(call("PUT", "/api/local/remote/shares/detail").status, 405);
}

TEST_F(ShareRoutesTest, AnOldServerAnswersLinkCreationWith501) {
  remote_.SetOldServer(true);
  auto created = call("POST", "/api/local/remote/share-links", R"({"session_id":"s1"})");
  EXPECT_EQ(created.status, 501) << created.body;
  auto list = call("GET", "/api/local/remote/share-links");
  EXPECT_EQ(list.status, 200) << list.body;
}

}  // namespace
}  // namespace tavoro::gui
