/*
 * Runs the desktop update check and the whole apply step against a fake server, with a shell
 * script in a temporary folder standing for the installed program. The fixture keeps three
 * releases, each a prefix of the next. A test publishes a manifest, may then replace single
 * replies on the server, and runs the update with options(), which sends progress records to
 * steps_. It then compares the error text, the program's bytes, the download folder and the
 * requests the server saw. Server replies and steps_ last through a test, so tests with several
 * updates must restore what an earlier run changed.
 */
#include "internal/updater/desktop_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/update_test_support.h"
#include "tests/support/fake_server.h"
#include "tests/support/patch_encoder.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

// An installed Linux program two releases behind, the releases and the patches between them.
class DesktopUpdate : public ::testing::Test {
 protected:
  // English is switched on first because the tests compare whole messages. The value WithLang
  // returns is kept in a member, so it outlives this function and lasts through the test body.
  void SetUp() override {
    lang_.emplace(i18n::WithLang("en"));
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tavoro-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(server_.Start());
    std::string v = "#!/bin/sh\n";
    // The numbers vary by line, such as 31 for i = 1 and 26 for i = 33 (1023 % 997), giving some
    // 40 KB of text that all three releases share.
    for (int i = 0; i < 3000; ++i) v += "echo step " + std::to_string(i * 31 % 997) + "\n";
    // Index i stands for version 0.(i+1).0, so releases_[0] is the installed 0.1.0 and
    // releases_[2] the published 0.3.0. patchEntry relies on this mapping.
    releases_ = {v, v + "echo two\n", v + "echo two\necho three\n"};
    program_ = dir_ + "/bin/tavoro";
    ASSERT_TRUE(base::MkdirAll(dir_ + "/bin", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
    // The full package is served from the start, apart from any manifest, so a test that sets its
    // own manifest can still download it.
    server_.SetDownload("/downloads/tavoro-linux-amd64", releases_[2]);
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(dir_);
  }
  // Serves one patch and returns its manifest entry. The arguments are indexes into releases_:
  // patchEntry(0, 1, patch) serves p01.tvpatch and describes the step from 0.1.0 to 0.2.0.
  json::Value patchEntry(int from, int to, const std::string& patch) {
    const std::string name = fmt::format("p{}{}.tvpatch", from, to);
    server_.SetDownload("/downloads/patches/" + name, patch);
    json::Object p;
    p.Set("from_version", json::Value(fmt::format("0.{}.0", from + 1)));
    p.Set("to_version", json::Value(fmt::format("0.{}.0", to + 1)));
    p.Set("from_sha256", json::Value(base::Sha256Hex(releases_[from])));
    p.Set("to_sha256", json::Value(base::Sha256Hex(releases_[to])));
    p.Set("filename", json::Value(name));
    // Size and digest describe the patch passed in. A test that replaces the served file
    // afterwards therefore gets a body that no longer matches the manifest.
    p.Set("size", json::Value(static_cast<int64_t>(patch.size())));
    p.Set("sha256", json::Value(base::Sha256Hex(patch)));
    return json::Value(std::move(p));
  }
  // version "0.3.0" with the full package and, when asked, a two-hop chain.
  void publish(bool with_patches, std::string sha256 = "") {
    // An empty digest means the real one of the full package; a test passes another value to make
    // verification fail.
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
    // Without patches the key is left out altogether, and the update has only the full package to
    // use.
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
  // Describes an installed 0.1.0 whose home and data folders lie inside the temporary folder, so
  // TearDown removes what an update leaves there. Even with NoRelaunch set, a successful update
  // ends with the status "restarting".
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
    // Records are appended and never cleared here; a test that runs several updates and inspects
    // the records calls steps_.clear() between them.
    o.Progress = [this](const UpdateProgress& p) { steps_.push_back(p); };
    return o;
  }
  // Folds neighbouring records of equal status into one, since the number of "downloading" records
  // depends on timing. A status that comes back after another one is listed again.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const UpdateProgress& p : steps_) {
      if (out.empty() || out.back() != p.status) out.push_back(p.status);
    }
    return out;
  }
  // Names in the private download folder. A folder that can't be listed, for instance because no
  // update has created it yet, gives the same empty list as an empty one.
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

// The spaces around the installed version must be trimmed before comparison. Two hops are expected
// because the patches lead from 0.1.0 over 0.2.0 to 0.3.0.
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
  // An absent patcher address is left out of the JSON rather than written as an empty string.
  EXPECT_EQ(j.Get("patcher_url"), nullptr);

  // Without a manifest the check fails; without an entry it still offers the default link.
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{404, "", {}});
  auto none = CheckDesktopUpdate(base::Context::Background(), DesktopCheckOptions{server_.URL(), "0.1.0", program_, "", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "server version manifest is unavailable (/downloads/manifest.json)");
  // This manifest has a version but no binaries. The release candidate 1.4.0-rc1 must not count as
  // newer than the installed 1.4.0, and with no package to install the mode falls back to "full".
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{200, R"({"version":"1.4.0-rc1"})", {}});
  auto bare = CheckDesktopUpdate(base::Context::Background(),
                                 DesktopCheckOptions{server_.URL(), "1.4.0", program_, "linux", "amd64"});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_update);
  EXPECT_TRUE(bare->up_to_date);
  EXPECT_FALSE(bare->can_auto_install);
  EXPECT_EQ(bare->update_mode, "full");
}

// The success path by patches alone: both hops are applied, the result equals the newest release
// byte for byte, and the program keeps its executable mode.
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
  // Index 1 is the first record after "checking", so this also requires that just one "checking"
  // record is sent.
  EXPECT_EQ(steps_[1].message, "Downloading delta update v0.3.0 (2 hops)...");
  for (const UpdateProgress& p : steps_) {
    if (p.status == "downloading") {
      // 88 is the top of the scale downloads report on, so no "downloading" record may go past it,
      // also when several patches are fetched in turn.
      EXPECT_LE(p.percent, 88);
    }
  }
  EXPECT_TRUE(server_.RequestsTo("/downloads/tavoro-linux-amd64").empty());  // no full download
  EXPECT_TRUE(updatesFolder().empty());
  // The files are gone but the folder stays, readable by its owner only.
  EXPECT_EQ(base::Stat(dir_ + "/data/updates")->mode, 0700u);
}

TEST_F(DesktopUpdate, ABrokenChainFallsBackToTheFullPackage) {
  publish(true);
  // Replaced after publish(), so the manifest still holds the digest of the real patch. The first
  // hop succeeds and the second fails its check.
  server_.SetDownload("/downloads/patches/p12.tvpatch", "tampered");
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
  // The switch must be announced once, not repeated with each progress record of the full
  // download.
  int announcements = 0;
  for (const UpdateProgress& p : steps_) {
    if (p.message == "Delta update failed; switching to full download v0.3.0...") ++announcements;
  }
  EXPECT_EQ(announcements, 1);
  EXPECT_EQ(server_.RequestsTo("/downloads/tavoro-linux-amd64").size(), 1u);
  EXPECT_TRUE(updatesFolder().empty());
}

// The page's update details say why the chain was given up: the hop and its error, on the switch
// and on every record after it.
TEST_F(DesktopUpdate, TheBrokenChainsReasonStaysInTheStatus) {
  publish(true);
  server_.SetDownload("/downloads/patches/p12.tvpatch", "tampered");
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(status) << status.error().message();
  // Hops count from 0, so p12 is hop 1. The message shows the first 12 digits of each digest. The
  // wanted one is computed by building the patch again, which needs MakePatch to give the same
  // bytes for the same input.
  const std::string reason = "patch hop 1 sha256 mismatch: got " + base::Sha256Hex("tampered").substr(0, 12) +
                             ", want " + base::Sha256Hex(testing::MakePatch(releases_[1], releases_[2])).substr(0, 12);
  EXPECT_EQ(result.delta_error, reason);
  bool switched = false;
  for (const UpdateProgress& p : steps_) {
    // Updated before the comparison, so the record that announces the switch must already carry
    // the reason, while the records before it must have none.
    switched = switched || p.message == "Delta update failed; switching to full download v0.3.0...";
    EXPECT_EQ(p.delta_error, switched ? reason : "") << p.status << ": " << p.message;
  }
  ASSERT_TRUE(switched);
  EXPECT_EQ(steps_.back().status, "restarting");
  EXPECT_EQ(*steps_.back().ToJSON().GetString("delta_error"), reason);

  // An update whose chain worked says nothing of the kind.
  steps_.clear();
  // The first update installed releases_[2]. The chain starts from releases_[0], so the old
  // program has to be put back.
  ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
  // Publishing again also serves the real p12 patch in place of the tampered one.
  publish(true);
  auto clean = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(clean.status) << clean.status.error().message();
  EXPECT_EQ(clean.result.delta_error, "");
  // With no reason to tell, the key is missing from the JSON instead of being empty.
  EXPECT_EQ(steps_.back().ToJSON().Get("delta_error"), nullptr);
}

// The manifest's file name lands in the private download folder as a base name, or not at all.
TEST_F(DesktopUpdate, ThePackageFileNameStaysInsideTheDownloadFolder) {
  // Accepted names are cut to the part after the last slash or backslash: "sub/dir/pkg" becomes
  // "pkg". The others are refused because that part is "..", is empty, or contains a NUL byte. The
  // last name is built with an explicit length, as a plain literal would end at its NUL.
  const struct {
    std::string filename;
    bool accepted;
  } cases[] = {
      {"../../esc-test", true}, {"sub/dir/pkg", true}, {"..\\..\\win-esc", true}, {"..", false},
      {"a/..", false},          {"dir/", false},       {std::string("pkg\0x", 5), false},
  };
  for (const auto& c : cases) {
    steps_.clear();
    ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
    json::Object entry;
    entry.Set("filename", json::Value(c.filename));
    entry.Set("size", json::Value(static_cast<int64_t>(releases_[2].size())));
    entry.Set("sha256", json::Value(base::Sha256Hex(releases_[2])));
    server_.SetManifest(ReleaseManifest(std::move(entry)));
    std::vector<std::string> while_verifying;
    DesktopApplyOptions o = options();
    // Replaces the callback from options(), so it has to fill steps_ itself. The folder is empty
    // again once the update returns; listing it during "verifying" is how the test sees the name
    // the download got.
    o.Progress = [&](const UpdateProgress& p) {
      steps_.push_back(p);
      if (p.status == "verifying") while_verifying = updatesFolder();
    };
    auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), o);
    const std::string label = base::Quote(c.filename);
    if (!c.accepted) {
      ASSERT_FALSE(status) << label;
      EXPECT_EQ(status.error().message(), "refusing the package file name " + label + " from the manifest");
      EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]) << label;
      // The refusal has to come before any request for the package.
      EXPECT_TRUE(server_.RequestsTo("/downloads/" + c.filename).empty()) << label;
    } else {
      ASSERT_TRUE(status) << label << ": " << status.error().message();
      ASSERT_EQ(while_verifying.size(), 1u) << label;
      // Without a separator find_last_of returns npos, and adding 1 wraps to 0, which keeps the
      // whole name. "..\\..\\win-esc" gives "win-esc".
      const std::string base_name = c.filename.substr(c.filename.find_last_of("/\\") + 1);
      // The name on disk has a suffix after the base name, so only the start up to the dot is
      // compared.
      EXPECT_TRUE(while_verifying[0].starts_with(base_name + ".")) << label << ": " << while_verifying[0];
    }
    // Nothing beside the data home, nor beside the program.
    std::vector<std::string> outside;
    // Followed literally from data/updates, "../../esc-test" would land in dir_ itself, which is
    // why this folder is listed too.
    const auto listing = base::ListDir(dir_);
    for (const auto& e : listing.value()) outside.push_back(e.name);
    EXPECT_EQ(outside, (std::vector<std::string>{"bin", "data"})) << label;
    EXPECT_TRUE(updatesFolder().empty()) << label;
  }
}

// Bodies larger than published and redirects to refused addresses end the update at once; nothing
// stays in the download folder and nothing reaches the refused address.
TEST_F(DesktopUpdate, DownloadsAreBoundedAndRedirectsCheckedFirst) {
  // Created before the first update so that its request count covers every row; the check after
  // the loop expects none.
  ProxyTrap trap;
  testing::FakeReply endless{200, "", {{"Content-Type", "application/octet-stream"}}};
  // One GiB of zeros against a published size of about 40 KB, so the download has to stop by its
  // limit long before the body ends.
  endless.trailing_zeros = int64_t{1} << 30;
  const std::string refused =
      "refusing update address http://192.0.2.2/x: https is required (plain http only on a loopback address)";
  const struct {
    const char* name;
    std::string path;
    testing::FakeReply reply;
    std::string error;
  } cases[] = {
      {"package larger than published", "/downloads/tavoro-linux-amd64", endless,
       fmt::format("update download exceeds its expected size of {} bytes; stopped", releases_[2].size())},
      {"package redirected to plain http", "/downloads/tavoro-linux-amd64",
       testing::FakeReply{302, "", {{"Location", "http://192.0.2.2/x"}}},
       "failed to download update: Get \"http://192.0.2.2/x\": " + refused},
      {"manifest redirected to plain http", "/downloads/manifest.json",
       testing::FakeReply{301, "", {{"Location", "http://192.0.2.2/x"}}},
       "fetch manifest " + server_.URL() + "/downloads/manifest.json: Get \"http://192.0.2.2/x\": " + refused},
  };
  for (const auto& c : cases) {
    steps_.clear();
    // The row's reply has to be set after publish(), which would otherwise put the regular
    // manifest back over it.
    publish(false);
    server_.SetReply("GET", c.path, c.reply);
    auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]) << c.name;
    EXPECT_TRUE(updatesFolder().empty()) << c.name;
    // Replaces the row's reply with a default one, so an oversized body or redirect doesn't carry
    // over into the next row.
    server_.SetReply("GET", c.path, testing::FakeReply{});
  }
  EXPECT_EQ(trap.requests(), 0);
}

// A redirect or an error whose body never ends is cut short: the manifest and the package fail at once
// with the reply's status, a patch hop gives way to the full package, little memory is held and no
// file is left.
TEST_F(DesktopUpdate, EndlessRedirectAndErrorBodiesAreCutShort) {
  const std::string manifest = server_.URL() + "/downloads/manifest.json";
  const std::string package = server_.URL() + "/downloads/tavoro-linux-amd64";
  const std::string hop = server_.URL() + "/downloads/patches/p01.tvpatch";
  // The reply redirects to its own address with a body that doesn't end, so the client must both
  // drop the body and count the redirects.
  const auto loop = [](const std::string& url) { return EndlessReply(302, {{"Location", url}}); };
  const testing::FakeReply package_back{200, releases_[2], {{"Content-Type", "application/octet-stream"}}};
  const testing::FakeReply hop_back{200, testing::MakePatch(releases_[0], releases_[1]),
                                    {{"Content-Type", "application/octet-stream"}}};
  // The fake keeps a reply until another replaces it: each row puts the file back, the manifest's come last.
  // The package is fetched only without a chain.
  const struct {
    const char* name;
    bool patches;
    std::string url;
    testing::FakeReply reply;
    std::optional<testing::FakeReply> back;
    std::string error;        // of the update; empty: it succeeds
    std::string delta_error;  // why the chain was given up
  } cases[] = {
      {"patch hop 302", true, hop, loop(hop), hop_back, "",
       fmt::format("download patch hop 0: failed to download update: Get \"{}\": stopped after 10 redirects", hop)},
      {"patch hop 500", true, hop, EndlessReply(500), hop_back, "",
       "download patch hop 0: update download returned status 500"},
      {"package 302", false, package, loop(package), package_back,
       fmt::format("failed to download update: Get \"{}\": stopped after 10 redirects", package), ""},
      {"package 500", false, package, EndlessReply(500), package_back, "update download returned status 500", ""},
      {"manifest 302", true, manifest, loop(manifest), std::nullopt,
       fmt::format("fetch manifest {0}: Get \"{0}\": stopped after 10 redirects", manifest), ""},
      {"manifest 500", true, manifest, EndlessReply(500), std::nullopt,
       fmt::format("manifest request {} returned status 500", manifest), ""},
  };
  // A peak only grows, so one reading before the loop and one after it bound the growth over all
  // rows together, here to below 256 MiB.
  const int64_t memory_before = PeakMemoryKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The patch rows end with the new release installed, so the old program is written again
    // before each row.
    ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
    publish(c.patches);
    // Cutting off the server's address leaves the path, such as /downloads/manifest.json, which is
    // what SetReply takes.
    server_.SetReply("GET", c.url.substr(server_.URL().size()), c.reply);
    // The deadline turns an endless read into a failed row instead of a test that hangs.
    const base::Context deadline = base::Context::WithTimeout(base::Context::Background(), std::chrono::minutes(2));
    auto [result, status] = ApplyDesktopUpdate(deadline, options());
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().message();
      EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.error);
      EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]);
    }
    // Checked on failure as well: the result that comes with an error must be usable and have an
    // empty delta_error in these rows.
    EXPECT_EQ(result.delta_error, c.delta_error);
    EXPECT_TRUE(updatesFolder().empty());
    // The new program is prepared beside the old one, so this folder is checked for a forgotten
    // temporary file as well.
    const auto beside = base::ListDir(dir_ + "/bin");
    ASSERT_TRUE(beside);
    ASSERT_EQ(beside->size(), 1u);
    EXPECT_EQ((*beside)[0].name, "tavoro");
    if (c.back) server_.SetReply("GET", c.url.substr(server_.URL().size()), *c.back);
  }
  EXPECT_LT(PeakMemoryKiB() - memory_before, 256 * 1024);
}

// Without a published size or a length the package stops at the ceiling patches have.
TEST_F(DesktopUpdate, AnUnsizedPackageStopsAtTheCeiling) {
  // The entry has a digest but no size, so downloadLimit can't use a published size and falls
  // through to kMaxUnsizedDownload, 512 << 20 = 536870912 bytes.
  json::Object entry;
  entry.Set("sha256", json::Value(base::Sha256Hex(releases_[2])));
  server_.SetManifest(ReleaseManifest(std::move(entry)));
  server_.SetReply("GET", "/downloads/tavoro-linux-amd64",
                   EndlessReply(200, {{"Content-Type", "application/octet-stream"}}));
  // Longer than the deadline of the endless replies above, since half a GiB is transferred, hashed
  // and written before the stop.
  const base::Context deadline = base::Context::WithTimeout(base::Context::Background(), std::chrono::minutes(5));
  auto [result, status] = ApplyDesktopUpdate(deadline, options());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            fmt::format("update download exceeds its expected size of {} bytes; stopped", int64_t{512} << 20));
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]);
  EXPECT_TRUE(updatesFolder().empty());
}

// A killed update's leftovers go at the start of the next one once they are an hour old.
TEST_F(DesktopUpdate, OldLeftoversGoAtTheNextUpdate) {
  publish(true);
  // The folder is made ahead of the update so that the leftovers can be planted in it.
  ASSERT_TRUE(base::MkdirAll(dir_ + "/data/updates", 0700));
  // Ages of 2 hours and 20 minutes lie on either side of the one-hour limit. Both the download
  // folder and the program's own folder are covered, each with a file that goes and one that
  // stays.
  const struct {
    std::string path;
    std::chrono::seconds age;
    bool kept;
  } files[] = {
      {"/data/updates/tavoro-linux-amd64.1.tmp", std::chrono::hours(2), false},
      {"/data/updates/.tv-reconstructed-00", std::chrono::hours(2), false},
      {"/data/updates/tavoro-linux-amd64.2.tmp", std::chrono::minutes(20), true},
      {"/bin/.tavoro-update-00", std::chrono::hours(2), false},
      {"/bin/.tavoro-update-01", std::chrono::minutes(20), true},
  };
  for (const auto& f : files) {
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + f.path, "left"));
    // Set after the write, because writing gives the file a fresh modification time.
    ASSERT_TRUE(SetFileAge(dir_ + f.path, f.age));
  }
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), options());
  ASSERT_TRUE(status) << status.error().message();
  for (const auto& f : files) EXPECT_EQ(base::Exists(dir_ + f.path), f.kept) << f.path;
}

// Each setup runs inside the loop, just before its update, and its server replies stay for the
// rows after it. The digest row needs the real package and so stands before the row that makes the
// package a 404; the last two fail on the manifest alone.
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
    // The failure must also reach the progress callback as the last record, with the same text as
    // the returned error and the percent back at 0.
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
  // The leading "v" must not matter when compared with the manifest's "0.3.0". The version passed
  // in decides, not the file: the program still holds the bytes of releases_[0] and must keep
  // them.
  o.CurrentVersion = "v0.3.0";
  auto [result, status] = ApplyDesktopUpdate(base::Context::Background(), o);
  ASSERT_TRUE(status);
  EXPECT_TRUE(result.up_to_date);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "done"}));
  EXPECT_EQ(steps_.back().message, "Already up to date");
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]);

  // The same options with Force set install the package although the versions are equal.
  o.Force = true;
  auto forced = ApplyDesktopUpdate(base::Context::Background(), o);
  ASSERT_TRUE(forced.status) << forced.status.error().message();
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
}

}  // namespace
}  // namespace tavoro::updater
