// The policy routes, served in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/gui/console_testing.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {
namespace {

using ::testing::ElementsAre;

const base::Time kT0 = base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z

class PolicyRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ServerOptions options = noPersist();
    options.Now = [] { return kT0; };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    stream_ = server_->Events().Subscribe(false);
  }
  testing::Reply send(std::string method, std::string target, std::string body = "") {
    return serve(*server_, std::move(method), std::move(target), std::move(body));
  }
  policy::Policy stored() const { return policy::LoadFrom(home_).policy; }

  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
};

TEST_F(PolicyRoutesTest, APartialUpdateKeepsWhatOthersWroteMeanwhile) {
  testing::Reply read = send("GET", "/api/local/policy");
  ASSERT_EQ(read.status, 200);
  // A sync records a decision after the page read the policy.
  ASSERT_TRUE(policy::Update(home_, [](policy::Policy& p) -> base::Status {
    p.SessionDecisions["codex:s1"].SessionKey = "codex:s1";
    p.SessionDecisions["codex:s1"].Decision = "allow";
    p.CustomRedactTerms = {"acme"};
    return {};
  }));
  testing::Reply put = send("PUT", "/api/local/policy", R"({"upload_mode":"ask"})");
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_TRUE(put.json.Get("ok")->AsBool());
  EXPECT_EQ(*put.json.Get("policy")->GetString("upload_mode"), "ask");
  const policy::Policy now = stored();
  EXPECT_EQ(now.UploadMode, "ask");
  EXPECT_TRUE(now.FrontendEnabled);
  EXPECT_EQ(now.SessionDecisions.at("codex:s1").Decision, "allow");
  EXPECT_THAT(now.CustomRedactTerms, ElementsAre("acme"));
  EXPECT_THAT(names(drain(stream_)), ElementsAre("state_changed"));
}

TEST_F(PolicyRoutesTest, RefusedBodiesChangeNothing) {
  ASSERT_TRUE(policy::Save(home_, policy::Policy{}));
  const std::string before = base::ReadFile(home_ + "/policy.json").value();
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"upload_mode":"ASK"})", "invalid upload_mode"},
      {R"({"upload_mode":"ask","notifications_enabled":"no"})", "invalid JSON body"},
      {R"([1])", "invalid JSON body"},
      {"{", "invalid JSON body"},
  };
  for (const auto& c : cases) {
    testing::Reply reply = send("PUT", "/api/local/policy", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(*reply.json.GetString("error"), c.error) << c.body;
  }
  EXPECT_EQ(base::ReadFile(home_ + "/policy.json").value(), before);
  EXPECT_TRUE(drain(stream_).empty());
  EXPECT_EQ(send("DELETE", "/api/local/policy").status, 405);
}

TEST_F(PolicyRoutesTest, TermsAreCleanedAndOnboardingIsNeverUndone) {
  ASSERT_EQ(send("POST", "/api/local/policy",
                 R"({"custom_redact_terms":[" acme ","acme","","secret"],"onboarding_completed":true,
                     "notifications_enabled":false})")
                .status,
            200);
  EXPECT_THAT(stored().CustomRedactTerms, ElementsAre("acme", "secret"));
  ASSERT_EQ(send("POST", "/api/local/policy", R"({"onboarding_completed":false})").status, 200);
  EXPECT_TRUE(stored().OnboardingCompleted);
  EXPECT_FALSE(stored().NotificationsEnabled) << "a body without the key leaves it";
  ASSERT_EQ(send("POST", "/api/local/policy", R"({"custom_redact_terms":[]})").status, 200);
  EXPECT_TRUE(stored().CustomRedactTerms.empty());
}

TEST_F(PolicyRoutesTest, PauseAndResume) {
  const struct {
    std::string body;
    std::string until;
  } cases[] = {
      {R"({"minutes":0})", "2026-01-01T01:00:00Z"},
      {R"({"minutes":-5})", "2026-01-01T01:00:00Z"},
      {"", "2026-01-01T01:00:00Z"},
      {R"({"minutes":1440})", "2026-01-02T00:00:00Z"},
      {R"({"minutes":9223372036854775807})", "2035-12-30T00:00:00Z"},
  };
  for (const auto& c : cases) {
    testing::Reply paused = send("POST", "/api/local/policy/pause", c.body);
    ASSERT_EQ(paused.status, 200) << c.body << paused.body;
    EXPECT_EQ(*paused.json.Get("policy")->GetString("paused_until"), c.until) << c.body;
  }
  EXPECT_TRUE(stored().FrontendEnabled);
  EXPECT_EQ(send("POST", "/api/local/policy/pause", R"({"minutes":"ten"})").status, 400);

  testing::Reply resumed = send("POST", "/api/local/policy/resume");
  ASSERT_EQ(resumed.status, 200);
  EXPECT_EQ(resumed.json.Get("policy")->Get("paused_until"), nullptr);
  EXPECT_EQ(base::ReadFile(home_ + "/policy.json").value().find("paused_until"), std::string::npos);
}

TEST_F(PolicyRoutesTest, ProjectRules) {
  const struct {
    std::string body;
    int status;
    std::string error;
  } refused[] = {
      {R"({"path":" ","decision":"allow"})", 400, "path or project_key is required"},
      {R"({"path":"/w/app","decision":"Allow"})", 400, "decision must be allow, ask, or deny"},
      {R"({"path":1})", 400, "invalid JSON body"},
  };
  for (const auto& c : refused) {
    testing::Reply reply = send("POST", "/api/local/policy/project-rule", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(*reply.json.GetString("error"), c.error) << c.body;
  }

  ASSERT_EQ(send("POST", "/api/local/policy/project-rule",
                 R"({"path":"/w/app/","project_key":"general:x","project_name":"App","decision":"ask"})")
                .status,
            200);
  ASSERT_EQ(send("POST", "/api/local/policy/project-rule", R"({"project_key":"repo-9","decision":"deny"})").status,
            200);
  ASSERT_EQ(send("POST", "/api/local/policy/project-rule", R"({"path":"/w/app","decision":"allow"})").status, 200);
  std::vector<policy::ProjectRule> rules = stored().ProjectRules;
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Path, "/w/app");
  EXPECT_EQ(rules[0].ProjectKey, "") << "a temporary key is dropped on a path rule";
  EXPECT_EQ(rules[0].Decision, "allow") << "replaced in place";
  EXPECT_EQ(rules[0].UpdatedAt, "2026-01-01T00:00:00Z");

  testing::Reply by_query = send("DELETE", "/api/local/policy/project-rule?path=%2Fw%2Fapp%2F");
  ASSERT_EQ(by_query.status, 200) << by_query.body;
  EXPECT_TRUE(by_query.json.Get("removed")->AsBool());
  testing::Reply again = send("DELETE", "/api/local/policy/project-rule", R"({"path":"/w/app"})");
  ASSERT_EQ(again.status, 200);
  EXPECT_FALSE(again.json.Get("removed")->AsBool());
  // A body with a wrong member still gives up the ones it has.
  testing::Reply by_key = send("DELETE", "/api/local/policy/project-rule", R"({"path":7,"project_key":"repo-9"})");
  EXPECT_TRUE(by_key.json.Get("removed")->AsBool());
  EXPECT_TRUE(stored().ProjectRules.empty());
  EXPECT_EQ(send("DELETE", "/api/local/policy/project-rule", "not json").body,
            "{\"error\":\"path or project_key is required\"}\n");
}

}  // namespace
}  // namespace tavoro::gui
