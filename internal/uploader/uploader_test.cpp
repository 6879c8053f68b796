#include "internal/uploader/uploader.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/remote/client.h"
#include "tests/support/fake_server.h"

namespace tavoro::uploader {
namespace {

using testing::FakeReply;
using testing::FakeServer;

constexpr std::string_view kBatchPath = "/api/v1/events/batch";

class UploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/uploader_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    ASSERT_TRUE(server_.Start().has_value());
    auto q = queue::New(home_);
    ASSERT_TRUE(q.has_value());
    queue_.emplace(std::move(*q));
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(home_);
  }

  // Queues events "e0".."e<n-1>" in that order.
  void enqueue(int n) {
    for (int i = 0; i < n; ++i) {
      model::Event event;
      event.EventUID = "e" + std::to_string(i);
      event.AgentType = "claude-code";
      event.Prompt = "<b>&";
      ASSERT_TRUE(queue_->Enqueue(event).has_value());
    }
  }
  int64_t queued() { return queue_->Count().value_or(-1); }
  // As a hook would while a flush runs: queues an event, finds the lock taken and starts no uploader.
  void enqueueAsAHook() {
    model::Event late;
    late.EventUID = "late";
    late.AgentType = "claude-code";
    EXPECT_TRUE(queue_->Enqueue(late).has_value());
    auto busy = queue_->TryLock();
    EXPECT_TRUE(busy.has_value() && !busy->has_value());
  }

  Client client(std::string key = "k1") {
    config::Config settings;
    settings.ServerURL = " " + server_.URL() + "/ ";
    settings.APIKey = std::move(key);
    return NewClient(settings);
  }

  // The event_uid values of one recorded batch, in the order sent.
  static std::vector<std::string> uidsOf(const testing::RecordedRequest& request) {
    std::vector<std::string> uids;
    auto body = base::json::Parse(request.body);
    if (!body) return uids;
    for (const base::json::Value& event : body->Get("events")->AsArray()) uids.push_back(*event.GetString("event_uid"));
    return uids;
  }

  std::string home_;
  FakeServer server_;
  std::optional<queue::Queue> queue_;
};

TEST_F(UploaderTest, SendsTheQueueInBatchesOfFiftyInQueueOrder) {
  enqueue(120);
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(result.Uploaded, 120);
  EXPECT_EQ(result.Remaining, 0);
  EXPECT_FALSE(result.Busy);
  EXPECT_EQ(queued(), 0);

  const auto batches = server_.RequestsTo(kBatchPath);
  ASSERT_EQ(batches.size(), 3u);
  std::vector<std::string> sent;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch.method, "POST");
    EXPECT_EQ(batch.Header("Content-Type"), "application/json");
    EXPECT_EQ(batch.Header("Authorization"), "Bearer k1");
    const auto uids = uidsOf(batch);
    sent.insert(sent.end(), uids.begin(), uids.end());
  }
  EXPECT_EQ(uidsOf(batches[0]).size(), 50u);
  EXPECT_EQ(uidsOf(batches[1]).size(), 50u);
  EXPECT_EQ(uidsOf(batches[2]).size(), 20u);
  for (int i = 0; i < 120; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], "e" + std::to_string(i));
  // Compact, with the markup characters escaped as the server has always received them.
  EXPECT_NE(batches[0].body.find(R"("prompt":"\u003cb\u003e\u0026")"), std::string::npos) << batches[0].body;
}

TEST_F(UploaderTest, ProgressIsToldAfterEachAcceptedBatch) {
  enqueue(120);
  server_.SetNthReply("POST", std::string(kBatchPath), 3, FakeReply{503, "busy", {}});
  std::vector<std::pair<int64_t, int64_t>> told;
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client(),
                                        [&](int64_t handled, int64_t total) { told.emplace_back(handled, total); });
  EXPECT_FALSE(result.status);
  EXPECT_EQ(told, (std::vector<std::pair<int64_t, int64_t>>{{50, 120}, {100, 120}}));
}

TEST(StoppedByTimeLimit, OnlyTheCallersDeadlineAfterProgress) {
  const base::Context open = base::Context::Background();
  const base::Context timed_out = base::Context::WithTimeout(open, std::chrono::milliseconds(0));
  const base::Context cancelled = base::Context::WithCancel(open);
  cancelled.Cancel();
  auto failed = [](int64_t uploaded, int64_t remaining) {
    FlushResult r;
    r.Uploaded = uploaded;
    r.Remaining = remaining;
    r.status = base::Fail(base::ErrDeadlineExceeded());
    return r;
  };
  FlushResult finished;
  finished.Uploaded = 50;
  FlushResult arrived = failed(0, 2);
  arrived.Arrived = true;
  struct Case {
    const char* name;
    const base::Context* ctx;
    FlushResult result;
    bool want;
  };
  const Case cases[] = {
      {"deadline after progress", &timed_out, failed(50, 70), true},
      {"deadline before any batch", &timed_out, failed(0, 120), false},
      {"deadline after others left their events", &timed_out, arrived, true},
      {"cancelled after others left their events", &cancelled, arrived, false},
      {"a request's own time-out", &open, failed(50, 70), false},
      {"cancelled", &cancelled, failed(50, 70), false},
      {"finished in time", &timed_out, finished, false},
  };
  for (const Case& c : cases) EXPECT_EQ(StoppedByTimeLimit(*c.ctx, c.result), c.want) << c.name;
}

TEST_F(UploaderTest, ConversationTitlesLeaveMasked) {
  model::Event event;
  event.EventUID = "t1";
  event.RawMeta.emplace();
  event.RawMeta->Set("conversation_title", "deploy with sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789");
  ASSERT_TRUE(queue_->Enqueue(event).has_value());
  ASSERT_TRUE(FlushQueue(base::Context::Background(), *queue_, client()).status);
  const auto batches = server_.RequestsTo(kBatchPath);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].body.find("abcdefghijklmnop"), std::string::npos) << batches[0].body;
  EXPECT_NE(batches[0].body.find("deploy with"), std::string::npos);
}

TEST_F(UploaderTest, StopsAtTheFirstFailedBatchAndKeepsTheRest) {
  enqueue(120);
  server_.SetNthReply("POST", std::string(kBatchPath), 2, FakeReply{500, "database is down\n", {}});
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "upload failed: status 500: database is down");
  EXPECT_EQ(result.Uploaded, 50);
  EXPECT_EQ(result.Remaining, 70);
  EXPECT_EQ(server_.RequestsTo(kBatchPath).size(), 2u);

  auto left = queue_->List();
  ASSERT_TRUE(left.has_value());
  ASSERT_EQ(left->size(), 70u);
  EXPECT_EQ(left->front().Event.EventUID, "e50");

  const FlushResult retry = FlushQueue(base::Context::Background(), *queue_, client());
  EXPECT_TRUE(retry.status);
  EXPECT_EQ(retry.Uploaded, 70);
  EXPECT_EQ(queued(), 0);
}

TEST_F(UploaderTest, ErrorTextHoldsAtMost4096BytesOfTheReply) {
  enqueue(1);
  server_.SetReply("POST", std::string(kBatchPath), FakeReply{401, "  " + std::string(5000, 'x'), {}});
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "upload failed: status 401: " + std::string(4094, 'x'));
  EXPECT_EQ(queued(), 1);
}

// A batch is accepted only by the server's own answer to it, never by the answer to a GET that a
// redirect led to.
TEST_F(UploaderTest, RedirectedBatchIsAFailureThatKeepsTheQueue) {
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + std::string(kBatchPath);
  struct Case {
    int code;
    std::string location;
  };
  const Case cases[] = {{301, "/api/health"}, {302, "/api/health"}, {303, "/api/health"},
                        {307, elsewhere},     {308, elsewhere}};
  enqueue(3);
  for (const Case& c : cases) {
    server_.SetNthReply("POST", std::string(kBatchPath), 1, FakeReply{c.code, "", {{"Location", c.location}}});
    const size_t before = server_.Requests().size();
    const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
    ASSERT_FALSE(result.status) << c.code;
    EXPECT_EQ(result.status.error().message(), fmt::format("upload failed: status {}: ", c.code));
    EXPECT_EQ(result.Uploaded, 0) << c.code;
    EXPECT_EQ(result.Remaining, 3) << c.code;
    EXPECT_EQ(queued(), 3) << c.code;
    EXPECT_EQ(server_.Requests().size(), before + 1) << c.code;  // the redirect was not followed
  }
  EXPECT_TRUE(server_.UploadedEvents().empty());

  // A 307 to the same origin repeats the very batch there.
  server_.SetNthReply("POST", std::string(kBatchPath), 1,
                      FakeReply{307, "", {{"Location", std::string(kBatchPath) + "?moved=1"}}});
  const FlushResult moved = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_TRUE(moved.status) << moved.status.error().message();
  EXPECT_EQ(moved.Uploaded, 3);
  EXPECT_EQ(queued(), 0);
  const auto batches = server_.RequestsTo(kBatchPath);
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(batches.back().raw_query, "moved=1");
  EXPECT_EQ(batches.back().method, "POST");
  EXPECT_EQ(uidsOf(batches.back()), (std::vector<std::string>{"e0", "e1", "e2"}));
}

TEST_F(UploaderTest, BatchTooLargeIsSplitAndAnEventRefusedAloneIsSetAside) {
  for (int i = 0; i < 10; ++i) {
    model::Event event;
    event.EventUID = "e" + std::to_string(i);
    event.Prompt = i == 3 ? std::string(5000, 'p') : "small";
    ASSERT_TRUE(queue_->Enqueue(event).has_value());
  }
  auto listed = queue_->List();
  ASSERT_TRUE(listed.has_value());
  const std::string big_name = base::Base(listed->at(3).Path);
  server_.SetMaxBatchBytes(4000);

  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_TRUE(result.status) << result.status.error().message();
  EXPECT_EQ(result.Uploaded, 9);
  EXPECT_EQ(result.Rejected, 1);
  EXPECT_EQ(result.Remaining, 0);
  EXPECT_EQ(queued(), 0);
  std::vector<std::string> accepted;
  for (const base::json::Value& event : server_.UploadedEvents()) accepted.push_back(*event.GetString("event_uid"));
  EXPECT_EQ(accepted, (std::vector<std::string>{"e0", "e1", "e2", "e4", "e5", "e6", "e7", "e8", "e9"}));
  // The refused event is kept whole beside the queue, and later uploads leave it there.
  auto kept = base::ReadFile(queue_->Dir() + "/rejected/" + big_name);
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->find("\"event_uid\":\"e3\""), std::string::npos);
  const FlushResult again = FlushQueue(base::Context::Background(), *queue_, client());
  EXPECT_TRUE(again.status);
  EXPECT_EQ(again.Uploaded + again.Rejected, 0);
  EXPECT_TRUE(base::Exists(queue_->Dir() + "/rejected/" + big_name));
}

TEST_F(UploaderTest, OtherFailureWhileSplittingStopsAndKeepsWhatWasNotAccepted) {
  enqueue(4);
  server_.SetMaxBatchBytes(1);  // every batch is too large
  server_.SetNthReply("POST", std::string(kBatchPath), 3, FakeReply{200, "", {}});  // [e0] accepted
  server_.SetNthReply("POST", std::string(kBatchPath), 4, FakeReply{503, "busy", {}});  // [e1]
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().message(), "upload failed: status 503: busy");
  EXPECT_EQ(result.Uploaded, 1);
  EXPECT_EQ(result.Rejected, 0);
  EXPECT_EQ(result.Remaining, 3);
  EXPECT_EQ(queued(), 3);
  ASSERT_EQ(server_.RequestsTo(kBatchPath).size(), 4u);
  EXPECT_EQ(uidsOf(server_.RequestsTo(kBatchPath)[1]), (std::vector<std::string>{"e0", "e1"}));
}

TEST_F(UploaderTest, TransportFailureKeepsEverything) {
  enqueue(3);
  server_.Stop();
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.Uploaded, 0);
  EXPECT_EQ(result.Remaining, 3);
  EXPECT_EQ(queued(), 3);
}

TEST_F(UploaderTest, NoServerAddress) {
  Client no_server;
  // An empty queue is no reason to complain.
  FlushResult empty = FlushQueue(base::Context::Background(), *queue_, no_server);
  EXPECT_TRUE(empty.status);
  EXPECT_EQ(empty.Remaining, 0);

  enqueue(2);
  FlushResult result = FlushQueue(base::Context::Background(), *queue_, no_server);
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(base::Is(result.status.error(), ErrServerURLNotConfigured()));
  EXPECT_EQ(result.Uploaded, 0);
  EXPECT_EQ(result.Remaining, 2);
  EXPECT_EQ(queued(), 2);
  EXPECT_TRUE(no_server.UploadBatch(base::Context::Background(), {}));
}

TEST_F(UploaderTest, SentinelDiffersFromTheRemoteClients) {
  EXPECT_EQ(ErrServerURLNotConfigured().message(), remote::ErrServerURLNotConfigured().message());
  EXPECT_FALSE(base::Is(ErrServerURLNotConfigured(), remote::ErrServerURLNotConfigured()));
  EXPECT_FALSE(base::Is(remote::ErrServerURLNotConfigured(), ErrServerURLNotConfigured()));
}

TEST_F(UploaderTest, EmptyKeySendsNoAuthorization) {
  enqueue(1);
  ASSERT_TRUE(FlushQueue(base::Context::Background(), *queue_, client("  ")).status);
  const auto batches = server_.RequestsTo(kBatchPath);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_FALSE(batches[0].HasHeader("Authorization"));
}

TEST_F(UploaderTest, BusyWhileAnotherUploadHoldsTheLock) {
  enqueue(1);
  auto held = queue_->TryLock();
  ASSERT_TRUE(held.has_value() && held->has_value());
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  EXPECT_TRUE(result.Busy);
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.Uploaded + result.Remaining, 0);
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(queued(), 1);
}

// A hook that finds the lock taken starts no uploader: what it queues while a flush runs is sent by
// that flush before it ends.
TEST_F(UploaderTest, AnEventQueuedDuringTheFlushIsSentBeforeItEnds) {
  enqueue(1);
  std::mutex mu;
  std::vector<std::vector<std::string>> batches;
  base::HttpServer server;
  auto port = server.Start({}, [&](const base::HttpServerRequest& request, base::ResponseWriter& writer) {
    std::vector<std::string> uids;
    const base::json::Value body = base::json::Parse(request.body).value_or(base::json::Value());
    for (const base::json::Value& event : body.Get("events")->AsArray()) {
      uids.push_back(*event.GetString("event_uid"));
    }
    std::lock_guard lock(mu);
    batches.push_back(uids);
    // Queued after the flush listed the queue.
    if (batches.size() == 1) enqueueAsAHook();
    writer.Write("{}");
  });
  ASSERT_TRUE(port.has_value());
  config::Config settings;
  settings.ServerURL = "http://127.0.0.1:" + std::to_string(*port);
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, NewClient(settings));
  ASSERT_TRUE(server.Shutdown().has_value());
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.Uploaded, 2);
  EXPECT_EQ(result.Remaining, 0);
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"e0"}, {"late"}}));
  EXPECT_EQ(queued(), 0);
}

// The hook that left its event to a flush whose time then ran out is not forgotten: the flush
// reports it, so that its caller hands the rest to a background flush.
TEST_F(UploaderTest, AnEventQueuedWhileTheTimeRunsOutIsHandedOn) {
  enqueue(1);
  const base::Context ctx = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(300));
  base::HttpServer server;
  auto port = server.Start({}, [&](const base::HttpServerRequest&, base::ResponseWriter& writer) {
    enqueueAsAHook();
    // The answer comes after the caller's deadline, so nothing of this pass is taken.
    for (int i = 0; i < 3000 && !ctx.Done(); ++i) usleep(10'000);
    writer.Write("{}");
  });
  ASSERT_TRUE(port.has_value());
  config::Config settings;
  settings.ServerURL = "http://127.0.0.1:" + std::to_string(*port);
  const FlushResult result = FlushQueue(ctx, *queue_, NewClient(settings));
  ASSERT_TRUE(server.Shutdown().has_value());
  EXPECT_FALSE(result.status);
  EXPECT_EQ(result.Uploaded, 0);
  EXPECT_TRUE(result.Arrived);
  EXPECT_EQ(result.Remaining, 2);
  EXPECT_TRUE(StoppedByTimeLimit(ctx, result));
  EXPECT_EQ(queued(), 2);
}

// Files a listing cannot send do not keep the flush listing for ever.
TEST_F(UploaderTest, AnUnreadableFileEndsTheFlush) {
  enqueue(1);
  // Counted, but every listing skips it (its target is gone).
  ASSERT_EQ(symlink("/nonexistent", (queue_->Dir() + "/00000000000000000000-00000000.json").c_str()), 0);
  const FlushResult result = FlushQueue(base::Context::Background(), *queue_, client());
  EXPECT_TRUE(result.status);
  EXPECT_EQ(result.Uploaded, 1);
  EXPECT_EQ(server_.RequestsTo(kBatchPath).size(), 1u);
  EXPECT_EQ(queued(), 1);
}

TEST_F(UploaderTest, ZeroBatchSizeMeansFifty) {
  enqueue(51);
  Client c = client();
  c.BatchSize = 0;
  ASSERT_TRUE(FlushQueue(base::Context::Background(), *queue_, c).status);
  EXPECT_EQ(server_.RequestsTo(kBatchPath).size(), 2u);
}

}  // namespace
}  // namespace tavoro::uploader
