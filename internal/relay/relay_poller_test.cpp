/*
 * Runs the poller against a fake server and checks what reaches the notify and received hooks. The
 * fixture's hooks build a client for each poll and store notices and events under one mutex,
 * because one test polls from a second thread. The other fixture tests call pollRelayOnce directly
 * with state_, and their first poll serves as the seed before a relay can be announced. The
 * truncation test needs no fixture.
 */
#include "internal/relay/relay_poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "internal/config/config.h"
#include "tests/support/scratch_home.h"
#include "tests/support/fake_server.h"

namespace tavoro::relay {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;

struct Notice {
  std::string title, subtitle, body, tab;
  std::map<std::string, std::string> extras;
};

class RelayPollerTest : public ::testing::Test {
 protected:
  // The expected texts are English, so the language is fixed here and the earlier one is kept for
  // TearDown.
  void SetUp() override {
    language_ = i18n::ConfiguredLanguage();
    i18n::SetPreference("en");
    ASSERT_TRUE(remote_.Start());
    key_ = "tvk_first";
    // Reads key_ at each call, so a test can switch account between two polls by changing it.
    hooks_.client = [this]() -> base::Result<remote::Client> {
      config::Config settings;
      settings.ServerURL = remote_.URL();
      std::lock_guard lock(mu_);
      settings.APIKey = key_;
      return remote::NewClient(settings);
    };
    hooks_.notify = [this](const std::string& title, const std::string& subtitle, const std::string& body,
                           const std::string& tab, const std::map<std::string, std::string>& extras) {
      std::lock_guard lock(mu_);
      notices_.push_back({title, subtitle, body, tab, extras});
    };
    hooks_.received = [this](const json::Value& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(payload);
    };
  }
  void TearDown() override {
    remote_.Stop();
    i18n::SetPreference(language_);
  }
  void addRelay(const std::string& id, const std::string& title, const std::string& my_status = "",
                const std::string& project = "") {
    json::Object share;
    share.Set("id", id);
    share.Set("title", title);
    share.Set("my_status", my_status);
    share.Set("shared_by_name", "Lee");
    share.Set("project_name", project);
    remote_.AddShare(json::Value(std::move(share)));
  }
  // Returns a copy made under the lock, so a test can inspect it while the poller thread goes on
  // adding.
  std::vector<Notice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }
  std::vector<json::Value> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  std::string language_;
  tavoro::testing::FakeServer remote_;
  std::mutex mu_;
  std::string key_;
  relayPollHooks hooks_;
  std::vector<Notice> notices_;
  std::vector<json::Value> events_;
  relayPollState state_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(RelayPollerTest, TheFirstPollSeedsAndLaterPollsAnnounceOnlyPendingNewRelays) {
  addRelay("r1", "Old relay");
  addRelay("r2", "Old pending", "pending");
  pollRelayOnce(ctx_, state_, hooks_);
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(state_.initialized);
  const auto request = remote_.RequestsTo("/api/v1/shares").back();
  EXPECT_EQ(request.Query("box"), "received");
  EXPECT_EQ(request.Query("limit"), "50");

  // An answered relay raises nothing but still enters the seen set.
  addRelay("r3", "Already answered", "acknowledged");
  pollRelayOnce(ctx_, state_, hooks_);
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(state_.seen.count("r3"), 1u);

  addRelay("r4", "Design   review\nround 2", "", "web");
  pollRelayOnce(ctx_, state_, hooks_);
  ASSERT_EQ(notices().size(), 1u);
  const Notice n = notices()[0];
  EXPECT_EQ(n.title, "Tavoro Team Relay");
  EXPECT_EQ(n.subtitle, "From Lee · web");
  EXPECT_EQ(n.body, "Design review round 2");
  EXPECT_EQ(n.tab, "relay");
  // The extras are a std::map, so they come in key order, status before subtab, not in the order
  // the poller wrote them.
  EXPECT_THAT(n.extras, ElementsAre(std::pair<const std::string, std::string>("status", "pending"),
                                    std::pair<const std::string, std::string>("subtab", "received")));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].Get("new_count")->Int64(), 1);
  // The event carries the title with its inner white space, while the notice body above is
  // collapsed.
  EXPECT_EQ(*events()[0].GetString("latest_title"), "Design   review\nround 2");
  EXPECT_EQ(*events()[0].GetString("latest_from"), "Lee");

  // Nothing new: nothing raised.
  pollRelayOnce(ctx_, state_, hooks_);
  EXPECT_EQ(notices().size(), 1u);
}

TEST_F(RelayPollerTest, SeveralNewRelaysAreCountedTogether) {
  // Seeds from an empty list, which is enough to make the next relays count as new.
  pollRelayOnce(ctx_, state_, hooks_);
  addRelay("a1", "A");
  addRelay("a2", "B", "PENDING ");
  pollRelayOnce(ctx_, state_, hooks_);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].subtitle, "Received 2 new team relays");
  EXPECT_EQ(notices()[0].body, "A and 2 more tasks");
}

TEST_F(RelayPollerTest, AnotherAccountSeedsAgainAndFailuresKeepTheState) {
  addRelay("x1", "Seen");
  pollRelayOnce(ctx_, state_, hooks_);
  remote_.SetNthReply("GET", "/api/v1/shares", 1, tavoro::testing::JSONReply(500, json::Parse("{}").value()));
  addRelay("x2", "During an outage");
  pollRelayOnce(ctx_, state_, hooks_);
  // Still only x1: the failed listing did not record x2.
  EXPECT_EQ(state_.seen.size(), 1u);
  {
    std::lock_guard lock(mu_);
    key_ = "tvk_second";
  }
  pollRelayOnce(ctx_, state_, hooks_);
  // The new key changes the scope, so x1 and x2 are seeded together without a notice.
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(state_.seen.size(), 2u);
  EXPECT_EQ(state_.scope_key, remote_.URL() + "|tvk_second");
}

TEST_F(RelayPollerTest, TheRunningPollerRaisesRelayReceivedForARelayAddedLater) {
  addRelay("before", "Before");
  const base::Context ctx = base::Context::WithCancel(base::Context::Background());
  std::jthread poller([ctx, hooks = hooks_] { runRelayPoller(ctx, hooks, std::chrono::milliseconds(20)); });
  // Polls run one after another, so a second request proves the first poll has finished seeding.
  // Adding the relay sooner could put it into the seed, and it would never be announced.
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return remote_.RequestsTo("/api/v1/shares").size() >= 2; }));
  EXPECT_TRUE(events().empty());
  addRelay("after", "After");
  EXPECT_TRUE(tavoro::testing::WaitUntil([&] { return !events().empty(); }));
  ctx.Cancel();
  poller.join();
  // After the join no further poll can run, so the count is final; one event means that repeated
  // polls did not announce the relay twice.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(*events()[0].GetString("latest_title"), "After");
}

TEST(TruncateNotifyBody, CutsCodePointsAndCollapsesSpace) {
  EXPECT_EQ(truncateNotifyBody(std::string(100, 'x'), 80), std::string(79, 'x') + "…");
  EXPECT_EQ(truncateNotifyBody("  a \n\t b  ", 80), "a b");
  EXPECT_EQ(truncateNotifyBody("   ", 5), "");
  // Four code points exceed 3, so two are kept and the ellipsis is the third; the count is in
  // characters, not UTF-8 bytes.
  EXPECT_EQ(truncateNotifyBody("接力任务", 3), "接力…");
  EXPECT_EQ(truncateNotifyBody("abc", 1), "a");
  EXPECT_EQ(truncateNotifyBody("abc", 0), "abc");
  EXPECT_EQ(truncateNotifyBody("abc", 3), "abc");
}

}  // namespace
}  // namespace tavoro::relay
