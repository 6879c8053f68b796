#include "internal/installer/deep_scan.h"

#include <gtest/gtest.h>

#include "internal/base/host.h"
#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

using namespace std::chrono_literals;

// A fixture machine: the home, and a system root standing in for "/" (Applications, opt, usr/local).
class DeepScanTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    system_ = root_ + "/sys";
    makeDir(system_);
  }

  std::string inSystem(std::string_view rel) const { return base::Join({system_, rel}); }
  std::vector<std::string> roots() const { return deepScanRoots(home_, system_); }

  deepScanMatches scan(std::vector<Target> targets = AllTargets()) {
    return runDeepOSScan(base::Context::Background(), roots(), targets);
  }

  // `mdfind` on PATH that records its arguments and prints `output`.
  void fakeMdfind(const std::string& output, int exit_code = 0) {
    writeFile(bin_ + "/mdfind",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + root_ +
                  "/mdfind.argv\n/bin/cat <<'EOF'\n" + output + "EOF\nexit " + std::to_string(exit_code) + "\n",
              0755);
  }

  InstallerOptions options() const {
    InstallerOptions o;
    o.UserHome = home_;
    o.SystemRoot = system_;
    return o;
  }

  std::string system_;
};

TEST(DeepScanNames, MatchMacAppName) {
  const std::vector<std::pair<std::string, std::optional<Target>>> cases = {
      {"WorkBuddy AI.app", "workbuddy"},
      {"CodeBuddy CN.app", "workbuddy"},
      {"Antigravity.app", "antigravity"},
      {"Cursor.app", "cursor"},
      {"Codex.app", "codex"},
      {"Claude.app", "claude-code"},
      {"Claude Cursor Helper.app", "cursor"},
      {"Safari.app", std::nullopt},
  };
  for (const auto& [name, target] : cases) EXPECT_EQ(matchMacAppName(name), target) << name;
}

TEST(DeepScanNames, MatchConfigDirEntry) {
  EXPECT_EQ(matchConfigDirEntry(".Codex", "/h/.Codex").config_path, "/h/.Codex/hooks.json");
  EXPECT_EQ(matchConfigDirEntry(".gemini", "/h/.gemini").config_path, "/h/.gemini/config/hooks.json");
  EXPECT_EQ(matchConfigDirEntry(".workbuddy-ai", "/h/.workbuddy-ai").target, "workbuddy");
  EXPECT_EQ(matchConfigDirEntry(".claude", "/h/.claude").target, "claude-code");
  EXPECT_EQ(matchConfigDirEntry(".claude-backup", "/h/.claude-backup").target, "");
}

// Only WorkBuddy lets a later find win, and only an international edition over another edition.
TEST(DeepScanNames, RecordingRule) {
  deepScanMatches matches;
  recordDeepScanApp(matches, "workbuddy", "/Applications/CodeBuddy.app");
  recordDeepScanApp(matches, "workbuddy", "/Applications/WorkBuddy.app");
  EXPECT_EQ(matches["workbuddy"].AppPath, "/Applications/CodeBuddy.app");
  recordDeepScanApp(matches, "workbuddy", "/opt/WORKBUDDY AI.app");
  recordDeepScanApp(matches, "workbuddy", "/opt/x/WorkBuddy AI.app");
  EXPECT_EQ(matches["workbuddy"].AppPath, "/opt/WORKBUDDY AI.app");
  recordDeepScanConfig(matches, "workbuddy", "/h/.codebuddy/settings.json");
  EXPECT_EQ(matches["workbuddy"].AppPath, "/opt/WORKBUDDY AI.app");

  recordDeepScanApp(matches, "cursor", "/Applications/Cursor.app");
  recordDeepScanApp(matches, "cursor", "/Applications/Cursor AI.app");
  EXPECT_EQ(matches["cursor"].AppPath, "/Applications/Cursor.app");
}

TEST_F(DeepScanTest, SpotlightBundleWinsOverLaterCommand) {
  makeDir(inSystem("Applications/Cursor.app/Contents"));
  writeFile(inSystem("usr/local/bin/cursor"), "#!/bin/sh\n", 0755);
  const std::string elsewhere = root_ + "/volumes/Cursor.app";
  makeDir(elsewhere);
  fakeMdfind("\n  " + elsewhere + "  \n" + root_ + "/gone/Claude.app\n/x/Claude.txt\n");

  deepScanMatches matches = scan();
  if (base::kHostSystem != base::HostSystem::kDarwin) {
    // Spotlight is macOS's: elsewhere it is never asked and the walk's bundle stands.
    EXPECT_EQ(matches["cursor"].AppPath, inSystem("Applications/Cursor.app"));
    EXPECT_FALSE(base::Exists(root_ + "/mdfind.argv"));
    return;
  }
  EXPECT_EQ(matches["cursor"].AppPath, elsewhere);
  EXPECT_FALSE(matches.contains("claude-code")) << "a bundle that does not exist is not recorded";
  EXPECT_EQ(readFile(root_ + "/mdfind.argv"), "kMDItemKind == \"Application\"\n");
}

// Without Spotlight (absent, failing) the walk alone finds the bundle and the command comes second.
TEST_F(DeepScanTest, WalkWithoutSpotlight) {
  makeDir(inSystem("Applications/Cursor.app/Contents"));
  writeFile(inSystem("usr/local/bin/cursor"), "#!/bin/sh\n", 0755);
  EXPECT_EQ(scan()["cursor"].AppPath, inSystem("Applications/Cursor.app"));

  fakeMdfind(root_ + "/nothing-here.app\n", 1);
  EXPECT_EQ(scan()["cursor"].AppPath, inSystem("Applications/Cursor.app"));
}

TEST_F(DeepScanTest, WorkBuddyConfigFolders) {
  for (const char* dir : {".codebuddy", ".workbuddy"}) makeDir(inHome(dir));
  EXPECT_EQ(scan()["workbuddy"].ConfigPath, inHome(".codebuddy/settings.json"));
  makeDir(inHome(".workbuddy-ai"));
  EXPECT_EQ(scan()["workbuddy"].ConfigPath, inHome(".workbuddy-ai/settings.json"));
}

TEST_F(DeepScanTest, CommandNamesCompareWhole) {
  writeFile(inHome("bin/claude-helper"), "x", 0755);
  EXPECT_FALSE(scan().contains("claude-code"));
  writeFile(inHome("bin/Claude"), "x", 0755);
  EXPECT_EQ(scan()["claude-code"].AppPath, inHome("bin/Claude"));
}

TEST_F(DeepScanTest, DepthLimitSkipNamesAndDataHome) {
  for (const char* rel : {"Library/.codex", "a/node_modules/.codex", "x/.corvane/.codex", "a/b/c/d/.codex"}) {
    writeFile(inHome(std::string(rel) + "/hooks.json"), "{}");
  }
  EXPECT_FALSE(scan().contains("codex"));
  writeFile(inHome("a/b/c/.codex/hooks.json"), "{}");
  EXPECT_EQ(scan()["codex"].ConfigPath, inHome("a/b/c/.codex/hooks.json"));
}

// A root whose own name is in the skip set is still walked.
TEST_F(DeepScanTest, SkipNameDoesNotApplyToRoot) {
  const std::string root = root_ + "/Library";
  writeFile(root + "/tools/codex", "x", 0755);
  deepScanMatches matches;
  walkBoundedDeepScan(base::Context::Background(), {root}, kDeepScanDepthLimit, {"codex"}, matches);
  EXPECT_EQ(matches["codex"].AppPath, root + "/tools/codex");
}

TEST_F(DeepScanTest, ConfigFoldersNeedTheAgentsFootprint) {
  makeDir(inHome(".gemini"));
  writeFile(inHome(".claude/notes.txt"), "x");
  deepScanMatches matches = scan();
  EXPECT_FALSE(matches.contains("antigravity"));
  EXPECT_FALSE(matches.contains("claude-code"));

  makeDir(inHome(".gemini/config"));
  EXPECT_FALSE(scan().contains("antigravity")) << "an empty config folder is no footprint";
  makeDir(inHome(".gemini/antigravity"));
  makeDir(inHome(".claude/projects"));
  matches = scan();
  EXPECT_EQ(matches["antigravity"].ConfigPath, inHome(".gemini/config/hooks.json"));
  EXPECT_EQ(matches["claude-code"].ConfigPath, inHome(".claude/settings.json"));
}

TEST_F(DeepScanTest, UnwantedConfigFolderIsAnOrdinaryFolder) {
  makeDir(inHome(".claude/projects"));
  writeFile(inHome(".claude/tools/codex"), "x", 0755);
  deepScanMatches matches = scan({"codex"});
  EXPECT_FALSE(matches.contains("claude-code"));
  EXPECT_EQ(matches["codex"].AppPath, inHome(".claude/tools/codex"));
}

TEST_F(DeepScanTest, EndedContextFindsNothing) {
  writeFile(inHome("bin/codex"), "x", 0755);
  auto ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();
  EXPECT_TRUE(runDeepOSScan(ctx, roots(), AllTargets()).empty());
}

TEST_F(DeepScanTest, MergesFindsIntoOverrides) {
  makeDir(inSystem("Applications/Cursor.app/Contents/MacOS"));
  makeDir(inHome(".codex/sessions"));
  writeFile(inHome(".claude/settings.json"), "{}\n");
  InstallerOptions o = options();
  o.Overrides["cursor"] = TargetOverride{root_ + "/my/Cursor.app", "", true};
  o.Overrides["codex"] = TargetOverride{"/old/codex", "/old/.codex/hooks.json", false};

  auto scanned = DeepScanTargets(base::Context::WithTimeout(base::Context::Background(), 15s), o);
  ASSERT_TRUE(scanned.has_value()) << scanned.error().message();
  EXPECT_FALSE(scanned->discovered.contains("cursor"));
  EXPECT_EQ(scanned->discovered["codex"], (TargetOverride{"", inHome(".codex/hooks.json"), false}));
  EXPECT_EQ(scanned->discovered["claude-code"], (TargetOverride{"", inHome(".claude/settings.json"), false}));
  ASSERT_EQ(scanned->items.size(), 5u);
  const DoctorItem& cursor = scanned->items[4];
  EXPECT_TRUE(cursor.IsCustom);
  EXPECT_EQ(cursor.CustomAppPath, root_ + "/my/Cursor.app");
  EXPECT_EQ(scanned->items[1].ConfigPath, inHome(".codex/hooks.json"));
}

TEST_F(DeepScanTest, CustomOverrideGetsMissingPathFilled) {
  makeDir(inHome(".cursor/projects"));
  const std::string app = root_ + "/my/Cursor.app";
  makeDir(app + "/Contents/MacOS");
  InstallerOptions o = options();
  o.Targets = {"cursor"};
  o.Overrides["cursor"] = TargetOverride{app, "", true};
  auto scanned = DeepScanTargets(base::Context::Background(), o);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->discovered.empty());
  ASSERT_EQ(scanned->items.size(), 1u);
  EXPECT_EQ(scanned->items[0].CustomConfigPath, inHome(".cursor/hooks.json"));
  EXPECT_EQ(scanned->items[0].CustomAppPath, app);
}

TEST_F(DeepScanTest, NoFindsAndBadOptions) {
  InstallerOptions o = options();
  o.Overrides["codex"] = TargetOverride{"", "/elsewhere/.codex/hooks.json", true};
  auto scanned = DeepScanTargets(base::Context::Background(), o);
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->discovered.empty());
  EXPECT_EQ(scanned->items[1].CustomConfigPath, "/elsewhere/.codex/hooks.json");

  o.Targets = {"vim"};
  EXPECT_FALSE(DeepScanTargets(base::Context::Background(), o).has_value());
}

}  // namespace
}  // namespace tavoro::installer
