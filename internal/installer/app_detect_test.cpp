#include "internal/installer/app_detect.h"

#include <gtest/gtest.h>

#include "internal/base/files.h"

#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

// The system folders live below a fixture root instead of "/".
class AppDetectTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    system_root_ = root_ + "/sys";
    makeDir(system_root_);
  }
  InstallerOptions discovery() const {
    InstallerOptions options;
    options.EnableSystemDiscovery = true;
    options.SystemRoot = system_root_;
    return options;
  }
  std::string system_root_;
};

TEST_F(AppDetectTest, SearchOrderApplicationsCommandsExtensions) {
  const targetProfile& codex = *findProfile("codex");
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), "");

  makeDir(inHome(".vscode-insiders/extensions/openai.chatgpt-0.9"));
  makeDir(inHome(".vscode/extensions/OpenAI.ChatGPT-2.0"));
  makeDir(inHome(".vscode/extensions/openai.chatgpt-1.0"));
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), inHome(".vscode/extensions/OpenAI.ChatGPT-2.0"))
      << "first folder in name order in the first extension folder";

  writeFile(system_root_ + "/usr/local/bin/CODEX", "", 0755);
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), system_root_ + "/usr/local/bin/CODEX");

  writeFile(bin_ + "/codex", "#!/bin/sh\n", 0755);
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), bin_ + "/codex") << "the search path comes first";

  makeDir(inHome("Applications/Codex.app"));
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), inHome("Applications/Codex.app"));
  makeDir(system_root_ + "/Applications/Utilities/Codex Beta.app");
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), system_root_ + "/Applications/Utilities/Codex Beta.app");
}

// Folder listings are kept between detections, but never past a change of the folder.
TEST_F(AppDetectTest, AProgramAddedOrRemovedIsSeenAtOnce) {
  const targetProfile& codex = *findProfile("codex");
  const std::string folder = system_root_ + "/usr/local/bin";
  writeFile(folder + "/other", "", 0755);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(detectAppPath(home_, codex, discovery()), "");
    writeFile(folder + "/Codex", "", 0755);
    EXPECT_EQ(detectAppPath(home_, codex, discovery()), folder + "/Codex");
    ASSERT_TRUE(base::Remove(folder + "/Codex").has_value());
  }
  EXPECT_EQ(detectAppPath(home_, codex, discovery()), "");
}

TEST_F(AppDetectTest, SkipAppSearchAndExtraFolders) {
  makeDir(system_root_ + "/Applications/Claude.app");
  InstallerOptions options = discovery();
  options.SkipAppSearch = true;
  EXPECT_EQ(detectAppPath(home_, *findProfile("claude-code"), options), "");
  options.AppSearchDirs = {root_ + "/missing", system_root_ + "/Applications"};
  EXPECT_EQ(detectAppPath(home_, *findProfile("claude-code"), options), system_root_ + "/Applications/Claude.app");
  InstallerOptions no_discovery;
  no_discovery.SystemRoot = system_root_;
  EXPECT_EQ(detectAppPath(home_, *findProfile("claude-code"), no_discovery), "");
}

TEST_F(AppDetectTest, FindAppInDirectoryRules) {
  const std::string dir = root_ + "/apps";
  makeDir(dir + "/WorkBuddy AI.app");
  makeDir(dir + "/workbuddy-tools");
  writeFile(dir + "/workbuddy-tools/CodeBuddy", "");
  EXPECT_EQ(findAppInDirectory("workbuddy", dir), dir + "/WorkBuddy AI.app") << "keyword order decides first";

  const std::string cursor = root_ + "/cursor";
  makeDir(cursor + "/cursor-folder");
  writeFile(cursor + "/cursor-folder/Cursor", "");
  EXPECT_EQ(findAppInDirectory("cursor", cursor), cursor + "/cursor-folder/Cursor");
  writeFile(cursor + "/Cursor", "");
  EXPECT_EQ(findAppInDirectory("cursor", cursor), cursor + "/Cursor") << "a command file in the folder wins";

  const std::string ag = root_ + "/ag";
  writeFile(ag + "/Antigravity Setup.exe", "");
  writeFile(ag + "/antigravity-notes.txt", "");
  EXPECT_EQ(findAppInDirectory("antigravity", ag), ag + "/Antigravity Setup.exe");
  EXPECT_EQ(findAppInDirectory("antigravity", root_ + "/none"), "");
}

TEST_F(AppDetectTest, PathPredicates) {
  writeFile(root_ + "/f", "");
  ASSERT_EQ(symlink((root_ + "/gone").c_str(), (root_ + "/dangling").c_str()), 0);
  EXPECT_TRUE(isDir(root_));
  EXPECT_FALSE(isDir(root_ + "/f"));
  EXPECT_FALSE(isDir("  "));
  EXPECT_TRUE(pathExists(root_ + "/f"));
  EXPECT_FALSE(pathExists(root_ + "/dangling"));
  EXPECT_TRUE(sameLocalPath(" /a//b/../c ", "/a/c"));
  EXPECT_FALSE(sameLocalPath("/A/c", "/a/c"));
}

}  // namespace
}  // namespace tavoro::installer
