#include "internal/updater/cli_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/updater/update_test_support.h"
#include "tests/support/fake_server.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

// A program file in a temporary folder and a fake server that publishes a newer one.
class CommandLineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavoro-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    target_ = dir_ + "/bin/tavoro";
    ASSERT_TRUE(base::MkdirAll(dir_ + "/bin", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(target_, kOld, {.mode = 0755}));
    ASSERT_TRUE(server_.Start());
    server_.SetDownload("/downloads/tavoro-linux-amd64", kNew);
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(dir_);
  }
  void publish(std::string sha256, std::string url = "") {
    json::Object entry;
    entry.Set("filename", json::Value("tavoro-linux-amd64"));
    entry.Set("size", json::Value(static_cast<int64_t>(std::string_view(kNew).size())));
    if (!sha256.empty()) entry.Set("sha256", json::Value(sha256));
    if (!url.empty()) entry.Set("url", json::Value(url));
    server_.SetManifest(ReleaseManifest(std::move(entry)));
  }
  RunOutcome run(bool check = false, bool force = false) {
    return updater::Run(base::Context::Background(),
               UpdateOptions{.ServerURL = server_.URL() + "/", .BinaryPath = target_, .CurrentVersion = "0.2.32",
                             .OS = "linux", .Arch = "amd64", .CheckOnly = check, .Force = force});
  }
  std::vector<std::string> binFolder() {
    std::vector<std::string> out;
    const auto listing = base::ListDir(dir_ + "/bin");
    for (const auto& e : listing.value()) out.push_back(e.name);
    return out;
  }

  static constexpr const char* kOld = "#!/bin/sh\necho old\n";
  static constexpr const char* kNew = "#!/bin/sh\necho new release\n";
  testing::FakeServer server_;
  std::string dir_, target_;
};

TEST_F(CommandLineRun, ReplacesTheFileWithTheVerifiedRelease) {
  publish(base::Sha256Hex(kNew));
  auto [result, status] = run();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(result.Updated);
  EXPECT_FALSE(result.UpToDate);
  EXPECT_EQ(result.Platform, "linux-amd64");
  EXPECT_EQ(result.RemoteVersion, "0.3.0");
  EXPECT_EQ(result.LocalSHA256, base::Sha256Hex(kOld));
  EXPECT_EQ(result.RemoteSHA256, base::Sha256Hex(kNew));
  EXPECT_EQ(result.BytesWritten, static_cast<int64_t>(std::string_view(kNew).size()));
  EXPECT_EQ(result.DownloadURL, server_.URL() + "/downloads/tavoro-linux-amd64");
  EXPECT_EQ(base::ReadFile(target_).value(), kNew);
  EXPECT_EQ(base::Stat(target_)->mode, 0755u);
  EXPECT_EQ(binFolder(), std::vector<std::string>{"tavoro"});  // no temporary, no ".old"

  auto again = run();
  ASSERT_TRUE(again.status);
  EXPECT_TRUE(again.result.UpToDate);
  EXPECT_FALSE(again.result.Updated);

  auto forced = run(false, true);
  ASSERT_TRUE(forced.status) << forced.status.error().message();
  EXPECT_TRUE(forced.result.Updated);
}

TEST_F(CommandLineRun, NothingIsInstalledWithoutAMatchingPublishedDigest) {
  const struct {
    const char* name;
    std::string sha256;
    std::string url;
    std::string error;
  } cases[] = {
      {"no digest", "", "", "release manifest publishes no sha256 for linux-amd64; nothing was installed"},
      {"wrong digest", std::string(64, 'a'), "",
       "sha256 mismatch: got " + base::Sha256Hex(kNew) + ", want " + std::string(64, 'a')},
      {"plain http to another host", base::Sha256Hex(kNew), "http://downloads.example/tavoro",
       "refusing update address http://downloads.example/tavoro: https is required (plain http only on a loopback "
       "address)"},
  };
  for (const auto& c : cases) {
    publish(c.sha256, c.url);
    auto [result, status] = run();
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    EXPECT_FALSE(result.Updated) << c.name;
    EXPECT_EQ(base::ReadFile(target_).value(), kOld) << c.name;
    EXPECT_EQ(binFolder(), std::vector<std::string>{"tavoro"}) << c.name;
  }
}

TEST_F(CommandLineRun, ChecksEmptyDownloadsAndMissingManifests) {
  publish(base::Sha256Hex(kNew));
  auto check = run(true);
  ASSERT_TRUE(check.status);
  EXPECT_FALSE(check.result.Updated);
  EXPECT_FALSE(check.result.UpToDate);
  EXPECT_EQ(base::ReadFile(target_).value(), kOld);
  EXPECT_TRUE(server_.RequestsTo("/downloads/tavoro-linux-amd64").empty());

  server_.SetDownload("/downloads/tavoro-linux-amd64", "");
  publish(base::Sha256Hex(""));
  auto empty = run();
  ASSERT_FALSE(empty.status);
  EXPECT_EQ(empty.status.error().message(), "downloaded binary is empty");
  EXPECT_EQ(base::ReadFile(target_).value(), kOld);

  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{404, "", {}});
  auto none = run();
  ASSERT_FALSE(none.status);
  EXPECT_EQ(none.status.error().message(), "server publishes no release manifest (" + server_.URL() +
                                               "/downloads/manifest.json): no update is available");
  auto none_check = run(true);
  ASSERT_FALSE(none_check.status);
  EXPECT_EQ(none_check.status.error().message(), none.status.error().message());

  // A target that does not exist yet has no digest and is created by the download.
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{});
  (void)base::Remove(target_);
  server_.SetDownload("/downloads/tavoro-linux-amd64", kNew);
  publish(base::Sha256Hex(kNew));
  server_.SetReply("GET", "/downloads/manifest.json",
                   testing::FakeReply{200, "{\"version\":\"0.3.0\",\"binaries\":{\"linux-amd64\":{\"sha256\":\"" +
                                               base::Sha256Hex(kNew) + "\"}}}", {}});
  auto fresh = run();
  ASSERT_TRUE(fresh.status) << fresh.status.error().message();
  EXPECT_EQ(fresh.result.LocalSHA256, "");
  EXPECT_EQ(base::ReadFile(target_).value(), kNew);
}

// What the server sends beyond the manifest, and where it sends the client, are checked while the
// download runs: nothing past the published size is written, no refused address is ever contacted.
TEST_F(CommandLineRun, DownloadsStopAtThePublishedSizeAndRefusedRedirects) {
  ProxyTrap trap;
  testing::FakeReply endless{200, kNew, {{"Content-Type", "application/octet-stream"}}};
  endless.trailing_zeros = int64_t{1} << 30;
  const struct {
    const char* name;
    testing::FakeReply reply;
    std::string error;
  } cases[] = {
      {"more than published", endless,
       fmt::format("download {}/downloads/tavoro-linux-amd64 exceeds its expected size of {} bytes; stopped",
                   server_.URL(), std::string_view(kNew).size())},
      {"redirect to plain http elsewhere",
       testing::FakeReply{302, "", {{"Location", "http://192.0.2.2/tavoro-linux-amd64"}}},
       fmt::format("download binary {0}/downloads/tavoro-linux-amd64: Get \"http://192.0.2.2/tavoro-linux-amd64\": "
                   "refusing update address http://192.0.2.2/tavoro-linux-amd64: https is required (plain http only "
                   "on a loopback address)",
                   server_.URL())},
  };
  publish(base::Sha256Hex(kNew));
  for (const auto& c : cases) {
    server_.SetReply("GET", "/downloads/tavoro-linux-amd64", c.reply);
    auto [result, status] = run();
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    EXPECT_EQ(base::ReadFile(target_).value(), kOld) << c.name;
    EXPECT_EQ(binFolder(), std::vector<std::string>{"tavoro"}) << c.name;
  }
  EXPECT_EQ(trap.requests(), 0);
}

// A redirect or an error whose body never ends is cut short: the update fails at once with the reply's
// status, holds little memory and leaves no file beside the program.
TEST_F(CommandLineRun, EndlessRedirectAndErrorBodiesAreCutShort) {
  const std::string manifest = server_.URL() + "/downloads/manifest.json";
  const std::string package = server_.URL() + "/downloads/tavoro-linux-amd64";
  // The fake keeps a reply until another replaces it: the manifest's rows come last.
  const struct {
    const char* name;
    std::string url;
    testing::FakeReply reply;
    std::string error;
  } cases[] = {
      {"package 302", package, EndlessReply(302, {{"Location", package}}),
       fmt::format("download binary {0}: Get \"{0}\": stopped after 10 redirects", package)},
      {"package 500", package, EndlessReply(500), fmt::format("download {} returned status 500", package)},
      {"manifest 302", manifest, EndlessReply(302, {{"Location", manifest}}),
       fmt::format("fetch manifest {0}: Get \"{0}\": stopped after 10 redirects", manifest)},
      {"manifest 500", manifest, EndlessReply(500), fmt::format("manifest request {} returned status 500", manifest)},
  };
  publish(base::Sha256Hex(kNew));
  const int64_t memory_before = PeakMemoryKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetReply("GET", c.url.substr(server_.URL().size()), c.reply);
    const base::Context deadline = base::Context::WithTimeout(base::Context::Background(), std::chrono::minutes(2));
    auto [result, status] = updater::Run(
        deadline, UpdateOptions{.ServerURL = server_.URL(), .BinaryPath = target_, .OS = "linux", .Arch = "amd64"});
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.error);
    EXPECT_EQ(base::ReadFile(target_).value(), kOld);
    EXPECT_EQ(binFolder(), std::vector<std::string>{"tavoro"});
  }
  EXPECT_LT(PeakMemoryKiB() - memory_before, 256 * 1024);
}

// Without a published size or a length a package stops at the ceiling patches have.
TEST_F(CommandLineRun, AnUnsizedPackageStopsAtTheCeiling) {
  json::Object entry;
  entry.Set("sha256", json::Value(base::Sha256Hex(kNew)));
  json::Object binaries;
  binaries.Set("linux-amd64", json::Value(std::move(entry)));
  json::Object manifest;
  manifest.Set("binaries", json::Value(std::move(binaries)));
  server_.SetManifest(json::Value(std::move(manifest)));
  server_.SetReply("GET", "/downloads/tavoro-linux-amd64",
                   EndlessReply(200, {{"Content-Type", "application/octet-stream"}}));
  const base::Context deadline = base::Context::WithTimeout(base::Context::Background(), std::chrono::minutes(5));
  auto [result, status] = updater::Run(
      deadline, UpdateOptions{.ServerURL = server_.URL(), .BinaryPath = target_, .OS = "linux", .Arch = "amd64",
                              .HTTPTimeout = std::chrono::minutes(5)});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), fmt::format("download {}/downloads/tavoro-linux-amd64 exceeds its expected size "
                                                  "of {} bytes; stopped",
                                                  server_.URL(), int64_t{512} << 20));
  EXPECT_EQ(base::ReadFile(target_).value(), kOld);
  EXPECT_EQ(binFolder(), std::vector<std::string>{"tavoro"});
}

// Program copies left by a killed update go at the next one once they are an hour old.
TEST_F(CommandLineRun, OldLeftoversAreRemovedAtTheNextUpdate) {
  publish(base::Sha256Hex(kNew));
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  } files[] = {
      {".tavoro-update-0123456789abcdef", std::chrono::hours(2), false},
      {".tavoro-update-fedcba9876543210", std::chrono::minutes(10), true},
      {"notes.tmp", std::chrono::hours(2), true},  // not a name an update makes
  };
  for (const auto& f : files) {
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/bin/" + f.name, "left"));
    ASSERT_TRUE(SetFileAge(dir_ + "/bin/" + f.name, f.age));
  }
  auto [result, status] = run();
  ASSERT_TRUE(status) << status.error().message();
  for (const auto& f : files) EXPECT_EQ(base::Exists(dir_ + "/bin/" + f.name), f.kept) << f.name;
}

TEST(CommandLineRunPlatforms, MacOSIsSentToTheDiskImage) {
  UpdateOptions mac;
  mac.OS = "darwin";
  mac.Arch = "amd64";
  auto [result, status] = updater::Run(base::Context::Background(), mac);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("Tavoro-macos.dmg"), std::string::npos);
  EXPECT_EQ(result.Platform, "");
}

}  // namespace
}  // namespace tavoro::updater
