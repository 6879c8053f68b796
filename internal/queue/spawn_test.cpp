#include "internal/queue/spawn.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "internal/base/process.h"
#include "internal/queue/queue_testing.h"

namespace tavoro::queue {
namespace {

constexpr const char* kSelfReportVariable = "QUEUE_TEST_SELF_REPORT";

// When SpawnFlush starts this test program itself as "flush --once", it reports how it was started
// and ends before any test runs.
[[maybe_unused]] const bool kStartedAsFlush = [] {
  const char* report = getenv(kSelfReportVariable);
  if (report == nullptr) return false;
  char cmdline[256] = {};
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  ssize_t n = fd >= 0 ? read(fd, cmdline, sizeof cmdline - 1) : -1;
  if (fd >= 0) close(fd);
  if (n <= 0) return false;
  std::string args(cmdline, static_cast<size_t>(n));
  size_t first = args.find('\0');
  if (first == std::string::npos || args.substr(first + 1) != std::string("flush\0--once\0", 13)) return false;

  std::string text = "args=flush --once\n";
  text += "leader=" + std::to_string(getsid(0) == getpid()) + "\n";
  for (int i = 0; i < 3; ++i) {
    char target[256] = {};
    ssize_t len = readlink(("/proc/self/fd/" + std::to_string(i)).c_str(), target, sizeof target - 1);
    text += "fd" + std::to_string(i) + "=" + std::string(target, len > 0 ? static_cast<size_t>(len) : 0) + "\n";
  }
  std::string temp = std::string(report) + ".tmp";
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out >= 0) {
    (void)!write(out, text.data(), text.size());
    close(out);
    rename(temp.c_str(), report);
  }
  _exit(0);
}();

using SpawnFlushTest = testing::DataHomeTest;

// The hook's launch and the flush's own hand-off start the uploader alike.
TEST_F(SpawnFlushTest, StartsTheGivenProgramDetachedWithNullStreamsAndTheSameDataHome) {
  for (auto start : {SpawnFlush, LaunchFlush}) {
    std::string probe = testing::WriteProbeScript(root_);
    const char* old_home = getenv("CORVANE_HOME");
    std::string saved = old_home != nullptr ? old_home : "";
    setenv("CORVANE_HOME", home_.c_str(), 1);
    auto st = start(probe);
    if (old_home != nullptr) {
      setenv("CORVANE_HOME", saved.c_str(), 1);
    } else {
      unsetenv("CORVANE_HOME");
    }
    ASSERT_TRUE(st.has_value()) << st.error().message();

    std::string report = testing::WaitForFile(root_ + "/report");
    ASSERT_EQ(unlink((root_ + "/report").c_str()), 0);
    pid_t pid = std::stoi(testing::ReportValue(report, "pid"));
    testing::KillAndWait(pid);
    // A launched uploader is this process's own child: reaped here, it leaves no zombie behind.
    if (start == LaunchFlush) {
      EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
    }
    EXPECT_EQ(testing::ReportValue(report, "args"), "flush --once");
    EXPECT_EQ(testing::ReportValue(report, "sid"), std::to_string(pid));  // leads a session of its own
    EXPECT_NE(getsid(0), pid);
    for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(testing::ReportValue(report, fd), "/dev/null") << fd;
    EXPECT_EQ(testing::ReportValue(report, "home"), home_);
  }
}

TEST_F(SpawnFlushTest, EmptyPathStartsTheRunningProgram) {
  std::string report_path = root_ + "/self-report";
  setenv(kSelfReportVariable, report_path.c_str(), 1);
  auto st = SpawnFlush("");
  unsetenv(kSelfReportVariable);
  ASSERT_TRUE(st.has_value()) << st.error().message();

  std::string report = testing::WaitForFile(report_path);
  EXPECT_EQ(testing::ReportValue(report, "args"), "flush --once");
  EXPECT_EQ(testing::ReportValue(report, "leader"), "1");
  for (const char* fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(testing::ReportValue(report, fd), "/dev/null") << fd;
}

TEST_F(SpawnFlushTest, AProgramThatCannotStartIsAnError) {
  EXPECT_FALSE(SpawnFlush(root_ + "/no-such-program").has_value());
  EXPECT_FALSE(LaunchFlush(root_ + "/no-such-program").has_value());
}

}  // namespace
}  // namespace tavoro::queue
