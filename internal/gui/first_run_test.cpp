// The first-run connect and the initial sync, run on a console over a fixture HOME and the fake
// remote server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/policy/policy.h"
#include "internal/sync/scan_fixture.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace remote_testing = tavoro::testing;

namespace fixture = sync::fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const base::Time kNow = base::FromUnix(1767236400);  // 2026-01-01T03:00:00Z

class FirstRunTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    ServerOptions options = noPersist();
    options.Now = [] { return kNow; };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    stream_ = server_->Events().Subscribe(false);
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  void writeSession(std::string_view id, int days_ago) {
    fixture::Turn t;
    t.time = base::FormatRFC3339UTC(kNow - std::chrono::hours(24 * days_ago));
    t.prompt = "work " + std::string(id);
    t.reply = "ok";
    const std::string path = fixture::ClaudePath(user_home_, "-w-app", id);
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, fixture::ClaudeTranscript(id, "/w/app", {t})));
  }
  void signIn(std::string synced_at = "") {
    config::Config settings;
    settings.ServerURL = remote_.URL();
    settings.APIKey = "k1";
    settings.InitialSyncAt = std::move(synced_at);
    ASSERT_TRUE(config::Save(home_, settings));
  }
  std::vector<sseMessage> events() { return drain(stream_); }

  remote_testing::FakeServer remote_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
};

TEST_F(FirstRunTest, SyncsThirtyDaysOnceAndMarksTheSettings) {
  signIn();
  writeSession("recent", 2);
  writeSession("old", 45);
  auto [status, ran] = server_->runInitialSyncIfNeeded(base::Context::Background());
  ASSERT_TRUE(ran);
  EXPECT_TRUE(status.Completed);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.SessionsSynced, 1);
  EXPECT_EQ(status.EventsQueued, 1);
  EXPECT_EQ(status.EventsUploaded, 1);
  EXPECT_EQ(status.CompletedAt, "2026-01-01T03:00:00Z");
  EXPECT_EQ(remote_.UploadedEvents().size(), 1u);
  EXPECT_EQ(config::LoadFileFrom(home_).config.InitialSyncAt, "2026-01-01T03:00:00Z");

  const std::vector<sseMessage> sent = events();
  EXPECT_THAT(names(sent), ElementsAre("initial_sync_started", "initial_sync_done", "state_changed"));
  EXPECT_EQ(sent[0].Data, "{\"days\":30}");
  EXPECT_EQ(sent[1].Data,
            "{\"running\":false,\"completed\":true,\"days\":30,\"sessions_synced\":1,\"events_queued\":1,"
            "\"events_uploaded\":1,\"completed_at\":\"2026-01-01T03:00:00Z\"}");
  EXPECT_EQ(server_->getInitialSyncStatus(), status);

  EXPECT_FALSE(server_->runInitialSyncIfNeeded(base::Context::Background()).second) << "marked: never again";
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(FirstRunTest, NotDueOrNotWanted) {
  auto none = server_->runInitialSyncIfNeeded(base::Context::Background());
  EXPECT_FALSE(none.second) << "not signed in";
  EXPECT_EQ(base::json::Write(initialSyncStatusToJSON(none.first)), R"({"running":false,"completed":false})");

  signIn("2025-12-01T00:00:00Z");
  EXPECT_FALSE(server_->runInitialSyncIfNeeded(base::Context::Background()).second) << "already synced";

  signIn();
  policy::Policy manual;
  manual.FrontendEnabled = true;
  manual.UploadMode = "manual";
  ASSERT_TRUE(policy::Save(home_, manual));
  EXPECT_FALSE(server_->runInitialSyncIfNeeded(base::Context::Background()).second) << "manual mode";
  manual.FrontendEnabled = false;
  ASSERT_TRUE(policy::Save(home_, manual));
  EXPECT_TRUE(server_->runInitialSyncIfNeeded(base::Context::Background()).second)
      << "without console management the mode does not stop it";
  EXPECT_THAT(names(events()), ElementsAre("initial_sync_started", "initial_sync_done", "state_changed"));
}

TEST_F(FirstRunTest, NothingToQueueStillCompletes) {
  signIn();
  auto [status, ran] = server_->runInitialSyncIfNeeded(base::Context::Background());
  ASSERT_TRUE(ran);
  EXPECT_EQ(base::json::Write(initialSyncStatusToJSON(status)),
            R"({"running":false,"completed":true,"days":30,"completed_at":"2026-01-01T03:00:00Z"})");
  EXPECT_TRUE(remote_.RequestsTo("/api/v1/events/batch").empty());
  EXPECT_EQ(config::LoadFileFrom(home_).config.InitialSyncAt, "2026-01-01T03:00:00Z");
}

TEST_F(FirstRunTest, AFailedUploadStillMarksAndReportsItsError) {
  signIn();
  writeSession("recent", 1);
  remote_.SetReply("POST", "/api/v1/events/batch",
                   remote_testing::JSONReply(503, base::json::Parse(R"({"error":"busy"})").value()));
  auto [status, ran] = server_->runInitialSyncIfNeeded(base::Context::Background());
  ASSERT_TRUE(ran);
  EXPECT_TRUE(status.Completed);
  EXPECT_THAT(status.Error, ::testing::HasSubstr("busy"));
  EXPECT_EQ(status.RemainingQueue, 1);
  EXPECT_NE(config::LoadFileFrom(home_).config.InitialSyncAt, "") << "the events wait for the regular uploads";
}

TEST_F(FirstRunTest, TheConnectRunsOncePerDataHome) {
  // An agent appears after the first run: its hooks are not installed behind the user's back.
  ASSERT_TRUE(base::MkdirAll(user_home_ + "/.claude"));
  policy::Policy done;
  done.InitialConnectDone = true;
  ASSERT_TRUE(policy::Save(home_, done));
  EXPECT_THAT(server_->ensureInitialAutoConnect(), IsEmpty());
  EXPECT_FALSE(base::Exists(user_home_ + "/.claude/settings.json"));

  // A fresh data home with nothing detected is marked all the same.
  ASSERT_TRUE(base::RemoveAll(user_home_ + "/.claude"));
  ASSERT_TRUE(base::Remove(home_ + "/policy.json"));
  EXPECT_THAT(server_->ensureInitialAutoConnect(), IsEmpty());
  EXPECT_TRUE(policy::LoadFrom(home_).policy.InitialConnectDone);
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace tavoro::gui
