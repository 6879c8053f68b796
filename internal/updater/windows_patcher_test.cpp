/*
 * Checks the patcher's command line as plain data, then runs the whole hand-off against a scratch
 * folder and a local server. A shell script plays the patcher and writes its arguments to a file,
 * so the tests can tell whether it was started and with what. The folder listing and the server's
 * request record show what was cleaned up and whether anything was downloaded.
 */
#include "internal/updater/windows_patcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/updater/desktop_update.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro::updater {
namespace {

// The first half checks the exact order with defaults filled in: the blank wait becomes "8s" and
// the blank relaunch becomes the target.
TEST(WindowsPatcherArgs, CommandLineAndSamePaths) {
  windowsPatcherArgs a;
  a.pid = 42;
  a.target = "C:/Tavoro/tavoro.exe";
  a.staged = "C:/data/updates/pkg.tmp";
  a.expected_sha256 = "abc";
  a.sync_gui = "c:/tavoro/TAVORO.exe";  // the target in another letter case: not passed
  a.sync_cli = "C:/Users/d/.local/bin/tavoro.exe";
  a.log = "C:/data/updates/patcher.log";
  EXPECT_EQ(buildWindowsPatcherArgs(a),
            (std::vector<std::string>{"replace", "--pid", "42", "--wait-timeout", "8s", "--target",
                                      "C:/Tavoro/tavoro.exe", "--staged", "C:/data/updates/pkg.tmp",
                                      "--expected-sha256", "abc", "--also-sync-cli", "C:/Users/d/.local/bin/tavoro.exe",
                                      "--relaunch", "C:/Tavoro/tavoro.exe", "--relaunch-args",
                                      "--open,--tab,settings", "--log", "C:/data/updates/patcher.log"}));
  // The same structure is reused, so sync_gui still equals the target and now sync_cli does as
  // well; neither may appear.
  a.no_relaunch = true;
  a.log.clear();
  a.sync_cli = a.target;
  const auto quiet = buildWindowsPatcherArgs(a);
  // With no log path nothing follows the relaunch choice, which makes this flag the last element.
  EXPECT_EQ(quiet.back(), "--no-relaunch");
  EXPECT_EQ(std::count(quiet.begin(), quiet.end(), "--also-sync-cli"), 0);
  // Blanks around the paths and letter case, also in the system name, make no difference under
  // Windows rules, while the Linux comparison below keeps case.
  EXPECT_TRUE(samePathForOS(" C:/A/b.exe ", "c:/a/B.EXE", "Windows"));
  EXPECT_FALSE(samePathForOS("/a/b", "/A/b", "linux"));
}

// The target lies in "app" and the patcher copies go to "updates", so a local patcher beside the
// program stays distinct from the copy that is started.
class WindowsHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavoro-windows-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(base::MkdirAll(dir_ + "/app", 0755));
    ASSERT_TRUE(base::MkdirAll(dir_ + "/updates", 0700));
    ASSERT_TRUE(server_.Start());
    target_ = dir_ + "/app/tavoro.exe";
    ASSERT_TRUE(base::WriteFileAtomic(target_, "old", {.mode = 0755}));
    // The patcher stand-in records that it ran and with what.
    patcher_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../patcher-ran\"\n";
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(dir_);
  }
  // The staged package is never created and "feed" is no real digest: the hand-off only passes
  // both on to the patcher.
  base::Status handoff(const DesktopCheckResult& check) {
    DesktopApplyOptions options;
    options.UserHome = dir_ + "/home";
    options.DataHome = dir_ + "/data";
    return tryWindowsPatcherHandoff(base::Context::Background(), std::chrono::seconds(10), target_,
                                    dir_ + "/updates/pkg.tmp", "feed", check, dir_ + "/updates", options);
  }
  // Only names are returned, which is enough to tell which patcher copies remain.
  std::vector<std::string> updates() {
    std::vector<std::string> out;
    const auto listing = base::ListDir(dir_ + "/updates");
    for (const auto& e : listing.value()) out.push_back(e.name);
    return out;
  }
  testing::FakeServer server_;
  std::string dir_, target_, patcher_;
};

TEST_F(WindowsHandoff, APatcherWhoseDigestDoesNotMatchStartsNothing) {
  server_.SetDownload("/downloads/tavoro-patch.exe", patcher_);
  DesktopCheckResult check;
  check.patcher_url = server_.URL() + "/downloads/tavoro-patch.exe";
  // A well-formed digest of 64 characters that the script does not have; the message shortens both
  // digests to their first 12.
  check.patcher_sha256 = std::string(64, 'd');
  auto refused = handoff(check);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "windows patcher helper sha256 mismatch: got " +
                                           base::Sha256Hex(patcher_).substr(0, 12) + ", want dddddddddddd");
  // The refused download must be removed again, and with no patcher started no other file may
  // appear either.
  EXPECT_TRUE(updates().empty());
  EXPECT_FALSE(base::Exists(dir_ + "/patcher-ran"));

  // A published link without a digest is not trusted either.
  check.patcher_sha256.clear();
  // This takes the download path too: the empty digest skips local copies, and the fetched file is
  // refused and deleted.
  EXPECT_FALSE(handoff(check));
  EXPECT_TRUE(updates().empty());
}

// The local copy sits beside the target, the first place searched, so its matching digest settles
// the matter before the address is used.
TEST_F(WindowsHandoff, AMatchingLocalCopyIsStartedWithoutADownload) {
  ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/app/tavoro-patch.exe", patcher_, {.mode = 0755}));
  // A stale copy from two hours ago goes, one from ten minutes ago stays.
  for (const auto& [name, age] : {std::pair{"tavoro-patch.1.exe", 7200}, std::pair{"tavoro-patch.2.exe", 600}}) {
    const std::string path = dir_ + "/updates/" + name;
    ASSERT_TRUE(base::WriteFileAtomic(path, "x"));
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    // The time is moved back by the age in seconds: 7200 lies beyond the one-hour limit and 600
    // within it. utimes takes access and modification time, so both are set.
    times[0].tv_sec -= age;
    times[1] = times[0];
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  DesktopCheckResult check;
  check.patcher_sha256 = base::Sha256Hex(patcher_);
  // Nothing is set up under this address, so falling back to a download could not provide the
  // patcher.
  check.patcher_url = server_.URL() + "/downloads/missing.exe";
  ASSERT_TRUE(handoff(check));
  // The patcher runs detached, so its mark may appear after handoff returns. It writes one level
  // above its own folder; started from "updates", that is dir_.
  ASSERT_TRUE(testing::WaitUntil([&] { return base::Exists(dir_ + "/patcher-ran"); }));
  const std::string args = base::ReadFile(dir_ + "/patcher-ran").value();
  EXPECT_TRUE(args.starts_with("replace\n--pid\n")) << args;
  // The script prints one argument per line, so matching across the line breaks proves that each
  // value directly follows its option.
  EXPECT_NE(args.find("--staged\n" + dir_ + "/updates/pkg.tmp\n--expected-sha256\nfeed\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--log\n" + dir_ + "/updates/patcher.log\n"), std::string::npos) << args;
  EXPECT_TRUE(server_.RequestsTo("/downloads/missing.exe").empty());
  const std::vector<std::string> left = updates();
  // Single names are counted because the folder also holds the copy just started, whose name
  // contains a time and cannot be predicted.
  EXPECT_EQ(std::count(left.begin(), left.end(), "tavoro-patch.1.exe"), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), "tavoro-patch.2.exe"), 1);
}

}  // namespace
}  // namespace tavoro::updater
