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
  int flush(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    return ExecuteFlushCommand(args, out_, err_, home_);
  }
  base::StringOutput out_, err_;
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

TEST_F(FlushCommandTest, ReportedFailures) {
  EXPECT_EQ(flush({"--nosuch"}), 1);
  EXPECT_NE(err_.str().find("flag provided but not defined: -nosuch"), std::string::npos) << err_.str();

  ASSERT_TRUE(base::MkdirAll(home_));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/config.json", "{\"server_url\": 7}"));
  EXPECT_EQ(flush({}), 1);
  EXPECT_TRUE(err_.str().starts_with("load config failed: ")) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace tavoro::capture
