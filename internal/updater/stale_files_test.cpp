/*
 * Runs both cleanup functions over the same set of files, folders and links in a scratch folder
 * and compares what is left with a table. Each entry gets a set age, so the one-hour limit is
 * tested without waiting. The table holds one expectation per function, because plain downloads go
 * only in the downloads folder.
 */
#include "internal/updater/stale_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "internal/base/files.h"
#include "internal/updater/update_test_support.h"

namespace tavoro::updater {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

class StaleUpdateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array, and dir_ is
    // taken from it afterwards.
    char pattern[] = "/tmp/tavoro-stale-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  enum class Kind { kFile, kDir, kLink };
  struct Entry {
    std::string name;
    Kind kind;
    std::chrono::seconds age;
    bool kept_anywhere;   // by RemoveStaleUpdateFiles
    bool kept_downloads;  // by RemoveStaleDownloads
  };
  // A failed ASSERT leaves only this helper, not the test that called it.
  void make(const Entry& e) {
    const std::string path = dir_ + "/" + e.name;
    switch (e.kind) {
      case Kind::kFile:
        ASSERT_TRUE(base::WriteFileAtomic(path, "x"));
        break;
      case Kind::kDir:
        // The folder gets a subfolder and a file, so removing it works only if its contents go
        // too.
        ASSERT_TRUE(base::MkdirAll(path + "/inner"));
        ASSERT_TRUE(base::WriteFileAtomic(path + "/hop-0.tvpatch", "x"));
        break;
      case Kind::kLink:
        ASSERT_EQ(symlink("/etc/hostname", path.c_str()), 0);
        break;
    }
    // The age is set last because creating things inside a folder renews that folder's
    // modification time. SetFileAge does not follow links, so a link gets its own age and its
    // destination keeps its time.
    ASSERT_TRUE(SetFileAge(path, e.age)) << e.name;
  }

  std::string dir_;
};

// The pairs probe one condition at a time: 50 minutes stays where 2 hours goes, and a folder named
// "a-folder.tmp" or a link named "link.tmp" stays although the name fits a download.
TEST_F(StaleUpdateFiles, OnlyAnUpdatesOwnLeftoversOlderThanAnHourGo) {
  const std::vector<Entry> entries = {
      {".tavoro-update-1a2b", Kind::kFile, hours(2), false, false},
      {".tavoro-update-3c4d", Kind::kFile, minutes(50), true, true},
      {".tv-reconstructed-5e6f", Kind::kFile, hours(3), false, false},
      {".tv-patches-7a8b", Kind::kDir, hours(2), false, false},
      {".tv-patches-9c0d", Kind::kDir, minutes(5), true, true},
      {"tavoro-linux-amd64.1767000000000000000.tmp", Kind::kFile, hours(2), true, false},
      {"Tavoro-macos.dmg.1767000000000000001.tmp", Kind::kFile, minutes(30), true, true},
      {"a-folder.tmp", Kind::kDir, hours(2), true, true},
      {".tavoro-update-link", Kind::kLink, hours(2), true, true},
      {"link.tmp", Kind::kLink, hours(2), true, true},
      {"patcher.log", Kind::kFile, hours(5), true, true},
  };
  // Every entry is made afresh for each round, as the end of the round before removed them all.
  for (bool downloads : {false, true}) {
    for (const Entry& e : entries) make(e);
    if (downloads) {
      RemoveStaleDownloads(dir_, base::Now());
    } else {
      RemoveStaleUpdateFiles(dir_, base::Now());
    }
    for (const Entry& e : entries) {
      const bool kept = downloads ? e.kept_downloads : e.kept_anywhere;
      // Lstat looks at the entry itself, so a link counts as present without regard to its
      // destination.
      EXPECT_EQ(base::Lstat(dir_ + "/" + e.name).has_value(), kept)
          << e.name << (downloads ? " in the downloads folder" : " elsewhere");
      (void)base::RemoveAll(dir_ + "/" + e.name);
    }
  }
  // Neither the cleanups nor the test's own removal of the links may reach through to the file
  // they point to.
  EXPECT_TRUE(base::Exists("/etc/hostname"));

  // A folder that is missing or cannot be listed is left alone.
  RemoveStaleDownloads(dir_ + "/missing", base::Now());
}

}  // namespace
}  // namespace tavoro::updater
