#include "internal/capture/queue_flush.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text_io.h"
#include "internal/config/config.h"
#include "tests/support/scratch_home.h"
#include "internal/queue/queue.h"
#include "tests/support/fake_server.h"

namespace tavoro::capture {
namespace {

class FlushCommandTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    i18n::SetPreference("");
    ScratchHomeTest::TearDown();
  }
  int flush(const std::vector<std::string>& args, std::chrono::milliseconds limit = kFlushCommandTimeout) {
    out_.clear();
    err_.clear();
    auto spawn = [this](const std::string& executable) -> base::Status {
      spawned_.push_back(executable);
      return {};
    };
    return ExecuteFlushCommand(args, out_, err_, home_, spawn, limit);
  }
  void serveAndQueue(const tavoro::testing::FakeServer& server, int events) {
    config::Config settings;
    settings.ServerURL = server.URL();
    ASSERT_TRUE(config::Save(home_, settings));
    auto queue = queue::New(home_);
    ASSERT_TRUE(queue);
    for (int i = 0; i < events; ++i) {
      model::Event event;
      event.EventUID = "evt_" + std::to_string(1000 + i);
      ASSERT_TRUE(queue->Enqueue(event));
    }
  }
  base::StringOutput out_, err_;
  std::vector<std::string> spawned_;
};

TEST_F(FlushCommandTest, EmptyQueueWithOrWithoutOnce) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  config::Config settings;
  settings.ServerURL = server.URL();
  ASSERT_TRUE(config::Save(home_, settings));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--once"},
                                               std::vector<std::string>{"--once=false"}}) {
    EXPECT_EQ(flush(args), 0);
    EXPECT_EQ(out_.str(), "flushed 0 event(s), 0 remaining\n");
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FlushCommandTest, EventsRefusedAloneAreCountedAsRejected) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  config::Config settings;
  settings.ServerURL = server.URL();
  ASSERT_TRUE(config::Save(home_, settings));
  auto queue = queue::New(home_);
  ASSERT_TRUE(queue);
  for (const std::string& prompt : {std::string("short"), std::string(3000, 'x'), std::string("short")}) {
    model::Event event;
    event.EventUID = "evt_" + std::to_string(prompt.size());
    event.Prompt = prompt;
    ASSERT_TRUE(queue->Enqueue(event));
  }
  server.SetMaxBatchBytes(2000);
  EXPECT_EQ(flush({}), 0);
  EXPECT_EQ(out_.str(), "flushed 2 event(s), 0 remaining, 1 rejected (moved to queue/rejected)\n");
  EXPECT_EQ(err_.str(), "");
  auto rejected = base::ListDir(queue->Dir() + "/rejected");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->size(), 1u);

  // A failure after a rejection names all three counts.
  model::Event big;
  big.EventUID = "evt_big";
  big.Prompt = std::string(3000, 'y');
  ASSERT_TRUE(queue->Enqueue(big));
  model::Event later;
  later.EventUID = "evt_later";
  ASSERT_TRUE(queue->Enqueue(later));
  server.SetNthReply("POST", "/api/v1/events/batch", 3, tavoro::testing::FakeReply{503, "busy", {}});
  EXPECT_EQ(flush({}), 1);
  EXPECT_EQ(err_.str(), "flush error (sent=0, remaining=1, rejected=1): upload failed: status 503: busy\n");
  EXPECT_EQ(queue->Count().value_or(-1), 1);
}

TEST_F(FlushCommandTest, ALongPassShowsItsProgressOnATerminal) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_NO_FATAL_FAILURE(serveAndQueue(server, 400));
  server.SlowBatches(1, std::chrono::milliseconds(150));  // eight batches: well over a second
  err_.SetTerminal(true);
  EXPECT_EQ(flush({}), 0);
  EXPECT_EQ(out_.str(), "flushed 400 event(s), 0 remaining\n");
  EXPECT_NE(err_.str().find("\r\x1b[Kuploading 400 / 400 events"), std::string::npos) << err_.str();
  EXPECT_TRUE(err_.str().ends_with("\r\x1b[K")) << "the line is cleared before the summary";
  EXPECT_EQ(err_.str().find("uploading 0 /"), std::string::npos);
  err_.SetTerminal(false);
}

TEST_F(FlushCommandTest, TheTimeLimitHandsAMovingUploadToABackgroundFlush) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_NO_FATAL_FAILURE(serveAndQueue(server, 120));
  server.SlowBatches(2, std::chrono::minutes(2));  // the first batch goes, the second hangs
  // Generous: the first batch must get through on a loaded machine too.
  EXPECT_EQ(flush({}, std::chrono::seconds(4)), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "flushed 50 event(s); the time limit ended this pass, the 70 left go on in a background "
            "`tavoro flush --once`\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(spawned_, std::vector<std::string>{""});
  EXPECT_EQ(queue::New(home_)->Count().value_or(-1), 70);
  server.Stop();

  // A server that takes nothing before the limit is a failure, and nothing is started.
  tavoro::testing::FakeServer stuck;
  ASSERT_TRUE(stuck.Start());
  ASSERT_NO_FATAL_FAILURE(serveAndQueue(stuck, 0));
  stuck.SlowBatches(1, std::chrono::minutes(2));
  spawned_.clear();
  EXPECT_EQ(flush({}, std::chrono::milliseconds(300)), 1);
  EXPECT_TRUE(err_.str().starts_with("flush error (sent=0, remaining=70): ")) << err_.str();
  EXPECT_TRUE(spawned_.empty());
}

// A key the server refuses is told as a missing sign-in, in both languages.
TEST_F(FlushCommandTest, ARefusedKeyHintsAtSigningIn) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  ASSERT_NO_FATAL_FAILURE(serveAndQueue(server, 3));
  server.RequireAPIKey("tvk_the_real_one");
  EXPECT_EQ(flush({}), 1);
  EXPECT_EQ(err_.str(),
            "flush error (sent=0, remaining=3): upload failed: status 401: {\"error\":\"unauthorized\"}; not signed in "
            "(run `tavoro login`)\n");
  i18n::SetPreference("zh-CN");
  EXPECT_EQ(flush({}), 1);
  EXPECT_EQ(err_.str(),
            "队列上报失败 (sent=0, remaining=3): upload failed: status 401: {\"error\":\"unauthorized\"}；未登录（请运行 "
            "`tavoro login`）\n");
  EXPECT_EQ(queue::New(home_)->Count().value_or(-1), 3);
}

TEST_F(FlushCommandTest, ReportedFailures) {
  EXPECT_EQ(flush({"--nosuch"}), 1);
  EXPECT_NE(err_.str().find("flag provided but not defined: --nosuch"), std::string::npos) << err_.str();

  ASSERT_TRUE(base::MkdirAll(home_));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/config.json", "{\"server_url\": 7}"));
  EXPECT_EQ(flush({}), 1);
  EXPECT_TRUE(err_.str().starts_with("load config failed: ")) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace tavoro::capture
