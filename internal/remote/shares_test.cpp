#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/client.h"
#include "internal/remote/client_testing.h"

namespace tavoro::remote {
namespace {

using testing::FakeReply;

TEST_F(RemoteTest, CreateShareNeedsASessionOrAWholeProject) {
  CreateShareRequest project;
  project.ShareScope = "project";
  project.ProjectKey = "proj";
  auto created = client().CreateShare(ctx_, project);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, "shr_1");
  EXPECT_EQ(created->ProjectKey, "proj");
  EXPECT_EQ(onlyRequest().body, R"({"share_scope":"project","project_key":"proj"})");

  for (CreateShareRequest refused :
       {CreateShareRequest{.ShareScope = "Project", .ProjectKey = "proj"},
        CreateShareRequest{.SessionID = "  ", .ShareScope = "project"}, CreateShareRequest{}}) {
    auto result = client().CreateShare(ctx_, refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "session_id, session_ids, or project_key is required");
    auto link = client().CreateShareLink(
        ctx_, CreateShareLinkRequest{
                  .SessionID = refused.SessionID, .ShareScope = refused.ShareScope, .ProjectKey = refused.ProjectKey});
    EXPECT_FALSE(link);
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(RemoteTest, CreateShareAcceptsAWrappedOrABareReply) {
  const CreateShareRequest request{.SessionID = "s1"};
  struct Case {
    std::string body;
    std::string id;
  };
  const Case cases[] = {
      {R"({"share":{"id":"w1","title":"T"}})", "w1"},
      {R"({"id":"b1","title":"T"})", "b1"},
      {R"({"share":null})", ""},  // read as a bare share: an empty one
  };
  for (const Case& c : cases) {
    server_.SetReply("POST", "/api/v1/shares", FakeReply{200, c.body, {}});
    auto created = client().CreateShare(ctx_, request);
    ASSERT_TRUE(created) << c.body << ": " << created.error().message();
    EXPECT_EQ(created->ID, c.id) << c.body;
  }
  server_.SetReply("POST", "/api/v1/shares", FakeReply{200, "", {}});
  EXPECT_FALSE(client().CreateShare(ctx_, request));
}

TEST_F(RemoteTest, ShareQueriesAndAcknowledgement) {
  auto listed = client().ListShares(ctx_, {.Box = "received", .UnacknowledgedOnly = true, .Limit = 50});
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(listed->Shares.has_value());
  EXPECT_EQ(server_.Requests().back().raw_query, "box=received&limit=50&unacknowledged_only=true");

  ASSERT_TRUE(client().CreateShare(ctx_, {.SessionID = "s1"}));
  ASSERT_TRUE(client().GetShareDetail(ctx_, "shr_1", 0, false, std::nullopt));
  EXPECT_EQ(server_.Requests().back().raw_query, "include_events=false");
  ASSERT_TRUE(client().GetShareDetail(ctx_, "shr_1", 5, std::nullopt, true));
  EXPECT_EQ(server_.Requests().back().raw_query, "limit=5&record_view=true");

  auto acked = client().AckShare(ctx_, "shr_1", "", "", "");
  ASSERT_TRUE(acked) << acked.error().message();
  EXPECT_TRUE(acked->OK);
  EXPECT_EQ(server_.Requests().back().body, "{}");
  ASSERT_TRUE(client().AckShare(ctx_, "shr_1", " note ", "", "done"));
  EXPECT_EQ(server_.Requests().back().body, R"({"memory_note":" note ","status":"done"})");

  auto revoked = client().RevokeShare(ctx_, "shr_1");
  ASSERT_TRUE(revoked) << revoked.error().message();
  EXPECT_EQ(revoked->Status, "revoked");
  EXPECT_EQ(client().RevokeShare(ctx_, " ").error().message(), "share_id is required");
  EXPECT_EQ(client().GetShareDetail(ctx_, "", 0, std::nullopt, std::nullopt).error().message(), "share_id is required");
}

TEST_F(RemoteTest, ShareLinksOnCurrentAndOldServers) {
  auto created = client().CreateShareLink(ctx_, {.SessionID = "s1", .ExpiresInHours = 0});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->ID, "lnk_1");
  EXPECT_EQ(server_.Requests().back().body, R"({"session_id":"s1","expires_in_hours":0})");
  auto listed = client().ListShareLinks(ctx_, " s1 ", true);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Total, 1);
  EXPECT_EQ(server_.Requests().back().raw_query, "include_revoked=true&session_id=s1");

  // A server that names the list "share_links" and gives no total.
  server_.SetReply("GET", "/api/v1/shares/links", FakeReply{200, R"({"share_links":[{"id":"x"},{"id":"y"}]})", {}});
  auto aliased = client().ListShareLinks(ctx_, "", false);
  ASSERT_TRUE(aliased);
  ASSERT_TRUE(aliased->Links.has_value());
  EXPECT_EQ(aliased->Links->size(), 2u);
  EXPECT_EQ(aliased->Total, 2);

  testing::FakeServer old;
  ASSERT_TRUE(old.Start().has_value());
  old.SetOldServer(true);
  config::Config cfg;
  cfg.ServerURL = old.URL();
  Client old_client = NewClient(cfg);
  auto old_list = old_client.ListShareLinks(ctx_, "", false);
  ASSERT_TRUE(old_list) << old_list.error().message();
  EXPECT_EQ(old_list->Total, 0);
  ASSERT_TRUE(old_list->Links.has_value());
  EXPECT_TRUE(old_list->Links->empty());
  auto old_create = old_client.CreateShareLink(ctx_, {.SessionID = "s1"});
  ASSERT_FALSE(old_create);
  ASSERT_NE(apiError(old_create.error()), nullptr);
  EXPECT_EQ(apiError(old_create.error())->StatusCode, 501);
  // Revoking passes the old server's answer on unchanged.
  auto old_revoke = old_client.RevokeShareLink(ctx_, "lnk_1");
  ASSERT_FALSE(old_revoke);
  EXPECT_EQ(apiError(old_revoke.error())->StatusCode, 404);
}

TEST_F(RemoteTest, ColleaguesWithAnEnterpriseFilter) {
  auto colleagues = client().ListColleagues(ctx_, " ent_1 ");
  ASSERT_TRUE(colleagues) << colleagues.error().message();
  ASSERT_TRUE(colleagues->Enterprise.has_value());
  EXPECT_EQ(colleagues->Enterprise->Slug, "acme");
  EXPECT_EQ(onlyRequest().raw_query, "enterprise_id=ent_1");
}

}  // namespace
}  // namespace tavoro::remote
