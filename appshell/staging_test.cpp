#include "appshell/staging.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace tavoro::appshell {
namespace {

TEST(CompareVersions, Table) {
  struct Case {
    std::string a, b;
    std::optional<int> want;
  };
  const std::vector<Case> cases = {
      {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.10.0", -1}, {"v2.0", "1.9.9", 1}, {"1.2", "1.2.0", 0},
      {"1.2.0-rc1", "1.2.0", -1}, {"0.2.33", "0.2.32", 1}, {"dev", "1.0", std::nullopt}, {"", "1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/appshell_staging.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    places_ = {root_ + "/home", root_ + "/data"};
    ASSERT_TRUE(base::MkdirAll(root_ + "/bundle/Contents/MacOS").has_value());
    ASSERT_TRUE(base::MkdirAll(places_.home).has_value());
    bundled_ = root_ + "/bundle/Contents/MacOS/tavoro";
    stable_ = places_.home + "/.local/bin/tavoro";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  // A program that says its version the way tavoro does.
  static void writeProgram(const std::string& path, std::string_view version) {
    ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\necho tavoro " + std::string(version) + "\n", {.mode = 0755})
                    .has_value());
  }
  static std::string content(const std::string& path) { return base::ReadFile(path).value_or(""); }
  static ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::string root_, bundled_, stable_;
  StagingPlaces places_;
  std::mutex lock_;
};

TEST_F(StagingTest, MissingCopyIsWritten) {
  writeProgram(bundled_, "1.0.0");
  EXPECT_EQ(StageBundledBinaryToStablePath(bundled_, places_, lock_), stable_);
  EXPECT_EQ(content(stable_), content(bundled_));
  EXPECT_EQ(base::Stat(stable_)->mode, 0755u);
}

TEST_F(StagingTest, IdenticalCopyIsLeftAlone) {
  writeProgram(bundled_, "1.0.0");
  writeProgram(stable_, "1.0.0");
  const ino_t before = inode(stable_);
  EXPECT_EQ(StageBundledBinaryToStablePath(bundled_, places_, lock_), stable_);
  EXPECT_EQ(inode(stable_), before);
}

TEST_F(StagingTest, OlderCopyIsReplaced) {
  writeProgram(bundled_, "1.1.0");
  writeProgram(stable_, "1.0.9");
  EXPECT_EQ(StageBundledBinaryToStablePath(bundled_, places_, lock_), stable_);
  EXPECT_EQ(content(stable_), content(bundled_));
}

// A newer copy was written by an update: the shell must not undo it.
TEST_F(StagingTest, NewerCopyIsKept) {
  writeProgram(bundled_, "1.1.0");
  writeProgram(stable_, "1.2.0");
  const std::string newer = content(stable_);
  EXPECT_EQ(StageBundledBinaryToStablePath(bundled_, places_, lock_), stable_);
  EXPECT_EQ(content(stable_), newer);
}

TEST_F(StagingTest, FallsBackToTheDataHomeThenToTheSource) {
  writeProgram(bundled_, "1.0.0");
  // ~/.local cannot be a folder.
  ASSERT_TRUE(base::WriteFileAtomic(places_.home + "/.local", "x").has_value());
  EXPECT_EQ(StageBundledBinaryToStablePath(bundled_, places_, lock_), places_.data_home + "/bin/tavoro");
  EXPECT_EQ(StageBundledBinaryToStablePath(root_ + "/missing", places_, lock_), root_ + "/missing");
}

TEST_F(StagingTest, SiblingLookupOrder) {
  writeProgram(bundled_, "1.0.0");
  AppInfo info{.bundle_path = root_ + "/bundle", .executable_path = root_ + "/bundle/Contents/MacOS/Tavoro"};
  EXPECT_EQ(FindSiblingTavoroBinary(info), bundled_);
  writeProgram(root_ + "/argv/tavoro", "1.0.0");
  info.executable_path = root_ + "/elsewhere/Tavoro";
  info.arguments = {root_ + "/argv/Tavoro"};
  EXPECT_EQ(FindSiblingTavoroBinary(info), root_ + "/argv/tavoro");
  info.arguments.clear();
  EXPECT_EQ(FindSiblingTavoroBinary(info), bundled_);
  info.bundle_path.clear();
  EXPECT_EQ(FindSiblingTavoroBinary(info), std::nullopt);
}

}  // namespace
}  // namespace tavoro::appshell
