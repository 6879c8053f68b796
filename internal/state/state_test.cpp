#include "internal/state/state.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"

namespace tavoro::state {
namespace {

using ::testing::MatchesRegex;

class StateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/state_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ + "/home/state";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  std::string recordPath(std::string_view agent, std::string_view key) const {
    return dir_ + "/" + base::Sha256Hex(std::string(agent) + ":" + std::string(key)) + ".json";
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (auto entries = base::ListDir(dir_)) {
      for (const auto& e : *entries) out.push_back(e.name);
    }
    return out;
  }
  void writeRaw(std::string_view agent, std::string_view key, std::string_view content) {
    ASSERT_TRUE(base::MkdirAll(dir_).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(recordPath(agent, key), content).has_value());
  }

  std::string root_;
  std::string dir_;
};

SessionState fullRecord() {
  SessionState s;
  s.TranscriptPath = "/Users/me/.claude/projects/x/abc.jsonl";
  s.TranscriptOffset = 123456;
  s.LastUserInput = "fix <the> & bug";
  s.LastCodexTotal = model::TokenUsage{1, 2, 3, 4, 5, 15};
  s.LastPromptUnixMs = 1734567890123;
  s.TurnCount = 7;
  s.SyncedTurns = 0;
  return s;
}

TEST_F(StateStoreTest, EncodesOnlyWhatIsSet) {
  struct Case {
    const char* name;
    SessionState state;
    const char* json;
  };
  SessionState offset_only;
  offset_only.TranscriptOffset = 5;
  SessionState synced_zero;
  synced_zero.SyncedTurns = 0;
  std::vector<Case> cases = {
      {"zero record", SessionState{}, R"({"transcript_offset":0})"},
      {"offset only", offset_only, R"({"transcript_offset":5})"},
      {"present zero synced turns", synced_zero, R"({"transcript_offset":0,"synced_turns":0})"},
      {"every field", fullRecord(),
       R"({"transcript_path":"/Users/me/.claude/projects/x/abc.jsonl","transcript_offset":123456,)"
       R"("last_user_input":"fix \u003cthe\u003e \u0026 bug","last_codex_total":{"input_tokens":1,)"
       R"("output_tokens":2,"cache_read_tokens":3,"cache_creation_tokens":4,"reasoning_tokens":5,)"
       R"("total_tokens":15},"last_prompt_unix_ms":1734567890123,"turn_count":7,"synced_turns":0})"},
  };
  Store store(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store.Save("claude-code", "s1", c.state).has_value());
    EXPECT_EQ(base::ReadFile(recordPath("claude-code", "s1")).value_or(""), c.json);
    auto loaded = store.Load("claude-code", "s1");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, c.state);
  }
}

TEST_F(StateStoreTest, AbsentSyncedTurnsStaysAbsent) {
  Store store(dir_);
  writeRaw("codex", "s", R"({"transcript_offset":9,"unknown":[1,2],"turn_count":3})");
  auto loaded = store.Load("codex", "s");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->TranscriptOffset, 9);
  EXPECT_EQ(loaded->TurnCount, 3);
  EXPECT_FALSE(loaded->SyncedTurns.has_value());
  EXPECT_FALSE(loaded->LastCodexTotal.has_value());
}

TEST_F(StateStoreTest, EmptyKeyNeverTouchesTheDisk) {
  // The directory's parent is a plain file: any attempt to create or read would fail.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/home", "x").has_value());
  Store store(dir_);
  SessionState s;
  s.TranscriptOffset = 4;
  EXPECT_TRUE(store.Save("codex", "", s).has_value());
  auto loaded = store.Load("codex", "");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, SessionState{});
  EXPECT_FALSE(store.Save("codex", "k", s).has_value());
}

TEST_F(StateStoreTest, FileNamesHashAgentAndKeyExactly) {
  Store store(dir_);
  SessionState s;
  s.TranscriptOffset = 1;
  ASSERT_TRUE(store.Save("codex", "abc", s).has_value());
  s.TranscriptOffset = 2;
  ASSERT_TRUE(store.Save("claude-code", "abc", s).has_value());
  s.TranscriptOffset = 3;
  ASSERT_TRUE(store.Save("codex", " abc", s).has_value());

  std::vector<std::string> files = names();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& name : files) EXPECT_THAT(name, MatchesRegex("[0-9a-f]{64}\\.json"));
  EXPECT_TRUE(base::Exists(recordPath("codex", "abc")));
  EXPECT_EQ(store.Load("codex", "abc")->TranscriptOffset, 1);
  EXPECT_EQ(store.Load("claude-code", "abc")->TranscriptOffset, 2);
  EXPECT_EQ(store.Load("codex", " abc")->TranscriptOffset, 3);
}

TEST_F(StateStoreTest, DeferredStoreWritesEachChangedRecordOnceAtCommit) {
  Store store = Store::Deferred(dir_);
  SessionState s = fullRecord();
  writeRaw("codex", "same", "{\"transcript_offset\":5}");
  writeRaw("codex", "changed", "{\"transcript_offset\":5}");
  struct stat before{};
  ASSERT_EQ(stat(recordPath("codex", "same").c_str(), &before), 0);

  // Read, changed, then changed back: nothing to write.
  SessionState same = *store.Load("codex", "same");
  same.TranscriptOffset = 9;
  ASSERT_TRUE(store.Save("codex", "same", same).has_value());
  same.TranscriptOffset = 5;
  ASSERT_TRUE(store.Save("codex", "same", same).has_value());
  // Two saves, the second seen by Load before anything reaches the disk.
  ASSERT_TRUE(store.Load("codex", "changed").has_value());
  s.TurnCount = 1;
  ASSERT_TRUE(store.Save("codex", "changed", s).has_value());
  EXPECT_EQ(store.Load("codex", "changed")->TurnCount, 1);
  s.TurnCount = 2;
  ASSERT_TRUE(store.Save("codex", "changed", s).has_value());
  // A record read as absent and left alone creates nothing.
  ASSERT_TRUE(store.Load("codex", "absent").has_value());
  ASSERT_TRUE(store.Save("codex", "absent", SessionState{}).has_value());
  EXPECT_EQ(Store(dir_).Load("codex", "changed")->TranscriptOffset, 5);

  ASSERT_TRUE(store.Commit().has_value());
  EXPECT_EQ(*Store(dir_).Load("codex", "changed"), s);
  EXPECT_FALSE(base::Exists(recordPath("codex", "absent")));
  struct stat after{};
  ASSERT_EQ(stat(recordPath("codex", "same").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names().size(), 2u);
}

// A listed store answers for records missing from its listing without a look at the disk, so a
// record that appears later stays unseen until the store itself saves one.
TEST_F(StateStoreTest, ListedStoreReadsOnlyWhatItsListingHolds) {
  {
    Store missing_folder = Store::Listed(dir_);
    writeRaw("claude-code", "late", "{\"transcript_offset\":4}");
    EXPECT_EQ(*missing_folder.Load("claude-code", "late"), SessionState{});
  }
  writeRaw("claude-code", "listed", "{\"transcript_offset\":3,\"synced_turns\":2}");
  writeRaw("claude-code", "damaged", "not json");
  Store store = Store::Listed(dir_);
  writeRaw("claude-code", "after", "{\"transcript_offset\":5}");

  EXPECT_EQ(store.Load("claude-code", "listed")->SyncedTurns, 2);
  EXPECT_EQ(store.Load("claude-code", "late")->TranscriptOffset, 4);
  EXPECT_EQ(*store.Load("claude-code", "after"), SessionState{});
  EXPECT_EQ(*store.Load("codex", "listed"), SessionState{});
  EXPECT_EQ(*store.Load("claude-code", "damaged"), SessionState{});
  EXPECT_EQ(base::ReadFile(recordPath("claude-code", "damaged") + ".corrupt").value_or(""), "not json");

  SessionState own;
  own.TranscriptOffset = 9;
  ASSERT_TRUE(store.Save("claude-code", "own", own).has_value());
  EXPECT_EQ(store.Load("claude-code", "own")->TranscriptOffset, 9);
  EXPECT_EQ(store.Load("claude-code", "after")->TranscriptOffset, 5);
}

TEST_F(StateStoreTest, DamagedRecordReadsAsZeroAndIsKeptAside) {
  const char* damaged[] = {"not json", "[1,2]", R"({"transcript_offset":"12"})", R"({"transcript_offset":1.5})",
                           R"({"last_codex_total":7})", " "};
  Store store(dir_);
  SessionState neighbour;
  neighbour.TranscriptOffset = 77;
  ASSERT_TRUE(store.Save("codex", "neighbour", neighbour).has_value());

  for (const char* content : damaged) {
    SCOPED_TRACE(content);
    writeRaw("codex", "s", content);
    auto loaded = store.Load("codex", "s");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, SessionState{});
    EXPECT_EQ(base::ReadFile(recordPath("codex", "s") + ".corrupt").value_or(""), content);

    SessionState fresh;
    fresh.TranscriptOffset = 10;
    ASSERT_TRUE(store.Save("codex", "s", fresh).has_value());
    EXPECT_EQ(store.Load("codex", "s")->TranscriptOffset, 10);
  }
  EXPECT_EQ(store.Load("codex", "neighbour")->TranscriptOffset, 77);
}

TEST_F(StateStoreTest, MissingOrEmptyFileIsTheZeroRecordAndOtherReadErrorsAreReported) {
  Store store(dir_);
  auto missing = store.Load("codex", "nothing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, SessionState{});

  writeRaw("codex", "empty", "");
  auto empty = store.Load("codex", "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, SessionState{});
  EXPECT_FALSE(base::Exists(recordPath("codex", "empty") + ".corrupt"));

  ASSERT_TRUE(base::MkdirAll(recordPath("codex", "dir")).has_value());
  EXPECT_FALSE(store.Load("codex", "dir").has_value());
}

TEST_F(StateStoreTest, ModesArePrivateWhateverTheUmask) {
  mode_t old_mask = umask(0);
  Store store(dir_);
  ASSERT_TRUE(store.Save("codex", "s", SessionState{}).has_value());
  ASSERT_TRUE(base::Chmod(recordPath("codex", "s"), 0644).has_value());
  ASSERT_TRUE(store.Save("codex", "s", fullRecord()).has_value());
  umask(old_mask);
  EXPECT_EQ(base::Stat(dir_)->mode, 0700u);
  EXPECT_EQ(base::Stat(root_ + "/home")->mode, 0700u);
  EXPECT_EQ(base::Stat(recordPath("codex", "s"))->mode, 0600u);
}

TEST_F(StateStoreTest, ConcurrentWritersOfOneRecordLeaveAValidFileAndNoTemporary) {
  constexpr int kWriters = 16;
  constexpr int kRounds = 50;
  Store store(dir_);
  std::vector<SessionState> records(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    records[i] = fullRecord();
    records[i].TranscriptOffset = i;
    records[i].LastUserInput = std::string(1000 + 500 * i, static_cast<char>('a' + i));
  }
  std::vector<int> failures(kWriters, 0);
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        for (int round = 0; round < kRounds; ++round) {
          if (!store.Save("codex", "shared", records[i])) ++failures[i];
        }
      });
    }
  }
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(failures[i], 0) << "writer " << i;
  EXPECT_EQ(names(), std::vector<std::string>{base::Sha256Hex("codex:shared") + ".json"});
  auto loaded = store.Load("codex", "shared");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_GE(loaded->TranscriptOffset, 0);
  ASSERT_LT(loaded->TranscriptOffset, kWriters);
  EXPECT_EQ(*loaded, records[loaded->TranscriptOffset]);
}

TEST(SessionStateTest, SetSyncedTurnsClampsNegatives) {
  struct Case {
    int64_t count;
    int64_t stored;
  } cases[] = {{-3, 0}, {0, 0}, {7, 7}};
  for (const Case& c : cases) {
    SessionState s;
    s.SetSyncedTurns(c.count);
    ASSERT_TRUE(s.SyncedTurns.has_value());
    EXPECT_EQ(*s.SyncedTurns, c.stored) << c.count;
  }
}

}  // namespace
}  // namespace tavoro::state
