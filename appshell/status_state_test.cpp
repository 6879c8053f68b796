#include "appshell/status_state.h"

#include <gtest/gtest.h>

namespace tavoro::appshell {
namespace {

const base::Time kNow = base::FromUnix(1700000000);  // 2023-11-14T22:13:20Z

TEST(ParseStatusReply, Members) {
  auto reply = ParseStatusReply(R"({"connected":true,"queue_count":5,"pending_count":2,"autostart":true,
      "resolved_language":"en","hook_targets":[{"installed":true},{"installed":false},{},{"installed":true},"x"],
      "policy":{"upload_mode":"auto"}})",
                                kNow);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->connected);
  EXPECT_EQ(reply->queue_count, 5);
  EXPECT_EQ(reply->pending_count, 2);
  EXPECT_EQ(reply->installed_hooks, 2);
  EXPECT_EQ(reply->upload_mode, "auto");
  EXPECT_TRUE(reply->autostart);
  EXPECT_EQ(reply->resolved_language, "en");
  EXPECT_FALSE(reply->paused);

  auto wrong_types = ParseStatusReply(R"({"connected":"yes","queue_count":"5","policy":{"upload_mode":""}})", kNow);
  ASSERT_TRUE(wrong_types.has_value());
  EXPECT_FALSE(wrong_types->connected);
  EXPECT_EQ(wrong_types->queue_count, 0);
  EXPECT_EQ(wrong_types->upload_mode, "ask");

  EXPECT_FALSE(ParseStatusReply("[1]", kNow).has_value());
  EXPECT_FALSE(ParseStatusReply("", kNow).has_value());
}

TEST(ParseStatusReply, Paused) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"paused_until":"2023-11-14T23:13:20Z"})", true},
      {R"({"paused_until":"2023-11-14T21:13:20Z"})", false},
      {R"({"paused_until":"2023-11-15T01:13:20.5+02:00"})", true},
      {R"({"paused_until":"tomorrow"})", false},
      {R"({"paused_until":""})", false},
      {R"({"paused":true,"paused_until":"2000-01-01T00:00:00Z"})", true},
      {R"({"paused":false,"paused_until":"2099-01-01T00:00:00Z"})", false},
  };
  for (const auto& [policy, want] : cases) {
    auto reply = ParseStatusReply(R"({"policy":)" + policy + "}", kNow);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->paused, want) << policy;
  }
}

TEST(StatusItem, TitleAndTooltip) {
  struct Case {
    TrayStatusState state;
    std::string language, title, tooltip;
  };
  const std::vector<Case> cases = {
      {{.pendingCount = 1}, "en", " 1", "Tavoro (Offline) · Pending 1 · Queue 0"},
      {{.pendingCount = 1}, "zh-CN", " 1", "Tavoro (离线) · 待确认 1 · 队列 0"},
      {{.serverOnline = true, .pendingCount = 2, .queueCount = 5}, "en", " 2", "Tavoro (Online) · Pending 2 · Queue 5"},
      {{.serverOnline = true, .queueCount = 3}, "zh-CN", "", "Tavoro (在线) · 待确认 0 · 队列 3"},
      {{.serverOnline = true, .paused = true}, "en", "", "Tavoro (Paused) · Pending 0 · Queue 0"},
      {{.pendingCount = -1, .paused = true}, "zh-CN", "", "Tavoro (已暂停) · 待确认 -1 · 队列 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusTitle(c.state), c.title);
    EXPECT_EQ(StatusTooltip(c.state, c.language), c.tooltip);
  }
}

TEST(ApplyStatusReply, KeepsTheLanguageWhenTheReplyHasNone) {
  TrayStatusState state;
  ApplyStatusReply(state, {.connected = true, .resolved_language = "en"});
  ApplyStatusReply(state, {.pending_count = 4});
  EXPECT_TRUE(state.connected);
  EXPECT_FALSE(state.serverOnline);
  EXPECT_EQ(state.pendingCount, 4);
  EXPECT_EQ(state.resolvedLanguage, "en");
}

}  // namespace
}  // namespace tavoro::appshell
