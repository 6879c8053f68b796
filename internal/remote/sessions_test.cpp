#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/client.h"
#include "internal/remote/client_testing.h"

namespace tavoro::remote {
namespace {

namespace json = base::json;
using testing::FakeReply;

struct SessionFields {
  std::string id;
  std::string employee_id = "E1";
  std::string last_activity = "2026-03-02T10:00:00Z";
  std::string agent = "codex";
  std::string project_key = "proj";
};

json::Value sessionJSON(const SessionFields& profile) {
  RemoteSession s;
  s.SessionID = profile.id;
  s.EmployeeID = profile.employee_id;
  s.LastActivityAt = profile.last_activity;
  s.AgentType = profile.agent;
  s.ProjectKey = profile.project_key;
  s.ProjectName = "Project " + profile.project_key;
  s.WorkspacePath = profile.project_key.empty() ? "" : "/work/" + profile.project_key;
  return ToJSON(s);
}

// The clock of the old-server list: whatever the zone, its day is the one the cases count from.
const base::Time kListNow = base::FromUnix(1772452800);  // 2026-03-02T12:00:00Z
std::string today() { return base::FormatDate(base::LocalDate(kListNow)); }
std::string daysAgo(int n) { return base::FormatDate(base::AddDays(base::LocalDate(kListNow), -n)); }

class SessionsTest : public RemoteTest {
 protected:
  Client clientWithEmployee(std::string employee_id) const {
    config::Config cfg;
    cfg.ServerURL = server_.URL();
    cfg.APIKey = "key-123";
    cfg.Employee.ID = std::move(employee_id);
    return NewClient(cfg);
  }
  std::string myUsedDays() const { return server_.RequestsTo("/api/v1/shares/my-sessions").back().Query("days"); }
};

TEST_F(SessionsTest, ListSendsOnlyTheGivenFiltersAndNeverReturnsNullSessions) {
  server_.SetReply("GET", "/api/v1/sessions", FakeReply{200, R"({"total":0,"sessions":null})", {}});
  SessionListQuery q;
  q.Days = 7;
  q.StartDate = " 2026-03-01 ";
  q.TZOffset = 0;
  q.Agent = "codex";
  q.Search = "fix bug";
  q.MineOnly = true;
  q.EmployeeID = "  ";
  q.Limit = 20;
  auto listed = client().ListSessions(ctx_, q);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_TRUE(listed->Sessions.has_value());
  EXPECT_TRUE(listed->Sessions->empty());
  EXPECT_EQ(onlyRequest().raw_query,
            "agent=codex&days=7&limit=20&mine_only=1&q=fix+bug&start_date=2026-03-01&tz_offset=0&tz_offset_min=0");
}

TEST_F(SessionsTest, OldServerListAsksForEnoughDays) {
  server_.SetOldServer(true);
  struct Case {
    int64_t days;
    std::string start, end;
    std::string asked;
  };
  const Case cases[] = {
      {0, daysAgo(10), today(), "12"}, {400, "", "", "365"},       {0, "", "", "30"},
      {0, "not-a-date", "", "30"},     {3, daysAgo(100), "", "3"},
  };
  Client listing = client();
  listing.Now = [] { return kListNow; };
  for (const Case& c : cases) {
    SessionListQuery q;
    q.Days = c.days;
    q.StartDate = c.start;
    q.EndDate = c.end;
    auto listed = listing.ListSessions(ctx_, q);
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(myUsedDays(), c.asked) << c.days << " " << c.start;
    EXPECT_EQ(server_.RequestsTo("/api/v1/shares/my-sessions").back().Query("limit"), "200");
    ASSERT_TRUE(listed->Sessions.has_value());
  }
}

TEST_F(SessionsTest, OldServerListFiltersOnThisSide) {
  server_.SetOldServer(true);
  for (int i = 0; i < 8; ++i) server_.AddSession(sessionJSON({.id = "mine-" + std::to_string(i)}));
  server_.AddSession(sessionJSON({.id = "other", .employee_id = "E2", .agent = "cursor", .project_key = "zeta"}));

  // Mine-only without an own employee id drops nobody; the limit cuts the list but not the total.
  SessionListQuery q;
  q.MineOnly = true;
  q.Limit = 5;
  auto listed = clientWithEmployee("").ListSessions(ctx_, q);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->Total, 9);
  EXPECT_EQ(listed->Sessions->size(), 5u);
  EXPECT_FALSE(listed->Viewer.has_value());

  auto mine = clientWithEmployee(" E1 ").ListSessions(ctx_, {.MineOnly = true});
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->Total, 8);

  auto by_agent = client().ListSessions(ctx_, {.Agent = "CURSOR"});
  ASSERT_TRUE(by_agent);
  ASSERT_EQ(by_agent->Sessions->size(), 1u);
  EXPECT_EQ((*by_agent->Sessions)[0].SessionID, "other");

  auto by_project = client().ListSessions(ctx_, {.Project = " Project ZE "});
  ASSERT_TRUE(by_project);
  EXPECT_EQ(by_project->Total, 1);

  auto by_employee = client().ListSessions(ctx_, {.EmployeeID = "e2"});
  ASSERT_TRUE(by_employee);
  EXPECT_EQ(by_employee->Total, 1);
}

TEST_F(SessionsTest, OldServerDateWindowUsesTheBrowsersOffset) {
  server_.SetOldServer(true);
  server_.AddSession(sessionJSON({.id = "late", .last_activity = "2026-03-01T23:30:00Z"}));
  SessionListQuery q{.StartDate = "2026-03-02", .EndDate = "2026-03-02", .TZOffset = -480};
  auto east = client().ListSessions(ctx_, q);
  ASSERT_TRUE(east) << east.error().message();
  EXPECT_EQ(east->Total, 1);
  q.TZOffset = 0;
  auto utc = client().ListSessions(ctx_, q);
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->Total, 0);
  EXPECT_EQ(utc->StartDate, "2026-03-02");
}

TEST_F(SessionsTest, DetailEscapesTheIdAsOneSegment) {
  server_.AddSession(sessionJSON({.id = "a/b c"}));
  auto detail = client().GetSessionDetail(ctx_, " a/b c ", 10);
  ASSERT_TRUE(detail) << detail.error().message();
  EXPECT_EQ(detail->Session.SessionID, "a/b c");
  EXPECT_EQ(onlyRequest().Query("limit"), "10");

  auto blank = client().GetSessionDetail(ctx_, "  ", 0);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "session_id is required");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(SessionsTest, OldServerDetailComesFromTheProjectTimeline) {
  server_.SetOldServer(true);
  server_.AddSession(sessionJSON({.id = "s1", .project_key = ""}));
  for (std::string uid : {"e1", "e2"}) {
    RemoteEvent event;
    event.EventUID = uid;
    server_.AddSessionEvent("s1", ToJSON(event));
  }

  auto detail = client().GetSessionDetail(ctx_, "s1", 0);
  ASSERT_TRUE(detail) << detail.error().message();
  ASSERT_EQ(server_.RequestsTo("/api/v1/projects/general/timeline").size(), 1u);
  EXPECT_EQ(server_.RequestsTo("/api/v1/projects/general/timeline")[0].Query("session_id"), "s1");
  EXPECT_EQ(detail->TotalEvents, 2);
  EXPECT_EQ(detail->Session.TotalEvents, 2);
  ASSERT_TRUE(detail->Events && detail->FilesTouched && detail->Shares && detail->ShareLinks);
  EXPECT_EQ(detail->Events->size(), 2u);
  EXPECT_TRUE(detail->Shares->empty());

  auto missing = client().GetSessionDetail(ctx_, "nope", 0);
  ASSERT_FALSE(missing);
  ASSERT_NE(apiError(missing.error()), nullptr);
  EXPECT_EQ(apiError(missing.error())->StatusCode, 404);
  EXPECT_EQ(apiError(missing.error())->Message, "session not found: nope");
}

TEST_F(SessionsTest, DeletingOnAnOldServerAsksForAnUpgrade) {
  server_.AddSession(sessionJSON({.id = "s1"}));
  auto deleted = client().DeleteSession(ctx_, "s1");
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_TRUE(deleted->OK);

  server_.SetOldServer(true);
  auto lang = i18n::WithLang("en");
  auto one = client().DeleteSession(ctx_, "s2");
  auto many = client().BatchDeleteSessions(ctx_, {"s2"});
  ASSERT_FALSE(one);
  ASSERT_FALSE(many);
  for (const base::Error& result : {one.error(), many.error()}) {
    ASSERT_NE(apiError(result), nullptr);
    EXPECT_EQ(apiError(result)->StatusCode, 501);
    EXPECT_TRUE(apiError(result)->Message.starts_with("The connected cloud server (v0.1.0)"));
  }
}

TEST_F(SessionsTest, BatchDeleteSendsTrimmedIdsAndRefusesBlankOnes) {
  auto refused = client().BatchDeleteSessions(ctx_, {" ", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "session_ids must not be empty");
  EXPECT_TRUE(server_.Requests().empty());

  server_.AddSession(sessionJSON({.id = "s1"}));
  auto deleted = client().BatchDeleteSessions(ctx_, {" s1 ", "", "s9"});
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(onlyRequest().body, R"({"session_ids":["s1","s9"]})");
  EXPECT_EQ(onlyRequest().Header("Content-Type"), "application/json");
  ASSERT_TRUE(deleted->Results.has_value());
  ASSERT_EQ(deleted->Results->size(), 2u);
  EXPECT_TRUE((*deleted->Results)[0].OK);
  EXPECT_EQ((*deleted->Results)[1].Error, "session not found");
}

}  // namespace
}  // namespace tavoro::remote
