// The remote proxy routes, served in memory against the fake remote server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/state/state.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace json = base::json;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

const base::Time kT0 = base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z

json::Value parse(std::string_view text) { return json::Parse(text).value(); }

class RemoteRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    config::Config settings;
    settings.ServerURL = remote_.URL();
    settings.APIKey = std::string(tavoro::testing::FakeServer::kAPIKey);
    ASSERT_TRUE(config::Save(home_, settings));
    remote_.RequireAPIKey(std::string(tavoro::testing::FakeServer::kAPIKey));
    ServerOptions options = noPersist();
    options.Now = [] { return kT0; };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    stream_ = server_->Events().Subscribe(false);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }

  testing::Reply call(std::string method, std::string target, std::string body = "") {
    return serve(*server_, std::move(method), std::move(target), std::move(body));
  }
  void addSession(const std::string& id, std::vector<std::string> agents = {}) {
    json::Object session;
    session.Set("session_id", id);
    session.Set("title", "title " + id);
    session.Set("total_events", int64_t{3});
    if (!agents.empty()) {
      session.Set("agent_type", agents.front());
      session.Set("agents_used", json::Array(agents.begin(), agents.end()));
    }
    remote_.AddSession(json::Value(std::move(session)));
  }
  // Keys of the policy's decisions that carry the remote-delete marks.
  std::vector<std::string> deletedKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, d] : policy::LoadFrom(home_).policy.SessionDecisions) {
      if (d.DeletedRemote && d.Decision == "deny") keys.push_back(key);
    }
    return keys;
  }
  void decide(const std::string& key, const std::string& decision) {
    ASSERT_TRUE(policy::Update(home_, [&](policy::Policy& p) -> base::Status {
      policy::SessionDecision d;
      d.SessionKey = key;
      d.AgentType = key.substr(0, key.find(':'));
      d.SessionID = key.substr(key.find(':') + 1);
      d.Decision = decision;
      p.SessionDecisions[key] = d;
      return {};
    }));
  }
  state::Store stateStore() const { return state::NewStore(config::StateDir(home_).value()); }
  size_t stateFiles() const {
    auto names = base::ListDir(config::StateDir(home_).value());
    return names ? names->size() : 0;
  }

  tavoro::testing::FakeServer remote_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
};

TEST_F(RemoteRoutesTest, ListAndOverviewPassTheServersReplies) {
  addSession("s1", {"codex"});
  addSession("s2");
  auto list = call("GET", "/api/local/remote/sessions?days=7&limit=20&q=%20fix%20&agent=codex");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json.Get("total")->Int64(), 2);
  ASSERT_EQ(list.json.Get("sessions")->AsArray().size(), 2u);
  EXPECT_EQ(*list.json.Get("sessions")->AsArray()[0].GetString("session_id"), "s1");
  const auto sent = remote_.RequestsTo("/api/v1/sessions").back();
  EXPECT_EQ(sent.Query("days"), "7");
  EXPECT_EQ(sent.Query("limit"), "20");
  EXPECT_EQ(sent.Query("q"), "fix");
  EXPECT_EQ(sent.Query("agent"), "codex");

  auto overview = call("GET", "/api/local/remote/overview?days=14");
  ASSERT_EQ(overview.status, 200) << overview.body;
  EXPECT_EQ(overview.json.Get("total_sessions")->Int64(), 2);
  EXPECT_EQ(overview.json.Get("total_events")->Int64(), 6);

  auto detail = call("GET", "/api/local/remote/sessions/detail?session_id=%20s1%20&limit=5");
  ASSERT_EQ(detail.status, 200) << detail.body;
  EXPECT_EQ(*detail.json.Get("session")->GetString("session_id"), "s1");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/sessions/s1").back().Query("limit"), "5");

  auto colleagues = call("GET", "/api/local/remote/colleagues?enterprise_id=ent_1");
  ASSERT_EQ(colleagues.status, 200) << colleagues.body;
  EXPECT_EQ(*colleagues.json.Get("enterprise")->GetString("name"), "Acme Corp");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/colleagues").back().Query("enterprise_id"), "ent_1");
}

TEST_F(RemoteRoutesTest, QueryValuesAreReadAsTheServerExpects) {
  struct Case {
    std::string query;
    std::string days, mine_only, tz_offset, tz_offset_min;
  };
  const std::vector<Case> cases = {
      {"days=7x&mine_only=yes", "", "", "", ""},
      {"days=%207%20&mine_only=TRUE", "7", "1", "", ""},
      {"mine_only=1&tz_offset=abc&tz_offset_min=480", "", "1", "", ""},
      {"tz_offset_min=480", "", "", "480", "480"},
      {"tz_offset=-60&tz_offset_min=480", "", "", "-60", "-60"},
  };
  for (const Case& c : cases) {
    auto reply = call("GET", "/api/local/remote/overview?" + c.query);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    const auto sent = remote_.RequestsTo("/api/v1/dashboard/overview").back();
    EXPECT_EQ(sent.Query("days"), c.days) << c.query;
    EXPECT_EQ(sent.Query("mine_only"), c.mine_only) << c.query;
    EXPECT_EQ(sent.Query("tz_offset"), c.tz_offset) << c.query;
    EXPECT_EQ(sent.Query("tz_offset_min"), c.tz_offset_min) << c.query;
  }
}

TEST_F(RemoteRoutesTest, MethodAndParameterChecks) {
  EXPECT_EQ(call("PUT", "/api/local/remote/sessions").status, 405);
  EXPECT_EQ(call("POST", "/api/local/remote/overview").status, 405);
  EXPECT_EQ(call("DELETE", "/api/local/remote/colleagues").status, 405);
  EXPECT_EQ(call("GET", "/api/local/remote/sessions/batch-delete").status, 405);

  auto no_id = call("DELETE", "/api/local/remote/sessions?session_id=%20");
  EXPECT_EQ(no_id.status, 400);
  EXPECT_EQ(*no_id.json.GetString("error"), "session_id is required");
  EXPECT_EQ(*call("GET", "/api/local/remote/sessions/detail").json.GetString("error"), "session_id is required");

  auto bad = call("POST", "/api/local/remote/sessions/batch-delete", "{nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(*bad.json.GetString("error"), "invalid JSON body");
  for (const std::string body : {"", "{}", "{\"session_ids\":[]}"}) {
    auto empty = call("POST", "/api/local/remote/sessions/batch-delete", body);
    EXPECT_EQ(empty.status, 400) << body;
    EXPECT_EQ(*empty.json.GetString("error"), "session_ids must not be empty") << body;
  }
  // Only blank ids pass the route's check and are refused by the client.
  auto blanks = call("POST", "/api/local/remote/sessions/batch-delete", "{\"session_ids\":[\" \"]}");
  EXPECT_EQ(blanks.status, 502);
  EXPECT_EQ(*blanks.json.GetString("error"), "session_ids must not be empty");
  EXPECT_TRUE(remote_.RequestsTo("/api/v1/sessions/batch-delete").empty());
}

TEST_F(RemoteRoutesTest, UnreadableSettingsAnswer502BeforeTheSessionsRouteLooksAtTheMethod) {
  ASSERT_TRUE(base::WriteFileAtomic(config::ConfigPath(home_).value(), "{broken", {.mode = 0600}));
  for (const std::string method : {"GET", "DELETE", "PUT", "PATCH"}) {
    EXPECT_EQ(call(method, "/api/local/remote/sessions?session_id=s1").status, 502) << method;
  }
  // The other routes look at the method first.
  EXPECT_EQ(call("PUT", "/api/local/remote/overview").status, 405);
  EXPECT_EQ(call("GET", "/api/local/remote/overview").status, 502);
}

TEST_F(RemoteRoutesTest, ServerErrorsKeepTheirStatusAndMessage) {
  remote_.SetReply("GET", "/api/v1/sessions", tavoro::testing::JSONReply(403, parse("{\"error\":\"admins only\"}")));
  auto forbidden = call("GET", "/api/local/remote/sessions");
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(*forbidden.json.GetString("error"), "admins only");

  remote_.SetOldServer(true);
  addSession("s1");
  auto old = call("DELETE", "/api/local/remote/sessions?session_id=s1");
  EXPECT_EQ(old.status, 501) << old.body;
  EXPECT_TRUE(deletedKeys().empty());
}

TEST_F(RemoteRoutesTest, DeletingOneSessionMarksItsLocalKeys) {
  struct Case {
    std::string name;
    std::vector<std::string> policy_keys;  // decisions stored before
    std::vector<std::string> server_agents;  // empty: the server's detail fails
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"policy only", {"codex:s1", "cursor:s1", "codex:other"}, {}, {"codex:s1", "cursor:s1"}},
      {"unknown everywhere",
       {},
       {},
       {"claude-code:s1", "codex:s1", "antigravity:s1", "workbuddy:s1", "cursor:s1"}},
      {"server names agents", {"cursor:s1"}, {"codex", "claude-code"}, {"codex:s1", "claude-code:s1", "cursor:s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::RemoveAll(home_ + "/policy.json"));
    for (const std::string& key : c.policy_keys) decide(key, "allow");
    addSession("s1", c.server_agents);
    if (c.server_agents.empty()) {
      remote_.SetNthReply("GET", "/api/v1/sessions/s1", 1,
                          tavoro::testing::JSONReply(500, parse("{\"error\":\"detail down\"}")));
    }
    auto reply = call("DELETE", "/api/local/remote/sessions?session_id=s1");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.Get("ok")->AsBool(), true);
    EXPECT_EQ(*reply.json.GetString("session_id"), "s1");
    EXPECT_THAT(deletedKeys(), UnorderedElementsAreArray(c.want));
    const auto decisions = policy::LoadFrom(home_).policy.SessionDecisions;
    if (decisions.count("codex:other") != 0) {
      EXPECT_EQ(decisions.at("codex:other").Decision, "allow");
    }
    for (const std::string& key : c.want) EXPECT_EQ(decisions.at(key).UpdatedAt, "2026-01-01T00:00:00Z");
  }
  EXPECT_THAT(names(drain(stream_)), ::testing::Contains("state_changed"));
}

TEST_F(RemoteRoutesTest, AFailedDeletionChangesNothingLocally) {
  decide("codex:s9", "allow");
  auto reply = call("DELETE", "/api/local/remote/sessions?session_id=s9");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(*reply.json.GetString("error"), "session not found");
  EXPECT_EQ(policy::LoadFrom(home_).policy.SessionDecisions.at("codex:s9").Decision, "allow");
  EXPECT_TRUE(deletedKeys().empty());
}

TEST_F(RemoteRoutesTest, DeletionResetsSyncCountsOfSessionsWithProgressOnly) {
  addSession("s1", {"codex"});
  state::SessionState progressed;
  progressed.TranscriptOffset = 120;
  progressed.TurnCount = 4;
  progressed.SetSyncedTurns(4);
  ASSERT_TRUE(stateStore().Save("codex", "s1", progressed));
  ASSERT_EQ(stateFiles(), 1u);

  ASSERT_EQ(call("DELETE", "/api/local/remote/sessions?session_id=s1").status, 200);
  auto after = stateStore().Load("codex", "s1").value();
  EXPECT_EQ(after.SyncedTurns, 0);
  EXPECT_EQ(after.TranscriptOffset, 120);
  EXPECT_EQ(after.TurnCount, 4);
  EXPECT_EQ(stateFiles(), 1u);  // no record was written for the agents without progress
}

TEST_F(RemoteRoutesTest, BatchDeletionReportsEachResultAndMarksOnlyTheDeleted) {
  addSession("a", {"codex"});
  addSession("b", {"cursor"});
  auto reply = call("POST", "/api/local/remote/sessions/batch-delete", R"({"session_ids":["a"," b ","missing"]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json.Get("deleted_sessions")->Int64(), 2);
  const auto& results = reply.json.Get("results")->AsArray();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].Get("ok")->AsBool());
  EXPECT_TRUE(results[1].Get("ok")->AsBool());
  EXPECT_FALSE(results[2].Get("ok")->AsBool());
  EXPECT_EQ(*results[2].GetString("error"), "session not found");
  EXPECT_THAT(deletedKeys(), UnorderedElementsAreArray({"codex:a", "cursor:b"}));
}

TEST_F(RemoteRoutesTest, BatchReplyWithoutResultsMarksEveryRequestedID) {
  decide("codex:x", "allow");
  decide("cursor:y", "allow");
  remote_.SetReply("POST", "/api/v1/sessions/batch-delete",
                   tavoro::testing::JSONReply(200, parse(R"({"ok":true,"deleted_sessions":2,"deleted_events":9})")));
  auto reply = call("POST", "/api/local/remote/sessions/batch-delete", R"({"session_ids":["x","y"]})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_THAT(deletedKeys(), UnorderedElementsAreArray({"codex:x", "cursor:y"}));
}

// A consent answer and a remote deletion written at the same moment both survive.
TEST_F(RemoteRoutesTest, DeletionRacingConsentAnswersLosesNoDecision) {
  constexpr int kSessions = 12;
  for (int i = 0; i < kSessions; ++i) {
    model::Event event;
    event.EventUID = "evt_held_" + std::to_string(i);
    event.AgentType = "claude-code";
    event.HookEvent = "prompt_submit";
    event.SessionID = "held" + std::to_string(i);
    event.Prompt = "work";
    event.Project.Key = "proj";
    ASSERT_TRUE(policy::StagePendingEvent(home_, kT0, event).has_value());
    addSession("gone" + std::to_string(i), {"codex"});
  }
  std::vector<int> statuses(2 * kSessions);
  {
    std::jthread resolver([&] {
      for (int i = 0; i < kSessions; ++i) {
        statuses[i] = call("POST", "/api/local/pending/resolve",
                           R"({"session_key":"claude-code:held)" + std::to_string(i) + R"(","allow_session":false})")
                          .status;
      }
    });
    std::jthread deleter([&] {
      for (int i = 0; i < kSessions; ++i) {
        statuses[kSessions + i] = call("DELETE", "/api/local/remote/sessions?session_id=gone" + std::to_string(i)).status;
      }
    });
  }
  for (int status : statuses) EXPECT_EQ(status, 200);
  const auto decisions = policy::LoadFrom(home_).policy.SessionDecisions;
  for (int i = 0; i < kSessions; ++i) {
    const std::string held = "claude-code:held" + std::to_string(i);
    const std::string gone = "codex:gone" + std::to_string(i);
    ASSERT_EQ(decisions.count(held), 1u) << held;
    EXPECT_EQ(decisions.at(held).Decision, "deny");
    EXPECT_FALSE(decisions.at(held).DeletedRemote);
    ASSERT_EQ(decisions.count(gone), 1u) << gone;
    EXPECT_TRUE(decisions.at(gone).DeletedRemote);
  }
}

}  // namespace
}  // namespace tavoro::gui
