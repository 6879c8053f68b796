#include "internal/updater/program_install.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/base/files.h"

// The file system calls the install makes, seen by standing in for fsync and rename in this test
// program (the libraries' calls bind to these) and passing them on.
namespace {

std::mutex g_mu;
bool g_recording = false;
std::vector<std::string> g_calls;

void record(std::string call) {
  std::lock_guard lock(g_mu);
  if (g_recording) g_calls.push_back(std::move(call));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
  record("sync " + tavoro::base::OpenedPath(fd).value_or("?"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  using Real = int (*)(const char*, const char*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from + " -> " + to);
  return real(from, to);
}

namespace tavoro::updater {
namespace {

class ProgramInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavoro-install-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    auto real = base::RealPath(pattern);
    ASSERT_TRUE(real);
    dir_ = *real;
    ASSERT_TRUE(base::MkdirAll(dir_ + "/bin", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/bin/tavoro", "old program", {.mode = 0755}));
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/download.tmp", "new program"));
  }
  void TearDown() override {
    {
      std::lock_guard lock(g_mu);
      g_recording = false;
      g_calls.clear();
    }
    (void)base::RemoveAll(dir_);
  }
  std::vector<std::string> recorded(const std::function<void()>& run) {
    {
      std::lock_guard lock(g_mu);
      g_calls.clear();
      g_recording = true;
    }
    run();
    std::lock_guard lock(g_mu);
    g_recording = false;
    return g_calls;
  }

  std::string dir_;
};

// The new program's bytes reach the disk before the rename makes them the program, and the folder
// is synced after it, so a crash leaves the old program or the whole new one.
TEST_F(ProgramInstall, TheNewFileIsSyncedThenRenamedThenItsFolderSynced) {
  const std::string target = dir_ + "/bin/tavoro";
  const auto calls = recorded([&] {
    ASSERT_TRUE(installBinaryFromDownloadedFile(dir_ + "/download.tmp", target, "linux",
                                                base::Sha256Hex("new program")));
  });
  EXPECT_EQ(base::ReadFile(target).value(), "new program");
  ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
  EXPECT_TRUE(calls[0].starts_with("sync " + dir_ + "/bin/.tavoro-update-")) << calls[0];
  const std::string temp = calls[0].substr(5);
  EXPECT_EQ(calls[1], "rename " + temp + " -> " + target);
  EXPECT_EQ(calls[2], "sync " + dir_ + "/bin");
}

}  // namespace
}  // namespace tavoro::updater
