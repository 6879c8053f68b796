#include "internal/queue/queue.h"

#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/time.h"

namespace tavoro::queue {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/queue_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  Queue open() const {
    auto q = New(home_);
    EXPECT_TRUE(q.has_value());
    return std::move(*q);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (auto entries = base::ListDir(home_ + "/queue")) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }
  void put(const std::string& name, std::string_view content) {
    ASSERT_TRUE(base::MkdirAll(home_ + "/queue").has_value());
    ASSERT_TRUE(base::WriteFileAtomic(home_ + "/queue/" + name, content).has_value());
  }

  std::string root_;
  std::string home_;
};

model::Event event(std::string uid) {
  model::Event e;
  e.EventUID = std::move(uid);
  e.AgentType = "codex";
  e.HookEvent = "turn_complete";
  e.SessionID = "s1";
  e.Prompt = "fix <it> & ship";
  return e;
}

std::vector<std::string> uids(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(item.Event.EventUID);
  return out;
}

TEST_F(QueueTest, MissingDirectoryIsAnEmptyQueueAndEnqueueCreatesIt) {
  Queue q = open();
  EXPECT_EQ(q.Dir(), home_ + "/queue");
  auto items = q.List();
  ASSERT_TRUE(items.has_value());
  EXPECT_TRUE(items->empty());
  EXPECT_EQ(q.Count().value_or(-1), 0);
  EXPECT_FALSE(base::Exists(home_));

  mode_t old_mask = umask(0);
  auto path = q.Enqueue(event("e1"));
  umask(old_mask);
  ASSERT_TRUE(path.has_value()) << path.error().message();
  EXPECT_EQ(base::Dir(*path), q.Dir());
  EXPECT_THAT(base::Base(*path), MatchesRegex("[0-9]{20}-[0-9a-f]{8}\\.json"));
  EXPECT_EQ(base::Stat(home_)->mode, 0700u);
  EXPECT_EQ(base::Stat(q.Dir())->mode, 0700u);
  EXPECT_EQ(base::Stat(*path)->mode, 0600u);
  EXPECT_EQ(base::ReadFile(*path).value_or(""), base::json::Write(model::EventToJSON(event("e1"))));
  EXPECT_EQ(names(), std::vector<std::string>{base::Base(*path)});  // no temporary left behind

  items = q.List();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].Path, *path);
  EXPECT_EQ((*items)[0].Event, event("e1"));
}

TEST_F(QueueTest, ThousandEnqueuesListBackInEnqueueOrder) {
  Queue q = open();
  std::vector<std::string> enqueued;
  for (int i = 0; i < 1000; ++i) {
    // Descending uids, so that an order by anything but enqueue time shows.
    enqueued.push_back(fmt::format("evt_{:04d}", 999 - i));
    ASSERT_TRUE(q.Enqueue(event(enqueued.back())).has_value());
  }
  EXPECT_EQ(q.Count().value_or(-1), 1000);
  auto items = q.List();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(uids(*items), enqueued);
}

TEST_F(QueueTest, OnlyVisibleJsonFilesAreQueued) {
  Queue q = open();
  auto path = q.Enqueue(event("kept"));
  ASSERT_TRUE(path.has_value());
  std::string valid = base::json::Write(model::EventToJSON(event("hidden")));
  put(".00000000000000000001-aaaaaaaa.json.tmp.0123", valid);
  put(".hidden.json", valid);
  put("00000000000000000002-bbbbbbbb.json.corrupt", valid);
  put("notes.txt", valid);
  ASSERT_TRUE(base::MkdirAll(q.Dir() + "/00000000000000000003-cccccccc.json").has_value());

  EXPECT_EQ(q.Count().value_or(-1), 1);
  auto items = q.List();
  ASSERT_TRUE(items.has_value());
  EXPECT_THAT(uids(*items), ElementsAre("kept"));
}

TEST_F(QueueTest, DamagedFilesAreSetAsideNotDroppedAndNotListed) {
  struct Damaged {
    const char* name;
    const char* content;
  } damaged[] = {
      {"00000000000000000001-00000001.json", ""},
      {"00000000000000000002-00000002.json", "{\"event_uid\":"},
      {"00000000000000000003-00000003.json", "[1,2,3]"},
      {"00000000000000000004-00000004.json", R"({"event_uid":5})"},
      {"00000000000000000005-00000005.json", R"({"event_uid":"x","tools_used":"Read"})"},
      // Valid JSON that holds no event.
      {"00000000000000000006-00000006.json", "null"},
      {"00000000000000000007-00000007.json", "{}"},
      {"00000000000000000008-00000008.json", R"({"event_uid":"","agent_type":"codex"})"},
  };
  Queue q = open();
  for (const Damaged& d : damaged) put(d.name, d.content);
  auto good = q.Enqueue(event("good"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(q.Count().value_or(-1), 9);

  auto items = q.List();
  ASSERT_TRUE(items.has_value());
  EXPECT_THAT(uids(*items), ElementsAre("good"));
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.name);
    std::string path = q.Dir() + "/" + d.name;
    EXPECT_FALSE(base::Exists(path));
    EXPECT_EQ(base::ReadFile(path + ".corrupt").value_or("<missing>"), d.content);
  }
  EXPECT_EQ(q.Count().value_or(-1), 1);
  EXPECT_THAT(uids(q.List().value()), ElementsAre("good"));
}

TEST_F(QueueTest, ListingRemovesTemporariesOfKilledEnqueuesOnceTheyAreAMinuteOld) {
  Queue q = open();
  ASSERT_TRUE(q.Enqueue(event("a")).has_value());
  const std::string stale = ".00000000000000000001-aaaaaaaa.json.tmp.0123456789abcdef";
  const std::string fresh = ".00000000000000000002-bbbbbbbb.json.tmp.fedcba9876543210";
  const std::string other = ".notes.tmp";
  for (const std::string& name : {stale, fresh, other}) put(name, "{\"event_uid\":\"half");
  const int64_t two_minutes_ago = base::Unix(base::Now()) - 120;
  const struct timespec times[2] = {{two_minutes_ago, 0}, {two_minutes_ago, 0}};
  for (const std::string& name : {stale, other}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (q.Dir() + "/" + name).c_str(), times, 0), 0);
  }

  EXPECT_THAT(uids(q.List().value()), ElementsAre("a"));
  EXPECT_FALSE(base::Exists(q.Dir() + "/" + stale));
  EXPECT_TRUE(base::Exists(q.Dir() + "/" + fresh));  // may still be in the middle of its write
  EXPECT_TRUE(base::Exists(q.Dir() + "/" + other));  // not a temporary of ours
}

TEST_F(QueueTest, UnreadableFileIsSkippedAndStays) {
  Queue q = open();
  ASSERT_TRUE(q.Enqueue(event("a")).has_value());
  // A dangling link is listed as a non-directory entry but cannot be read.
  std::string dangling = q.Dir() + "/00000000000000000001-deadbeef.json";
  ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_THAT(uids(q.List().value()), ElementsAre("a"));
  EXPECT_TRUE(base::Lstat(dangling).has_value());
  EXPECT_FALSE(base::Lstat(dangling + ".corrupt").has_value());
}

TEST_F(QueueTest, RemoveToleratesMissingPathsAndTriesEveryPath) {
  Queue q = open();
  std::string a = q.Enqueue(event("a")).value();
  std::string b = q.Enqueue(event("b")).value();
  std::string c = q.Enqueue(event("c")).value();
  EXPECT_TRUE(q.Remove({a, q.Dir() + "/gone.json"}).has_value());
  EXPECT_TRUE(q.Remove({a}).has_value());

  // A non-empty directory cannot be removed: reported, while the paths after it still go.
  std::string stuck = q.Dir() + "/stuck";
  ASSERT_TRUE(base::MkdirAll(stuck + "/inside").has_value());
  auto st = q.Remove({b, stuck, c});
  EXPECT_FALSE(st.has_value());
  EXPECT_FALSE(base::Exists(b));
  EXPECT_FALSE(base::Exists(c));
  EXPECT_EQ(q.Count().value_or(-1), 0);
}

TEST_F(QueueTest, ListFailsWhenTheQueuePathIsNotADirectory) {
  ASSERT_TRUE(base::MkdirAll(home_).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/queue", "x").has_value());
  Queue q = open();
  EXPECT_FALSE(q.List().has_value());
  EXPECT_FALSE(q.Count().has_value());
  EXPECT_FALSE(q.Enqueue(event("a")).has_value());
}

}  // namespace
}  // namespace tavoro::queue
