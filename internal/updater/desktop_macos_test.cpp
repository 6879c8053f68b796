// The desktop update's macOS branch end to end: the disk image from the fake server, verified, then
// installed with the fake macOS tools (the image is a tar archive that the fake hdiutil unpacks).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/desktop_update.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

class DesktopMacOS : public ::testing::Test {
 protected:
  void SetUp() override {
    lang_.emplace(i18n::WithLang("en"));
    char pattern[] = "/tmp/tavoro-desktop-mac-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_path_ = base::Getenv("PATH");
    setenv("PATH", (base::Getenv("TAVORO_SOURCE_DIR") + "/tests/fakes/bin:" + old_path_).c_str(), 1);
    setenv("FAKE_TOOLS_LOG", (dir_ + "/tools.log").c_str(), 1);
    bundle_ = dir_ + "/home/Applications/Tavoro.app";
    ASSERT_TRUE(base::MkdirAll(bundle_ + "/Contents/MacOS", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(bundle_ + "/Contents/MacOS/Tavoro", "shell old", {.mode = 0755}));
    ASSERT_TRUE(base::MkdirAll(dir_ + "/image/Tavoro.app/Contents/MacOS", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/image/Tavoro.app/Contents/MacOS/Tavoro", "shell new", {.mode = 0755}));
    base::ProcessOptions tar;
    tar.argv = {"tar", "-cf", dir_ + "/image.dmg", "-C", dir_ + "/image", "Tavoro.app"};
    ASSERT_EQ(base::RunProcess(tar)->exit_code, 0);
    image_ = base::ReadFile(dir_ + "/image.dmg").value();
    ASSERT_TRUE(server_.Start());
    server_.SetDownload("/downloads/Tavoro-macos.dmg", image_);
    json::Object entry;
    entry.Set("filename", json::Value("Tavoro-macos.dmg"));
    entry.Set("size", json::Value(static_cast<int64_t>(image_.size())));
    entry.Set("sha256", json::Value(base::Sha256Hex(image_)));
    json::Object binaries;
    binaries.Set("macos-dmg", json::Value(std::move(entry)));
    json::Object manifest;
    manifest.Set("version", json::Value("0.3.0"));
    manifest.Set("binaries", json::Value(std::move(binaries)));
    server_.SetManifest(json::Value(std::move(manifest)));
  }
  void TearDown() override {
    server_.Stop();
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("FAKE_TOOLS_LOG");
    (void)base::RemoveAll(dir_);
  }
  ApplyOutcome apply(std::string program) {
    DesktopApplyOptions o;
    o.ServerURL = server_.URL();
    o.CurrentVersion = "0.2.32";
    o.ProgramPath = std::move(program);
    o.UserHome = dir_ + "/home";
    o.DataHome = dir_ + "/data";
    o.OS = "darwin";
    o.NoRelaunch = true;
    o.Progress = [this](const UpdateProgress& p) { steps_.push_back(p); };
    return ApplyDesktopUpdate(base::Context::Background(), o);
  }
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    const auto listing = base::ListDir(dir_ + "/data/updates");
    for (const auto& e : listing.value_or(std::vector<base::DirEntry>{})) out.push_back(e.name);
    return out;
  }

  std::optional<i18n::LangRestore> lang_;
  tavoro::testing::FakeServer server_;
  std::string dir_, old_path_, bundle_, image_;
  std::vector<UpdateProgress> steps_;
};

TEST_F(DesktopMacOS, TheVerifiedImageReplacesTheBundle) {
  auto [result, status] = apply(bundle_ + "/Contents/MacOS/tavoro");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.installed);
  EXPECT_EQ(result.installed_path, bundle_);
  EXPECT_EQ(base::ReadFile(bundle_ + "/Contents/MacOS/Tavoro").value(), "shell new");
  ASSERT_FALSE(steps_.empty());
  EXPECT_EQ(steps_.back().status, "restarting");
  EXPECT_EQ(steps_.back().message, "v0.3.0 installed; restarting Tavoro...");
  EXPECT_EQ(steps_.back().downloaded_bytes, static_cast<int64_t>(image_.size()));
  EXPECT_TRUE(updates().empty());
}

TEST_F(DesktopMacOS, AnUnwritableInstallFolderOpensTheImageAndKeepsIt) {
  ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/plain", "not a folder"));
  auto [result, status] = apply(dir_ + "/plain/Tavoro.app");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.manual_install_required);
  EXPECT_FALSE(result.restart_scheduled);
  EXPECT_EQ(steps_.back().status, "manual_required");
  EXPECT_EQ(steps_.back().percent, 100);
  EXPECT_TRUE(steps_.back().manual_install_opened);
  ASSERT_EQ(updates().size(), 1u);  // the opened image stays
  const std::string kept = dir_ + "/data/updates/" + updates()[0];
  EXPECT_EQ(base::ReadFile(kept).value(), image_);
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return base::Exists(dir_ + "/tools.log"); }));
  ASSERT_TRUE(tavoro::testing::WaitUntil(
      [&] { return base::ReadFile(dir_ + "/tools.log").value_or("") == std::string("open\0", 5) + kept + std::string("\0\0", 2); }));
}

}  // namespace
}  // namespace tavoro::updater
