/*
 * Drives RunPromptSession from staged events to uploads, with a scripted dialog and a fake server
 * in place of the user and the real service. hold() stages events, answer_ sets what the dialog
 * returns, and the tests then look at the pending store, the queue, the saved policy and the
 * server. SetUp saves a config that points at the fake server, without which an allowing answer
 * would release events but have nowhere to upload them.
 */
#include "internal/capture/prompt_session.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/capture/consent_dialog.h"
#include "internal/i18n/i18n.h"
#include "tests/support/scratch_home.h"
#include "internal/queue/queue.h"
#include "tests/support/fake_server.h"

namespace tavoro::capture {
namespace {

// Must match what hold() stages: agent type "claude-code" and session "s1", joined by a colon.
constexpr std::string_view kKey = "claude-code:s1";
constexpr std::string_view kBatchPath = "/api/v1/events/batch";

class PromptSessionTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    ASSERT_TRUE(server_.Start());
    config::Config settings;
    settings.ServerURL = server_.URL();
    ASSERT_TRUE(config::Save(home_, settings));
    // Notes each session asked about, so tests can tell whether the dialog was reached at all; the
    // answer "fail" stands for a runner error.
    previous_ = SetConsentDialogRunner([this](const base::Context&, const policy::PendingSession& session,
                                              const policy::Policy&) -> base::Result<std::string> {
      asked_.push_back(session.SessionKey);
      if (answer_ == "fail") return base::Fail(base::Error("dialog broke"));
      return answer_;
    });
  }
  void TearDown() override {
    SetConsentDialogRunner(previous_);
    server_.Stop();
    ScratchHomeTest::TearDown();
  }

  void hold(int n) {
    for (int i = 0; i < n; ++i) {
      model::Event e;
      e.EventUID = "evt_" + std::to_string(i);
      e.AgentType = "claude-code";
      e.SessionID = "s1";
      e.HookEvent = "prompt_submit";
      e.Prompt = "prompt " + std::to_string(i);
      e.Project.Key = "proj";
      e.Project.WorkspacePath = "/w/proj";
      ASSERT_TRUE(policy::StagePendingEvent(home_, base::Now(), e));
    }
  }
  bool held() { return policy::GetPendingSession(home_, kKey).has_value(); }
  // A failed count reads as -1, so it cannot pass for an empty queue.
  int64_t queued() { return queue::New(home_)->Count().value_or(-1); }
  policy::Policy savedPolicy() { return policy::LoadFrom(home_).policy; }

  tavoro::testing::FakeServer server_;
  ConsentDialogRunner previous_;
  std::string answer_;
  std::vector<std::string> asked_;
};

TEST_F(PromptSessionTest, AnswersResolveTheHeldSession) {
  struct Case {
    std::string_view answer;
    size_t uploaded;
    const char* session_decision;
    const char* project_rule;  // "" for none
  };
  const Case cases[] = {
      {kAnswerAllowOnce, 2, "allow", ""},
      {kAnswerAllowProject, 2, "allow", "allow"},
      {kAnswerDenyProject, 0, "deny", "deny"},
      {kAnswerSkipOnce, 0, "deny", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // An empty policy clears the rules and decisions of the case before; the allow rule of
    // kAnswerAllowProject would otherwise still be there for the next one.
    ASSERT_TRUE(policy::Save(home_, policy::Policy{}));
    // The server keeps uploads across cases, so only the growth is compared: 2 after an allowing
    // answer, 0 after a denying one.
    const size_t before = server_.UploadedEvents().size();
    hold(2);
    answer_ = c.answer;
    ASSERT_TRUE(RunPromptSession(base::Context::Background(), home_, std::string(" ") + std::string(kKey)));
    EXPECT_FALSE(held());
    // Empty in every case, for two reasons: allowed events were uploaded, denied ones were dropped
    // without being queued.
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(server_.UploadedEvents().size() - before, c.uploaded);

    const policy::Policy p = savedPolicy();
    auto decision = p.SessionDecisions.find(std::string(kKey));
    ASSERT_NE(decision, p.SessionDecisions.end());
    EXPECT_EQ(decision->second.Decision, c.session_decision);
    if (*c.project_rule == '\0') {
      EXPECT_TRUE(p.ProjectRules.empty());
    } else {
      ASSERT_EQ(p.ProjectRules.size(), 1u);
      EXPECT_EQ(p.ProjectRules[0].Decision, c.project_rule);
    }
  }
}

TEST_F(PromptSessionTest, LaterLeavesEverythingAsItWas) {
  hold(1);
  for (const char* answer : {"later", "something else"}) {
    answer_ = answer;
    EXPECT_TRUE(RunPromptSession(base::Context::Background(), home_, kKey));
    EXPECT_TRUE(held());
  }
  EXPECT_EQ(asked_.size(), 2u);
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_TRUE(savedPolicy().SessionDecisions.empty());
}

TEST_F(PromptSessionTest, FailedUploadLeavesTheReleasedEventsQueued) {
  server_.SetReply("POST", std::string(kBatchPath), tavoro::testing::FakeReply{503, "busy", {}});
  hold(3);
  answer_ = kAnswerAllowOnce;
  // Success despite the 503: the answer was carried out, and all three events wait in the queue.
  EXPECT_TRUE(RunPromptSession(base::Context::Background(), home_, kKey));
  EXPECT_FALSE(held());
  EXPECT_EQ(queued(), 3);
}

TEST_F(PromptSessionTest, Failures) {
  auto blank = RunPromptSession(base::Context::Background(), home_, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "session_key is required");

  {
    // The message depends on the language, so it is pinned for this block.
    const i18n::LangRestore english = i18n::WithLang("en");
    auto missing = RunPromptSession(base::Context::Background(), home_, kKey);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no held session " + std::string(kKey));
    EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist())) << missing.error().message();
  }
  EXPECT_TRUE(asked_.empty());

  hold(1);
  answer_ = "fail";
  auto broken = RunPromptSession(base::Context::Background(), home_, kKey);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "dialog broke");
  // A runner error returns before anything is resolved, so the session can be asked about again.
  EXPECT_TRUE(held());
}

}  // namespace
}  // namespace tavoro::capture
