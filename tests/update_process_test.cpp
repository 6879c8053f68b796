// `tavoro update` run as a process against the fake server's downloads area: an installed program
// file is replaced by a newer release.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/updater/update_test_support.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
using testing::CleanEnvironment;
using testing::RunChecked;

class UpdateProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base only leaves the base's SetUp; this wrapper stops here too,
    // before root_ is used.
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    ASSERT_TRUE(server_.Start().has_value());
    // Small stand-ins for the installed program and its next release (the sanitizer build of the real
    // program is hundreds of megabytes).
    copy_ = root_ + "/app/tavoro";
    ASSERT_TRUE(base::MkdirAll(root_ + "/app", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(copy_, "#!/bin/sh\necho tavoro 0.2.32\n", {.mode = 0755}));
    // Differs from the installed script only in the version it echoes, so running the file shows
    // which release is in place. It is 28 bytes long, the size the update reports.
    newer_ = "#!/bin/sh\necho tavoro 0.3.0\n";
    server_.SetDownload("/downloads/tavoro-linux-amd64", newer_);
  }
  void TearDown() override {
    // The server is stopped before the base removes the folder.
    server_.Stop();
    ProcessTest::TearDown();
  }
  // An empty argument leaves its field out of the entry altogether, which is how a test publishes
  // a release without a digest.
  void publish(const std::string& sha256, const std::string& url = "") {
    json::Object entry;
    entry.Set("filename", json::Value("tavoro-linux-amd64"));
    if (!sha256.empty()) entry.Set("sha256", json::Value(sha256));
    if (!url.empty()) entry.Set("url", json::Value(url));
    server_.SetManifest(updater::ReleaseManifest(std::move(entry)));
  }
  base::ProcessResult update(std::vector<std::string> args = {}) {
    base::ProcessOptions options;
    options.argv = {binary_, "update", "--server", server_.URL(), "--binary", copy_};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env_set = CleanEnvironment(home_, bin_, data_home_, "en");
    options.timeout = std::chrono::seconds(120);
    return RunChecked(options);
  }
  // Lists the whole folder, so a temporary or backup file left beside the program shows up in a
  // comparison with {"tavoro"}.
  std::vector<std::string> appFolder() {
    std::vector<std::string> out;
    const auto listing = base::ListDir(root_ + "/app");
    for (const auto& e : listing.value()) out.push_back(e.name);
    return out;
  }

  testing::FakeServer server_;
  std::string copy_, newer_;
};

TEST_F(UpdateProcessTest, TheProgramFileIsReplacedByTheVerifiedRelease) {
  // Taken before any update, since the file's content changes later in the test.
  const std::string old_sha = base::Sha256Hex(base::ReadFile(copy_).value());
  const std::string new_sha = base::Sha256Hex(newer_);
  publish(new_sha);

  auto check = update({"--check"});
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.out, "update available for linux-amd64 (" + copy_ + "): local=" + old_sha.substr(0, 12) +
                           " remote=" + new_sha.substr(0, 12) + "\n");
  // The check has only reported so far; the file must still be the old one.
  EXPECT_NE(base::ReadFile(copy_).value(), newer_);

  auto updated = update();
  EXPECT_EQ(updated.exit_code, 0) << updated.err;
  EXPECT_EQ(updated.out, "updated " + copy_ + " (linux-amd64, " + std::to_string(newer_.size()) +
                             " bytes, sha256=" + new_sha.substr(0, 12) + ")\n");
  EXPECT_EQ(base::ReadFile(copy_).value(), newer_);
  // The new file must keep its execute permission, or running it below would fail.
  EXPECT_EQ(base::Stat(copy_)->mode, 0755u);
  EXPECT_EQ(appFolder(), std::vector<std::string>{"tavoro"});

  // Runs the replaced file itself, to show that the installed script works and not just that its
  // bytes match.
  base::ProcessOptions installed;
  installed.argv = {copy_};
  EXPECT_EQ(RunChecked(installed).out, "tavoro 0.3.0\n");

  // The file's digest now equals the published one, so the same command has nothing left to do and
  // prints the new digest as the local one.
  auto again = update();
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "already up to date (" + copy_ + ", sha256=" + new_sha.substr(0, 12) + ")\n");
}

TEST_F(UpdateProcessTest, NothingIsInstalledThatCannotBeVerified) {
  const std::string original = base::ReadFile(copy_).value();
  // Each case breaks one thing. The wrong digest has the usual 64 characters, and the expected
  // "got" value is the hash of newer_, so the download was fetched and hashed before the refusal.
  // In the last case the digest is right, leaving the address as the only reason to refuse.
  const struct {
    const char* name;
    std::string sha256;
    std::string url;
    std::string err;
  } cases[] = {
      {"no digest", "", "", "update failed: release manifest publishes no sha256 for linux-amd64; nothing was installed\n"},
      {"wrong digest", std::string(64, 'b'), "",
       "update failed: sha256 mismatch: got " + base::Sha256Hex(newer_) + ", want " + std::string(64, 'b') + "\n"},
      {"plain http to another host", base::Sha256Hex(newer_), "http://downloads.example/tavoro",
       "update failed: refusing update address http://downloads.example/tavoro: https is required (plain http only "
       "on a loopback address)\n"},
  };
  for (const auto& c : cases) {
    publish(c.sha256, c.url);
    auto run = update();
    EXPECT_EQ(run.exit_code, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    // A refused update must leave the old bytes and no partial download beside them. That also
    // lets the next case start from the same state without a reset.
    EXPECT_EQ(base::ReadFile(copy_).value(), original) << c.name;
    EXPECT_EQ(appFolder(), std::vector<std::string>{"tavoro"}) << c.name;
  }

  // No manifest published: no update.
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{404, "", {}});
  // The 404 replaces the manifest of the last case, so the failure now comes before any entry is
  // looked at.
  auto none = update();
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "update failed: server publishes no release manifest (" + server_.URL() +
                          "/downloads/manifest.json): no update is available\n");
  EXPECT_EQ(base::ReadFile(copy_).value(), original);
}

// `--check` gives the verdict the update itself gives: the same failure, up to date, or an update that
// the update then installs.
TEST_F(UpdateProcessTest, CheckGivesTheVerdictOfTheUpdate) {
  // Kept to put the file back before each case, and as the source of the digest that counts as up
  // to date.
  const std::string original = base::ReadFile(copy_).value();
  const std::string local = base::Sha256Hex(original);
  const std::string remote = base::Sha256Hex(newer_);
  const std::string up_to_date = "already up to date (" + copy_ + ", sha256=" + local.substr(0, 12) + ")\n";
  const std::string no_sha256 =
      "update failed: release manifest publishes no sha256 for linux-amd64; nothing was installed\n";
  const struct {
    const char* name;
    // Runs when its case's turn comes, not while the table is built, so each manifest is in place
    // just for its own case. The lambdas call the fixture's publish, not this field.
    std::function<void()> publish;
    int exit_code;
    std::string check_out, check_err, update_out, update_err;
  } cases[] = {
      {"no entry for this platform",
       [&] {
         // The digest is a valid one, so the failure can only come from the missing linux-amd64
         // entry.
         const json::Value other_platform = json::ObjectWriter().String("sha256", remote).Build();
         server_.SetManifest(json::ObjectWriter()
                                 .String("version", "0.3.0")
                                 .Field("binaries", json::ObjectWriter().Field("darwin-arm64", other_platform).Build())
                                 .Build());
       },
       1, "", no_sha256, "", no_sha256},
      {"entry without sha256", [&] { publish(""); }, 1, "", no_sha256, "", no_sha256},
      {"same sha256", [&] { publish(local); }, 0, up_to_date, "", up_to_date, ""},
      {"other sha256", [&] { publish(remote); }, 0,
       "update available for linux-amd64 (" + copy_ + "): local=" + local.substr(0, 12) + " remote=" +
           remote.substr(0, 12) + "\n",
       "", fmt::format("updated {} (linux-amd64, {} bytes, sha256={})\n", copy_, newer_.size(), remote.substr(0, 12)),
       ""},
      // Last: the fake's 404 stays for the rest of the test.
      {"no manifest",
       [&] { server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{404, "", {}}); }, 1, "",
       "update failed: server publishes no release manifest (" + server_.URL() +
           "/downloads/manifest.json): no update is available\n",
       "",
       "update failed: server publishes no release manifest (" + server_.URL() +
           "/downloads/manifest.json): no update is available\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "other sha256" case installs newer_, so without this reset the following case would
    // start from a replaced file.
    ASSERT_TRUE(base::WriteFileAtomic(copy_, original, {.mode = 0755}));
    c.publish();
    // The check goes first because the update may change the file; both then judge the same file
    // and manifest.
    auto check = update({"--check"});
    EXPECT_EQ(check.exit_code, c.exit_code);
    EXPECT_EQ(check.out, c.check_out);
    EXPECT_EQ(check.err, c.check_err);
    // Holds in the case with an update available too: the check must not install what it
    // announces.
    EXPECT_EQ(base::ReadFile(copy_).value(), original);
    auto run = update();
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, c.update_out);
    EXPECT_EQ(run.err, c.update_err);
    EXPECT_EQ(appFolder(), std::vector<std::string>{"tavoro"});
  }
}

TEST_F(UpdateProcessTest, ServerComesFromTheSettingsWhenNotGiven) {
  // SetUp leaves the data home unmade, so it is created here to hold the settings file.
  ASSERT_TRUE(base::MkdirAll(data_home_, 0700));
  ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", "{\"server_url\": \"" + server_.URL() + "\"}\n"));
  publish(base::Sha256Hex(newer_));
  base::ProcessOptions options;
  // Built by hand because update() passes --server, which would hide the setting. CleanEnvironment
  // also empties CORVANE_SERVER_URL, which leaves config.json as the source of the address.
  options.argv = {binary_, "--lang", "en", "update", "--check", "--binary", copy_};
  // The language entry is empty here; --lang en on the command line keeps the expected text
  // English.
  options.env_set = CleanEnvironment(home_, bin_, data_home_, "");
  options.timeout = std::chrono::seconds(120);
  auto run = RunChecked(options);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Only the start is compared; the digests that follow are covered by the tests above.
  EXPECT_TRUE(run.out.starts_with("update available for linux-amd64 (" + copy_ + ")")) << run.out;
  // One manifest request shows that the configured server was really asked, and just once.
  EXPECT_EQ(server_.RequestsTo("/downloads/manifest.json").size(), 1u);
}

}  // namespace
}  // namespace tavoro
