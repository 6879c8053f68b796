#include "internal/updater/desktop_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/i18n/i18n.h"
#include "tests/support/fake_server.h"
#include "tests/support/patch_encoder.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

// An installed Linux program two releases behind, the releases and the patches between them.
class DesktopUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    lang_.emplace(i18n::WithLang("en"));
    char pattern[] = "/tmp/tavoro-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(server_.Start());
    std::string v = "#!/bin/sh\n";
    for (int i = 0; i < 3000; ++i) v += "echo step " + std::to_string(i * 31 % 997) + "\n";
    releases_ = {v, v + "echo two\n", v + "echo two\necho three\n"};
    program_ = dir_ + "/bin/tavoro";
    ASSERT_TRUE(base::MkdirAll(dir_ + "/bin", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
    server_.SetDownload("/downloads/tavoro-linux-amd64", releases_[2]);
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(dir_);
  }
  json::Value patchEntry(int from, int to, const std::string& patch) {
    const std::string name = fmt::format("p{}{}.tvpatch", from, to);
    server_.SetDownload("/downloads/patches/" + name, patch);
    json::Object p;
    p.Set("from_version", json::Value(fmt::format("0.{}.0", from + 1)));
    p.Set("to_version", json::Value(fmt::format("0.{}.0", to + 1)));
    p.Set("from_sha256", json::Value(base::Sha256Hex(releases_[from])));
    p.Set("to_sha256", json::Value(base::Sha256Hex(releases_[to])));
    p.Set("filename", json::Value(name));
    p.Set("size", json::Value(static_cast<int64_t>(patch.size())));
    p.Set("sha256", json::Value(base::Sha256Hex(patch)));
    return json::Value(std::move(p));
  }
  // version "0.3.0" with the full package and, when asked, a two-hop chain.
  void publish(bool with_patches, std::string sha256 = "") {
    if (sha256.empty()) sha256 = base::Sha256Hex(releases_[2]);
    json::Object entry;
    entry.Set("filename", json::Value("tavoro-linux-amd64"));
    entry.Set("size", json::Value(static_cast<int64_t>(releases_[2].size())));
    entry.Set("sha256", json::Value(sha256));
    json::Object binaries;
    binaries.Set("linux-amd64", json::Value(std::move(entry)));
    json::Object manifest;
    manifest.Set("version", json::Value("0.3.0"));
    manifest.Set("binaries", json::Value(std::move(binaries)));
    if (with_patches) {
      json::Array list;
      list.push_back(patchEntry(0, 1, testing::MakePatch(releases_[0], releases_[1])));
      list.push_back(patchEntry(1, 2, testing::MakePatch(releases_[1], releases_[2])));
      json::Object patches;
      patches.Set("linux-amd64", json::Value(std::move(list)));
      manifest.Set("patches", json::Value(std::move(patches)));
    }
    server_.SetManifest(json::Value(std::move(manifest)));
  }
  DesktopApplyOptions options() {
    DesktopApplyOptions o;
    o.ServerURL = server_.URL();
    o.CurrentVersion = "0.1.0";
    o.ProgramPath = program_;
    o.UserHome = dir_ + "/home";
    o.DataHome = dir_ + "/data";
    o.OS = "linux";
    o.Arch = "amd64";
    o.NoRelaunch = true;
    o.Progress = [this](const UpdateProgress& p) { steps_.push_back(p); };
    return o;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const UpdateProgress& p : steps_) {
      if (out.empty() || out.back() != p.status) out.push_back(p.status);
    }
    return out;
  }
  std::vector<std::string> updatesFolder() const {
    std::vector<std::string> out;
    const auto listing = base::ListDir(dir_ + "/data/updates");
    for (const auto& e : listing.value_or(std::vector<base::DirEntry>{})) out.push_back(e.name);
    return out;
  }

  std::optional<i18n::LangRestore> lang_;
  testing::FakeServer server_;
  std::string dir_, program_;
  std::vector<std::string> releases_;
  std::vector<UpdateProgress> steps_;
};

TEST_F(DesktopUpdate, CheckPlansTheDeltaChain) {
  publish(true);
  auto check = CheckDesktopUpdate(base::Context::Background(),
                                  DesktopCheckOptions{server_.URL(), " 0.1.0 ", program_, "linux", "amd64"});
  ASSERT_TRUE(check) << check.error().message();
  EXPECT_EQ(check->current_version, "0.1.0");
  EXPECT_EQ(check->remote_version, "0.3.0");
  EXPECT_TRUE(check->has_update);
  EXPECT_FALSE(check->up_to_date);
  EXPECT_TRUE(check->can_auto_install);
  EXPECT_EQ(check->update_mode, "delta");
  EXPECT_EQ(check->delta_hops, 2);
  EXPECT_EQ(check->download_url, server_.URL() + "/downloads/tavoro-linux-amd64");
  const json::Value j = check->ToJSON();
  EXPECT_EQ(*j.GetString("update_mode"), "delta");
  EXPECT_EQ(j.Get("patcher_url"), nullptr);

  // Without a manifest the check fails; without an entry it still offers the default link.
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{404, "", {}});
  auto none = CheckDesktopUpdate(base::Context::Background(), DesktopCheckOptions{server_.URL(), "0.1.0", program_, "", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "server version manifest is unavailable (/downloads/manifest.json)");
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{200, R"({"version":"1.4.0-rc1"})", {}});
  auto bare = CheckDesktopUpdate(base::Context::Background(),
                                 DesktopCheckOptions{server_.URL(), "1.4.0", program_, "linux", "amd64"});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_update);
  EXPECT_TRUE(bare->up_to_date);
  EXPECT_FALSE(bare->can_auto_install);
  EXPECT_EQ(bare->update_mode, "full");
}

TEST_F(DesktopUpdate, LinuxWalksTheChainAndReplacesTheProgram) {
  publish(true);
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.installed);
  EXPECT_EQ(result.installed_path, program_);
  EXPECT_EQ(result.message, "v0.3.0 updated; restarting application...");
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
  EXPECT_EQ(base::Stat(program_)->mode, 0755u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "verifying", "installing", "restarting"}));
  EXPECT_EQ(steps_[1].message, "Downloading delta update v0.3.0 (2 hops)...");
  for (const UpdateProgress& p : steps_) {
    if (p.status == "downloading") {
      EXPECT_LE(p.percent, 88);
    }
  }
  EXPECT_TRUE(server_.RequestsTo("/downloads/tavoro-linux-amd64").empty());  // no full download
  EXPECT_TRUE(updatesFolder().empty());
  EXPECT_EQ(base::Stat(dir_ + "/data/updates")->mode, 0700u);
}

TEST_F(DesktopUpdate, ABrokenChainFallsBackToTheFullPackage) {
  publish(true);
  server_.SetDownload("/downloads/patches/p12.tvpatch", "tampered");
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
  int announcements = 0;
  for (const UpdateProgress& p : steps_) {
    if (p.message == "Delta update failed; switching to full download v0.3.0...") ++announcements;
  }
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(server_.RequestsTo("/downloads/tavoro-linux-amd64").size(), 1u);
  EXPECT_TRUE(updatesFolder().empty());
}

TEST_F(DesktopUpdate, FailuresInstallNothing) {
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"digest differs", [&] { publish(false, std::string(64, 'c')); },
       "installer checksum failed (sha256 mismatch: got " + base::Sha256Hex(releases_[2]).substr(0, 12) +
           ", want cccccccccccc)"},
      {"package missing",
       [&] {
         publish(false);
         server_.SetReply("GET", "/downloads/tavoro-linux-amd64", testing::FakeReply{404, "", {}});
       },
       "update download returned status 404"},
      {"no entry for the platform",
       [&] { server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{200, R"({"version":"9.0"})", {}}); },
       "server does not provide an installer for linux-amd64 yet"},
      {"no digest published",
       [&] {
         server_.SetReply("GET", "/downloads/manifest.json",
                          testing::FakeReply{200, R"({"version":"9.0","binaries":{"linux-amd64":{"size":3}}})", {}});
       },
       "server publishes no sha256 for the linux-amd64 installer; nothing was installed"},
  };
  for (const auto& c : cases) {
    steps_.clear();
    c.setup();
    auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back().status, "error") << c.name;
    EXPECT_EQ(steps_.back().error, c.error) << c.name;
    EXPECT_EQ(steps_.back().percent, 0) << c.name;
    EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]) << c.name;
    EXPECT_TRUE(updatesFolder().empty()) << c.name;
  }
}

TEST_F(DesktopUpdate, SameVersionIsUpToDateUnlessForced) {
  publish(false);
  DesktopApplyOptions o = options();
  o.CurrentVersion = "v0.3.0";
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), o);
  ASSERT_TRUE(status);
  EXPECT_TRUE(result.up_to_date);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "done"}));
  EXPECT_EQ(steps_.back().message, "Already up to date");
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]);

  o.Force = true;
  auto forced = ApplyDesktopUpdate(base::Context::Background(), o);
  ASSERT_TRUE(forced.status) << forced.status.error().message();
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
}

}  // namespace
}  // namespace tavoro::updater
