#include "internal/updater/macos_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::updater {
namespace {

// The fakes of hdiutil, ditto, xattr, open and killall first on PATH; the disk image is a tar
// archive that the fake hdiutil unpacks at the mount point.
class MacInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    lang_.emplace(i18n::WithLang("en"));
    char pattern[] = "/tmp/tavoro-macos-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_path_ = base::Getenv("PATH");
    setenv("PATH", (base::Getenv("TAVORO_SOURCE_DIR") + "/tests/fakes/bin:" + old_path_).c_str(), 1);
    setenv("FAKE_TOOLS_LOG", (dir_ + "/tools.log").c_str(), 1);
    home_ = dir_ + "/home";
    apps_ = home_ + "/Applications";
    bundle_ = apps_ + "/Tavoro.app";
    writeBundle(bundle_, "old");
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_TOOLS_LOG");
    unsetenv("FAKE_DITTO_FAIL");
    (void)base::RemoveAll(dir_);
  }
  void writeBundle(const std::string& at, const std::string& version, bool with_shell = true) {
    ASSERT_TRUE(base::MkdirAll(at + "/Contents/MacOS", 0755));
    if (with_shell) {
      ASSERT_TRUE(base::WriteFileAtomic(at + "/Contents/MacOS/Tavoro", "shell " + version, {.mode = 0755}));
    }
    ASSERT_TRUE(base::WriteFileAtomic(at + "/Contents/MacOS/tavoro", "cli " + version, {.mode = 0755}));
  }
  // A disk image holding Tavoro.app of `version`.
  std::string image(const std::string& version, bool with_shell = true) {
    const std::string src = dir_ + "/image-" + version;
    writeBundle(src + "/Tavoro.app", version, with_shell);
    const std::string dmg = dir_ + "/Tavoro-" + version + ".dmg";
    base::ProcessOptions tar;
    tar.argv = {"tar", "-cf", dmg, "-C", src, "Tavoro.app"};
    EXPECT_EQ(base::RunProcess(tar)->exit_code, 0);
    return dmg;
  }
  // Each recorded call as its words joined by spaces.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    const std::string log = base::ReadFile(dir_ + "/tools.log").value_or("");
    const std::string end_of_call("\0\0", 2), end_of_word("\0", 1);
    for (std::string_view call : base::Split(log, end_of_call)) {
      if (call.empty()) continue;
      std::string line;
      for (std::string_view word : base::Split(call, end_of_word)) {
        if (!line.empty() && !word.empty()) line += ' ';
        line += word;
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> appsFolder() {
    std::vector<std::string> out;
    const auto listing = base::ListDir(apps_);
    for (const auto& e : listing.value()) out.push_back(e.name);
    return out;
  }

  std::optional<i18n::LangRestore> lang_;
  std::string dir_, old_path_, home_, apps_, bundle_;
};

TEST_F(MacInstall, SwapsTheBundleAndRefreshesTheCommandLineCopy) {
  const std::string dmg = image("new");
  auto out = installMacOSDMG(base::Context::Background(), dmg, bundle_ + "/Contents/MacOS/tavoro", home_, true);
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_FALSE(out.manual_install_required);
  EXPECT_EQ(out.bundle_path, bundle_);
  EXPECT_EQ(base::ReadFile(bundle_ + "/Contents/MacOS/Tavoro").value(), "shell new");
  EXPECT_EQ(base::ReadFile(home_ + "/.local/bin/tavoro").value(), "cli new");
  EXPECT_EQ(appsFolder(), std::vector<std::string>{"Tavoro.app"});  // no ".new" or ".old" left
  const std::vector<std::string> c = calls();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].starts_with("hdiutil attach " + dmg + " -nobrowse -readonly -mountpoint ")) << c[0];
  EXPECT_TRUE(c[1].starts_with("ditto ")) << c[1];
  EXPECT_TRUE(c[2].starts_with("xattr -dr com.apple.quarantine " + apps_ + "/.Tavoro.app.new-")) << c[2];
  EXPECT_TRUE(c[3].starts_with("hdiutil detach ") && c[3].ends_with(" -force")) << c[3];
}

TEST_F(MacInstall, AFailedCopyOrAnIncompleteImageLeavesTheOldBundle) {
  setenv("FAKE_DITTO_FAIL", "1", 1);
  auto failed = installMacOSDMG(base::Context::Background(), image("new"), bundle_, home_, true);
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().message(),
            "failed to copy updated Tavoro.app: ditto: No space left on device (exit status 1)");
  EXPECT_EQ(base::ReadFile(bundle_ + "/Contents/MacOS/Tavoro").value(), "shell old");
  EXPECT_EQ(appsFolder(), std::vector<std::string>{"Tavoro.app"});
  EXPECT_TRUE(calls().back().starts_with("hdiutil detach "));
  unsetenv("FAKE_DITTO_FAIL");

  auto incomplete = installMacOSDMG(base::Context::Background(), image("broken", false), bundle_, home_, true);
  ASSERT_FALSE(incomplete.status);
  EXPECT_TRUE(incomplete.status.error().message().starts_with("Tavoro.app main binary missing from DMG: "))
      << incomplete.status.error().message();
  EXPECT_EQ(base::ReadFile(bundle_ + "/Contents/MacOS/Tavoro").value(), "shell old");
  EXPECT_TRUE(calls().back().starts_with("hdiutil detach "));
}

TEST_F(MacInstall, AnUnwritableFolderOpensTheImageInstead) {
  if (geteuid() == 0) {
    // Folder modes do not bind root: make the install folder a file's child instead.
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/plain", "x"));
  }
  const std::string dmg = image("new");
  const std::string target = geteuid() == 0 ? dir_ + "/plain/Tavoro.app" : "/proc/Tavoro.app";
  auto out = installMacOSDMG(base::Context::Background(), dmg, target, home_, true);
  ASSERT_TRUE(out.status) << out.status.error().message();
  EXPECT_TRUE(out.manual_install_required);
  EXPECT_EQ(out.bundle_path, target);
  // `open` is started without waiting; give it the time it needs.
  for (int i = 0; i < 500 && calls().empty(); ++i) usleep(10000);
  EXPECT_EQ(calls(), std::vector<std::string>{"open " + dmg});
}

TEST(MacBundle, FoundFromTheHintOrTheDefaults) {
  EXPECT_EQ(resolveMacOSTargetApp("/Users/d/Applications/Tavoro.app/Contents/MacOS/tavoro", "/Users/d"),
            "/Users/d/Applications/Tavoro.app");
  EXPECT_EQ(resolveMacOSTargetApp("/Applications/Tavoro.APP", ""), "/Applications/Tavoro.APP");
  EXPECT_EQ(resolveMacOSTargetApp("", "/nonexistent-home"), "/Applications/Tavoro.app");
}

}  // namespace
}  // namespace tavoro::updater
