/*
 * Runs discovery against real files in a scratch home, plus a fake server for the remote lookup.
 * The fixture fixes the language and the file times, so labels and ordering can be compared
 * exactly. Most checks go through rels, which shows source, relative path and order at once.
 */
#include "internal/relay/artifact_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "tests/support/scratch_home.h"
#include "tests/support/fake_server.h"

namespace tavoro::relay {
namespace {

using ::testing::ElementsAre;

// Midnight UTC at the start of 2026; file ages count back from here.
const base::Time kNow = base::FromUnix(1767225600);

class ArtifactDiscoveryTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    // The language preference outlives a test, so it is saved here and put back in TearDown.
    language_ = i18n::ConfiguredLanguage();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    i18n::SetPreference(language_);
    ScratchHomeTest::TearDown();
  }
  // A file with content and a modification time `age` seconds before kNow.
  std::string write(const std::string& path, int64_t age = 0, std::string_view data = "content") {
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)));
    EXPECT_TRUE(base::WriteFileAtomic(path, data));
    // Access and modification time are set explicitly, since files written in quick succession
    // would otherwise have no dependable order.
    const struct timespec times[2] = {{1767225600 - age, 0}, {1767225600 - age, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  std::string brain(const std::string& id) { return user_home_ + "/.gemini/antigravity/brain/" + id; }
  discoveryInput input() {
    discoveryInput in;
    in.data_home = home_;
    in.user_home = user_home_;
    in.now = [] { return kNow; };
    return in;
  }
  static std::vector<std::string> rels(const discoveredArtifactsResult& r) {
    std::vector<std::string> out;
    for (const auto& c : r.items) out.push_back(c.Source + ":" + c.RelPath);
    return out;
  }
  std::string language_;
};

// Only two files survive: the others fail on their name, depth, folder, emptiness or being a link.
TEST_F(ArtifactDiscoveryTest, BrainFolderFilesByDepthAndName) {
  const std::string folder = brain("sess-1");
  write(folder + "/plan.md", 10);
  write(folder + "/task.md.metadata.json");
  write(folder + "/plan.md.resolved");
  write(folder + "/plan.md.resolved.0");
  write(folder + "/.hidden.md");
  write(folder + "/a/b/c.md", 20);
  write(folder + "/a/b/c/d.md");
  write(folder + "/.cache/x.md");
  write(folder + "/empty.md", 0, "");
  ASSERT_EQ(symlink((user_home_ + "/secret").c_str(), (folder + "/link.md").c_str()), 0);
  // The link gets a target with content, so its absence from the result is due to being a link and
  // not to a missing file.
  write(user_home_ + "/secret");

  auto in = input();
  // The first two ids are the same once trimmed and yield one folder. The last two contain a slash
  // and are refused as folder names.
  in.session_ids = {" sess-1 ", "sess-1", "../x", "a/b"};
  const auto result = discoverSessionLocalArtifacts(base::Context::Background(), in);
  EXPECT_THAT(rels(result), ElementsAre("session_artifact:plan.md", "session_artifact:a/b/c.md"));
  const LocalArtifactCandidate& plan = result.items[0];
  EXPECT_EQ(plan.Path, folder + "/plan.md");
  EXPECT_EQ(plan.Name, "plan.md");
  EXPECT_EQ(plan.MimeType, "text/markdown");
  EXPECT_EQ(plan.SourceLabel, "Session Artifact");
  // plan.md was written with an age of 10 seconds, hence ten seconds before midnight.
  EXPECT_EQ(plan.ModTime, "2025-12-31T23:59:50Z");
  EXPECT_EQ(result.workspace_path, "");
}

TEST_F(ArtifactDiscoveryTest, TouchedFilesAgainstTheWorkspaceWithoutNoise) {
  const std::string ws = user_home_ + "/ws";
  write(ws + "/docs/prd.md", 5);
  write(ws + "/node_modules/x/readme.md");
  // The upper-case spelling checks that noise segments are matched regardless of case.
  write(ws + "/.GIT/config");
  const std::string outside = write(root_ + "/elsewhere/report.pdf", 1);
  const std::string in_brain = write(brain("s2") + "/notes.md", 100);

  auto in = input();
  in.session_ids = {"s2"};
  // The trailing slash must be cleaned away, as the result is compared with ws. No session
  // recorded it, so it counts as a root by lying inside the user's home.
  in.workspace_path = ws + "/";
  in.files_touched = {"docs/prd.md", "docs/prd.md", "node_modules/x/readme.md", ".GIT/config", outside, in_brain,
                      "missing.md", " "};
  const auto result = discoverSessionLocalArtifacts(base::Context::Background(), in);
  EXPECT_EQ(result.workspace_path, ws);
  // The brain file is offered once, as a session artifact, ahead of the touched files; a file
  // outside the workspace is not offered at all.
  EXPECT_THAT(rels(result), ElementsAre("session_artifact:notes.md", "touched_file:docs/prd.md"));
}

TEST_F(ArtifactDiscoveryTest, AtMostAHundredNewestFirst) {
  // File i is 150 - i seconds old, so f1149 is the newest at 1 second. The hundred newest run down
  // to i = 50, which is f1050.
  for (int i = 0; i < 150; ++i) write(brain("many") + "/f" + std::to_string(1000 + i) + ".md", 150 - i);
  auto in = input();
  in.session_ids = {"many"};
  const auto result = discoverSessionLocalArtifacts(base::Context::Background(), in);
  ASSERT_EQ(result.items.size(), 100u);
  EXPECT_EQ(result.items.front().Name, "f1149.md");
  EXPECT_EQ(result.items.back().Name, "f1050.md");
}

// The first call has an id but no path hints, so the root and the touched file both come from the
// server's reply.
TEST_F(ArtifactDiscoveryTest, TheServersRecordFillsInOnlyWithoutLocalHints) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  const std::string ws = user_home_ + "/remote-ws";
  write(ws + "/out/summary.md");
  base::json::Object session;
  session.Set("session_id", "r1");
  session.Set("workspace_path", ws);
  server.AddSession(base::json::Value(std::move(session)));
  server.SetReply("GET", "/api/v1/sessions/r1",
                  tavoro::testing::JSONReply(200, base::json::Parse(R"({"session":{"session_id":"r1","workspace_path":")" +
                                                                    ws + R"("},"files_touched":[{"path":"out/summary.md"}]})")
                                                      .value()));
  config::Config settings;
  settings.ServerURL = server.URL();
  const remote::Client client = remote::NewClient(settings);

  auto in = input();
  in.session_ids = {"r1"};
  in.client = &client;
  auto result = discoverSessionLocalArtifacts(base::Context::Background(), in);
  EXPECT_EQ(result.workspace_path, ws);
  EXPECT_THAT(rels(result), ElementsAre("touched_file:out/summary.md"));

  // A named workspace is a hint in itself, even one that is not accepted as a root. The unchanged
  // request count shows that the server was not asked again.
  in.workspace_path = root_;
  const size_t asked = server.RequestsTo("/api/v1/sessions/r1").size();
  result = discoverSessionLocalArtifacts(base::Context::Background(), in);
  EXPECT_EQ(server.RequestsTo("/api/v1/sessions/r1").size(), asked);
  EXPECT_TRUE(result.items.empty());
  server.Stop();
}

TEST(ArtifactDiscoveryHelpers, SessionFolderIDsAndNames) {
  // The value is streamed into the failure message because the loop would otherwise not show which
  // id was accepted.
  for (std::string_view bad : {"", " ", ".", "..", "../x", "a/b", "a\\b", "x..y"}) EXPECT_FALSE(isValidSessionDirID(bad)) << bad;
  EXPECT_TRUE(isValidSessionDirID(" 6f1e-2a "));
  EXPECT_TRUE(hasNoisePathSegment("src/Node_Modules/x.js"));
  EXPECT_TRUE(hasNoisePathSegment(""));
  EXPECT_FALSE(hasNoisePathSegment("src/app.js"));
  // Mixed case checks the folding of the suffix; the next name lacks the dot before "resolved" and
  // is kept.
  EXPECT_TRUE(shouldSkipBrainArtifactName("Task.MD.Metadata.json"));
  EXPECT_FALSE(shouldSkipBrainArtifactName("resolved.md"));
}

}  // namespace
}  // namespace tavoro::relay
