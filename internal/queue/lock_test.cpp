#include "internal/queue/lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/base/process.h"
#include "internal/queue/queue.h"
#include "internal/queue/queue_testing.h"
#include "internal/queue/spawn.h"

namespace tavoro::queue {
namespace {

class FlushLockTest : public testing::DataHomeTest {
 protected:
  void SetUp() override {
    testing::DataHomeTest::SetUp();
    lock_path_ = home_ + "/flush.lock";
  }

  // nullopt when busy; a failure to ask fails the test.
  std::optional<base::FileLock> tryLock() {
    auto q = New(home_);
    EXPECT_TRUE(q.has_value());
    auto lock = q->TryLock();
    EXPECT_TRUE(lock.has_value()) << lock.error().message();
    if (!lock) return std::nullopt;
    return std::move(*lock);
  }
  bool acquirable() { return tryLock().has_value(); }

  // util-linux flock(1) holding flush.lock while it runs `script` under sh (with the pid file as $1).
  pid_t startFlock(std::vector<std::string> flock_options, const std::string& script, const std::string& pid_file) {
    std::vector<std::string> argv = {"flock"};
    argv.insert(argv.end(), flock_options.begin(), flock_options.end());
    argv.insert(argv.end(), {lock_path_, "sh", "-c", script, "sh", pid_file});
    auto pid = base::SpawnDetached(argv, {}, false);
    EXPECT_TRUE(pid.has_value()) << pid.error().message();
    return pid.value_or(-1);
  }

  std::string lock_path_;
};

TEST_F(FlushLockTest, CreatesAPrivateLockFileAndReleasesOnUnlock) {
  ASSERT_TRUE(base::RemoveAll(home_).has_value());
  mode_t old_mask = umask(0);
  auto lock = tryLock();
  umask(old_mask);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(base::Stat(home_)->mode, 0700u);
  EXPECT_EQ(base::Stat(lock_path_)->mode, 0600u);
  // A child of this process must never inherit the lock.
  EXPECT_NE(fcntl(lock->fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(acquirable());

  lock->Unlock();
  EXPECT_TRUE(base::Exists(lock_path_));
  EXPECT_TRUE(acquirable());
}

TEST_F(FlushLockTest, BusyWhileAnotherProcessHoldsItAndNoError) {
  std::string pid_file = root_ + "/pid";
  pid_t holder = startFlock({}, R"(echo $$ > "$1.tmp"; mv "$1.tmp" "$1"; exec sleep 60)", pid_file);
  pid_t sleeper = std::stoi(testing::WaitForFile(pid_file));

  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(acquirable());

  testing::KillAndWait(sleeper);
  testing::KillAndWait(holder);
  EXPECT_TRUE(testing::WaitUntil([&] { return acquirable(); }));
}

TEST_F(FlushLockTest, LockHeldByAnInheritedDescriptorOutlivesAKilledHolder) {
  // Why the lock must be close-on-exec: flock(1) lets its command inherit the locked descriptor, so
  // killing flock leaves the lock with the children; with -o it closes it for them first.
  struct Case {
    std::vector<std::string> options;
    bool free_after_kill;
  } cases[] = {{{}, false}, {{"-o"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_after_kill ? "flock -o" : "flock");
    std::string pid_file = root_ + "/pids" + std::to_string(c.free_after_kill);
    pid_t holder = startFlock(c.options, R"(sleep 60 & echo "$$ $!" > "$1.tmp"; mv "$1.tmp" "$1"; wait)", pid_file);
    std::string pids = testing::WaitForFile(pid_file);
    pid_t shell = std::stoi(pids);
    pid_t child = std::stoi(pids.substr(pids.find(' ') + 1));
    EXPECT_FALSE(acquirable());

    testing::KillAndWait(holder);
    ASSERT_FALSE(testing::ProcessGone(child));
    if (c.free_after_kill) {
      EXPECT_TRUE(acquirable());
    } else {
      EXPECT_FALSE(acquirable());
    }
    testing::KillAndWait(child);
    testing::KillAndWait(shell);
    EXPECT_TRUE(testing::WaitUntil([&] { return acquirable(); }));
  }
}

TEST_F(FlushLockTest, HolderKilledWhileTheUploaderItStartedRunsLeavesTheLockFree) {
  std::string probe = testing::WriteProbeScript(root_);
  std::string ready = root_ + "/holder-ready";
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // The holder: our lock, then the detached uploader, then wait to be killed.
    auto q = New(home_);
    if (!q) _exit(2);
    auto lock = q->TryLock();
    if (!lock || !lock->has_value()) _exit(3);
    if (!SpawnFlush(probe)) _exit(4);
    if (!base::WriteFileAtomic(ready, "")) _exit(5);
    while (true) pause();
  }
  std::string report = testing::WaitForFile(root_ + "/report");
  testing::WaitForFile(ready);
  pid_t uploader = std::stoi(testing::ReportValue(report, "pid"));
  EXPECT_EQ(report.find("flush.lock"), std::string::npos) << report;
  EXPECT_FALSE(acquirable());

  kill(holder, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status)) << "holder exited with " << WEXITSTATUS(status);
  ASSERT_FALSE(testing::ProcessGone(uploader));
  EXPECT_TRUE(acquirable());
  testing::KillAndWait(uploader);
}

TEST_F(FlushLockTest, LockPathThatCannotBeCreatedIsAnError) {
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/file", "x").has_value());
  auto lock = TryLockFile(root_ + "/file/flush.lock");
  EXPECT_FALSE(lock.has_value());
}

}  // namespace
}  // namespace tavoro::queue
