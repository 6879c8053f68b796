#include "internal/relay/artifact_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "tests/support/scratch_home.h"

namespace tavoro::relay {
namespace {

class ArtifactFileTest : public tavoro::testing::ScratchHomeTest {};

std::string readAll(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A folder of the workspace and a link to ~/.ssh trade places over and over while the same workspace
// file is opened: whatever the timing, the opened file is the workspace's or nothing.
TEST_F(ArtifactFileTest, AFolderSwappedForALinkNeverOpensTheFileBehindIt) {
  const std::string ws = user_home_ + "/ws";
  ASSERT_TRUE(base::MkdirAll(ws + "/sub"));
  ASSERT_TRUE(base::WriteFileAtomic(ws + "/sub/config", "workspace settings"));
  ASSERT_TRUE(base::MkdirAll(user_home_ + "/.ssh"));
  ASSERT_TRUE(base::WriteFileAtomic(user_home_ + "/.ssh/config", "Host * IdentityFile secret"));
  ASSERT_EQ(symlink((user_home_ + "/.ssh").c_str(), (ws + "/alt").c_str()), 0);
  ArtifactGrants grants;
  grants.Add({ws}, {});

  const std::string sub = ws + "/sub";
  const std::string alt = ws + "/alt";
  std::atomic<int> swaps{0};
  {
    std::jthread swapper([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) != 0) return;
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    });
    for (int i = 0; i < 20000; ++i) {
      auto file = openValidatedArtifactFile(sub + "/config", home_, grants);
      if (!file) continue;
      ASSERT_EQ(readAll(file->fd.get()), "workspace settings") << "after " << swaps.load() << " swaps";
    }
  }
  EXPECT_GT(swaps.load(), 0) << "the folders never traded places";
}

// The path asked for may pass through links (a home folder reached as /home -> /usr/home): the file
// opened is then named by its real path, which is the one checked, and it opens.
TEST_F(ArtifactFileTest, AFileReachedThroughALinkedFolderOpens) {
  const std::string ws = user_home_ + "/ws";
  ASSERT_TRUE(base::MkdirAll(ws + "/docs"));
  ASSERT_TRUE(base::WriteFileAtomic(ws + "/docs/plan.md", "the plan"));
  const std::string linked_home = root_ + "/linked-home";
  ASSERT_EQ(symlink(user_home_.c_str(), linked_home.c_str()), 0);
  for (const std::string& root : {ws, linked_home + "/ws"}) {
    SCOPED_TRACE(root);
    ArtifactGrants grants;
    grants.Add({root}, {});
    auto file = openValidatedArtifactFile(root + "/docs/plan.md", home_, grants);
    ASSERT_TRUE(file.has_value()) << file.error().message;
    EXPECT_EQ(readAll(file->fd.get()), "the plan");
  }
}

}  // namespace
}  // namespace tavoro::relay
