/*
 * Tests the fingerprints of the three agents' files and the cache that relies on them. The fixture
 * gives every test its own home folder and one fixed moment, so a file's age is set by the test
 * and not by how long it runs. The fingerprint tests add files step by step and compare each value
 * with an earlier one. The cache tests count real loads through metadataLoadCount, always as a
 * difference, because counter and tables belong to the whole process.
 */
#include "internal/sync/meta_cache.h"

#include <gtest/gtest.h>

#include "internal/sync/meta_fingerprint.h"
#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using namespace std::chrono_literals;

class MetaFingerprintTest : public ::testing::Test {
 protected:
  // The modification time is always given, since it helps decide whether a fingerprint is stable.
  void Write(std::string_view rel, std::string_view content, base::Time mtime) {
    testing::WriteTranscript(dir_.at(rel), content, mtime);
  }
  std::string home() const { return dir_.path(); }

  testing::TempDir dir_;
  // Read once per test and passed to every fingerprint call. It must stay declared before old_,
  // which is computed from it.
  base::Time now_ = base::Now();
  // An hour old, well outside the last second in which a file counts as still being written.
  base::Time old_ = now_ - 1h;
};

TEST_F(MetaFingerprintTest, CodexFilesAndTheirChanges) {
  // The starting point with no files at all; each step below is compared with the state before it.
  const metaFingerprint empty_home = computeCodexMetaFingerprint(home(), "", now_);
  EXPECT_EQ(empty_home.value.size(), 64u);
  EXPECT_TRUE(empty_home.stable) << "missing files never make it unstable";

  Write(".codex/session_index.jsonl", "{}\n", old_);
  const metaFingerprint with_index = computeCodexMetaFingerprint(home(), "", now_);
  EXPECT_NE(with_index.value, empty_home.value) << "a file that appears changes the fingerprint";

  Write(".codex/state_5.sqlite", "db", old_);
  const metaFingerprint state5 = computeCodexMetaFingerprint(home(), "", now_);
  EXPECT_NE(state5.value, with_index.value);
  // As a number 12 comes after 5, as text it comes before it, so picking the newest by text order
  // would stay with state_5.
  Write(".codex/state_12.sqlite", "db", old_);
  const metaFingerprint state12 = computeCodexMetaFingerprint(home(), "", now_);
  EXPECT_NE(state12.value, state5.value) << "a newer numbered database";
  Write(".codex/state_12.sqlite-wal", "wal", old_);
  EXPECT_NE(computeCodexMetaFingerprint(home(), "", now_).value, state12.value) << "its write-ahead log";
  // With nothing changed in between, two calls must agree, otherwise the cache would never have a
  // hit.
  EXPECT_EQ(computeCodexMetaFingerprint(home(), "", now_).value, computeCodexMetaFingerprint(home(), "", now_).value);

  // Only 300 ms before now_, while the other files are an hour old, so this one file makes the
  // whole fingerprint unstable.
  Write(".codex/.codex-global-state.json", "{}", now_ - 300ms);
  EXPECT_FALSE(computeCodexMetaFingerprint(home(), "", now_).stable) << "written within the last second";

  const metaFingerprint nothing = computeCodexMetaFingerprint("", "", now_);
  EXPECT_EQ(nothing.value, "");
  // For loadCached an unstable result means loading on every call and storing nothing.
  EXPECT_FALSE(nothing.stable);
}

TEST_F(MetaFingerprintTest, AntigravityRootsAndDescriptors) {
  // A last folder named config, in either case, is dropped to reach the root, and the custom root
  // comes before the one in the home.
  EXPECT_EQ(antigravityGeminiRootsForCache("/u", "/custom/Config"),
            (std::vector<std::string>{"/custom", "/u/.gemini"}));
  // The custom folder leads to the same root as the home, which must be listed once and not twice.
  EXPECT_EQ(antigravityGeminiRootsForCache("/u", "/u/.gemini/config/"), (std::vector<std::string>{"/u/.gemini"}));
  EXPECT_TRUE(antigravityGeminiRootsForCache("", " ").empty());

  const metaFingerprint before = computeAntigravityMetaFingerprint(home(), "", now_);
  Write(".gemini/antigravity/brain/conv-1/.system_generated/subagents/sub.json", "{}", old_);
  // Adding a file also updates the time of its folder. Setting it back leaves the new file as the
  // only difference.
  testing::SetModTime(dir_.at(".gemini/antigravity/brain/conv-1/.system_generated/subagents"), old_);
  const metaFingerprint with_subagent = computeAntigravityMetaFingerprint(home(), "", now_);
  EXPECT_NE(with_subagent.value, before.value);
  Write(".gemini/antigravity/brain/conv-1/.system_generated/subagents/notes.txt", "x", old_);
  // Set back again, so that the equality below cannot fail merely because the folder's own time
  // moved.
  testing::SetModTime(dir_.at(".gemini/antigravity/brain/conv-1/.system_generated/subagents"), old_);
  EXPECT_EQ(computeAntigravityMetaFingerprint(home(), "", now_).value, with_subagent.value) << "only .json files";
  Write(".gemini/config/projects/p.json", "{}", old_);
  EXPECT_NE(computeAntigravityMetaFingerprint(home(), "", now_).value, with_subagent.value);
}

TEST_F(MetaFingerprintTest, WorkBuddyFolders) {
  const metaFingerprint before = computeWorkBuddyMetaFingerprint(home(), "", now_);
  // A write-ahead log alone, without its database, must already change the value.
  Write(".codebuddy/workbuddy.db-wal", "wal", old_);
  EXPECT_NE(computeWorkBuddyMetaFingerprint(home(), "", now_).value, before.value);
  EXPECT_NE(computeWorkBuddyMetaFingerprint(home(), dir_.at("elsewhere"), now_).value, before.value)
      << "a custom folder adds its own lines";
}

TEST_F(MetaFingerprintTest, CachedIndexesAreLoadedOnceWhileTheFilesStayStable) {
  // Old enough to be stable, which is what allows the first load to be stored.
  Write(".codex/session_index.jsonl", "{\"id\":\"t1\",\"thread_name\":\"Fix the build\"}\n", old_);
  project::Cache mine(home());
  project::Cache theirs(home());
  // Other tests may have loaded indexes before, so only the growth from here on counts.
  const int64_t loads = metadataLoadCount();
  cachedIndex<parser::CodexMetadata> first = loadCodexMetadataCached(home(), "", &mine);
  cachedIndex<parser::CodexMetadata> second = loadCodexMetadataCached(home(), "", &theirs);
  // The first call loads and stores; the second finds the same key and fingerprint and only
  // copies.
  EXPECT_EQ(metadataLoadCount(), loads + 1);
  ASSERT_TRUE(first.index && second.index);
  EXPECT_NE(first.index.get(), second.index.get()) << "each caller gets its own copy";
  // Each copy points to the project cache of its own caller, although both come from one stored
  // index.
  EXPECT_EQ(first.index->ProjectCache, &mine);
  EXPECT_EQ(second.index->ProjectCache, &theirs);
  EXPECT_EQ(second.index->SessionIndexNames.at("t1"), "Fix the build");
  EXPECT_EQ(first.fingerprint, second.fingerprint);

  // A change is picked up; a file still being written is loaded on every call and never cached.
  Write(".codex/session_index.jsonl", "{\"id\":\"t1\",\"thread_name\":\"Renamed\"}\n", now_ - 200ms);
  cachedIndex<parser::CodexMetadata> fresh = loadCodexMetadataCached(home(), "", &mine);
  EXPECT_EQ(fresh.index->SessionIndexNames.at("t1"), "Renamed");
  EXPECT_NE(fresh.fingerprint, first.fingerprint);
  (void)loadCodexMetadataCached(home(), "", &mine);
  // One load for the first pair of calls, then one for each of the two calls made while the file
  // is fresh: three in all.
  EXPECT_EQ(metadataLoadCount(), loads + 3);
}

TEST_F(MetaFingerprintTest, AFullTableIsEmptiedBeforeTheNextStore) {
  // Other tests share the process table, so only what holds whatever it held before is checked:
  // after 64 new keys the last one is cached and the first was dropped with a full table.
  const int64_t loads = metadataLoadCount();
  std::vector<std::string> homes;
  // Twice the capacity of 32, so whatever the table held before, it fills up and is emptied at
  // least once after the first home was stored. The homes are never created; the test relies on
  // missing files leaving a fingerprint stable.
  for (int i = 0; i < 64; ++i) {
    homes.push_back(dir_.at("h" + std::to_string(i)));
    (void)loadWorkBuddyMetadataCached(homes.back(), "", nullptr);
  }
  // Every home is a new key, so none of them can be a hit.
  EXPECT_EQ(metadataLoadCount(), loads + 64);
  (void)loadWorkBuddyMetadataCached(homes.back(), "", nullptr);
  // The last home was stored after any emptying, so it is still there and adds no load.
  EXPECT_EQ(metadataLoadCount(), loads + 64);
  (void)loadWorkBuddyMetadataCached(homes.front(), "", nullptr);
  // The first home went with the full table and has to be loaded again.
  EXPECT_EQ(metadataLoadCount(), loads + 65);
}

TEST(MetaCacheKey, HomeCleanedCustomTrimmed) {
  // The length 7 is given because the text holds a NUL, at which a plain literal would end: four
  // bytes of home, the NUL and two of the custom folder.
  EXPECT_EQ(metaCacheKey("/u//x/", "  /c  "), std::string("/u/x\0/c", 7));
}

}  // namespace
}  // namespace tavoro::sync
