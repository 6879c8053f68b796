#include "internal/gui/policy_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavoro::gui {
namespace {

using ::testing::ElementsAre;

policyBody bodyOf(std::string_view text) {
  auto value = base::json::Parse(text);
  EXPECT_TRUE(value.has_value());
  policyBody body;
  EXPECT_TRUE(decodePolicyBody(*value, body));
  return body;
}

policy::Policy stored() {
  policy::Policy p;
  p.UploadMode = "ask";
  p.NotificationsEnabled = true;
  p.DefaultAllowProjectBox = false;
  p.OnboardingCompleted = true;
  p.PausedUntil = "2030-01-01T00:00:00Z";
  p.CustomRedactTerms = {"acme"};
  p.ProjectRules.resize(1);
  p.ProjectRules[0].Path = "/w/app";
  p.ProjectRules[0].Decision = "deny";
  p.SessionDecisions["codex:s1"].SessionKey = "codex:s1";
  p.SessionDecisions["codex:s1"].Decision = "allow";
  p.AgentOverrides["codex"].AppPath = "/Apps/Codex.app";
  p.DisabledAgents = {"cursor"};
  p.InitialConnectDone = true;
  return p;
}

TEST(PolicyMergeTest, AnEmptyBodyOnlyTurnsManagementOn) {
  policy::Policy p = stored();
  mergePolicyBody(p, bodyOf("{}"));
  policy::Policy want = stored();
  want.FrontendEnabled = true;
  EXPECT_EQ(p, want);
}

TEST(PolicyMergeTest, OnlyTheMembersSentChange) {
  policy::Policy p = stored();
  mergePolicyBody(p, bodyOf(R"({"upload_mode":"manual","notifications_enabled":false,"onboarding_completed":false,
                                "paused_until":"","auto_start":true,"initial_connect_done":false,
                                "agent_overrides":{},"disabled_agents":[],"frontend_enabled":false})"));
  policy::Policy want = stored();
  want.FrontendEnabled = true;
  want.UploadMode = "manual";
  want.NotificationsEnabled = false;
  EXPECT_EQ(p, want);
}

TEST(PolicyMergeTest, ListsAndMapsAreReplacedWholeOnlyWhenSentAsSuch) {
  policy::Policy p = stored();
  mergePolicyBody(p, bodyOf(R"({"custom_redact_terms":null,"project_rules":null,"session_decisions":null})"));
  EXPECT_THAT(p.CustomRedactTerms, ElementsAre("acme"));
  EXPECT_EQ(p.ProjectRules.size(), 1u);
  EXPECT_EQ(p.SessionDecisions.size(), 1u);

  mergePolicyBody(p, bodyOf(R"({"custom_redact_terms":[],"project_rules":[],"session_decisions":{}})"));
  EXPECT_TRUE(p.CustomRedactTerms.empty());
  EXPECT_TRUE(p.ProjectRules.empty());
  EXPECT_TRUE(p.SessionDecisions.empty());
}

TEST(PolicyMergeTest, UploadModeMustBeExact) {
  const struct {
    std::string_view body;
    bool valid;
  } cases[] = {
      {R"({})", true},
      {R"({"upload_mode":""})", true},
      {R"({"upload_mode":"auto"})", true},
      {R"({"upload_mode":"ask"})", true},
      {R"({"upload_mode":"manual"})", true},
      {R"({"upload_mode":"ASK"})", false},
      {R"({"upload_mode":" ask"})", false},
  };
  for (const auto& c : cases) {
    auto st = validatePolicyBody(bodyOf(c.body));
    EXPECT_EQ(st.has_value(), c.valid) << c.body;
    if (!st) {
      EXPECT_EQ(st.error().message(), "invalid upload_mode");
    }
  }
}

TEST(PolicyMergeTest, CleanTermsTrimsDropsBlanksAndRepeats) {
  EXPECT_THAT(cleanTerms({"  acme ", "acme", "", " \u3000", "re:tok_[0-9]+", "acme "}),
              ElementsAre("acme", "re:tok_[0-9]+"));
}

TEST(PolicyMergeTest, PauseDeadline) {
  const base::Time now = base::ParseRFC3339("2026-03-01T10:00:00Z").value();
  EXPECT_EQ(pauseDeadline(now, 0), "2026-03-01T11:00:00Z");
  EXPECT_EQ(pauseDeadline(now, -5), "2026-03-01T11:00:00Z");
  EXPECT_EQ(pauseDeadline(now, 1440), "2026-03-02T10:00:00Z");
  // A count of minutes beyond the clock's range stops at the longest pause instead of wrapping.
  EXPECT_EQ(pauseDeadline(now, INT64_MAX), pauseDeadline(now, kMaxPauseMinutes));
  EXPECT_GT(pauseDeadline(now, INT64_MAX), "2035-");
}

}  // namespace
}  // namespace tavoro::gui
