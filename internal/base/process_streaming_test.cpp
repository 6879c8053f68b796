/*
 * Runs real shell commands through RunStreaming and checks what comes back: the streamed output,
 * how the child ended, and which processes survive. Tests that need only the output and the result
 * go through one capturing helper, while those that cancel from a callback, expect an error or end
 * the calling thread call RunStreaming directly. Scripts that leave background processes print
 * their shell's pid first, and since the child leads its own process group, that number also names
 * the group to probe afterwards. Such probes need the test process to be a subreaper before the
 * child starts, because orphans can be reaped only by the process that adopts them.
 */
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/base/process.h"

namespace tavoro::base {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Captured {
  std::string out, err;
  StreamingResult result;
};

// Takes the options by value because it replaces both output callbacks. They hold references to
// the local `c`, which is sound because they run on this thread before RunStreaming returns. A
// start failure is recorded as a test failure and yields a default result, with exit_code -1.
Captured stream(const Context& ctx, StreamingOptions options) {
  Captured c;
  options.on_stdout = [&](std::string_view piece) { c.out.append(piece); };
  options.on_stderr = [&](std::string_view piece) { c.err.append(piece); };
  auto result = RunStreaming(ctx, options);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  c.result = result.value_or(StreamingResult{});
  return c;
}

// Makes this test process the reaper of orphaned descendants, so a killed group's grandchildren are
// reaped here and can be seen gone.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Reaps what is left of the group and tells whether none of its processes remains within 3 s.
bool groupGone(pid_t group) {
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    // A zombie still counts as a member of its group, so the dead are reaped before the probe
    // below; otherwise the group would seem alive for the full 300 rounds of 10 ms.
    while (waitpid(-group, &status, WNOHANG) > 0) {
    }
    // Signal 0 delivers nothing and only checks for existence. Just ESRCH means the group is
    // empty; another error, such as EPERM, keeps the loop going.
    if (kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunStreamingTest, HandsOnBothStreamsWithEnvironmentFolderAndInput) {
  StreamingOptions options;
  options.argv = {"/bin/sh", "-c", "echo out:$ONLY:$HOME; pwd; cat; echo oops >&2; exit 3"};
  // This replaces the whole environment, so HOME is unset in the script and the first line ends in
  // an empty field: "out:1:".
  options.env = std::vector<std::string>{"ONLY=1", "PATH=/usr/bin:/bin"};
  options.dir = "/";
  options.stdin_data = "fed\n";
  Captured c = stream(Context::Background(), options);
  EXPECT_EQ(c.out, "out:1:\n/\nfed\n");
  EXPECT_EQ(c.err, "oops\n");
  EXPECT_EQ(c.result.exit_code, 3);
  EXPECT_FALSE(c.result.stopped);
  EXPECT_EQ(c.result.Description(), "exit status 3");
}

TEST(RunStreamingTest, TheChildGetsDefaultSignalsAnEmptyMaskAndNoOtherDescriptor) {
  // An ignored signal stays ignored across exec, so the child would inherit this unless it is
  // reset on the way.
  IgnoreSIGPIPE();
  StreamingOptions options;
  options.argv = {"/bin/sh", "-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status; ls /proc/self/fd"};
  Captured c = stream(Context::Background(), options);
  EXPECT_THAT(c.out, HasSubstr("SigBlk:\t0000000000000000"));
  std::istringstream lines(c.out);
  std::vector<std::string> fds;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SigIgn:")) {
      // Signal n is bit n-1 of the mask: SIGPIPE is 13 on Linux, so bit 12, or 0x1000, must be
      // clear.
      const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
      EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
    } else if (!line.starts_with("Sig")) {
      fds.push_back(line);
    }
  }
  // ls's own: its three streams and the folder it lists.
  EXPECT_THAT(fds, ::testing::ElementsAre("0", "1", "2", "3"));
}

TEST(RunStreamingTest, ReportsStartFailures) {
  StreamingOptions options;
  options.argv = {"/nonexistent/engine"};
  auto result = RunStreaming(Context::Background(), options);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message(), HasSubstr("/nonexistent/engine"));
}

TEST(RunStreamingTest, CancelKillsTheWholeGroupEvenWhenAGrandchildHoldsThePipes) {
  Subreaper reaper;
  Context ctx = Context::WithCancel(Context::Background());
  StreamingOptions options;
  // The grandchild keeps stdout open; the child hangs too.
  options.argv = {"/bin/sh", "-c", "echo $$; sleep 60 & exec sleep 60"};
  std::string out;
  options.on_stdout = [&](std::string_view piece) {
    out.append(piece);
    // Waits for the line feed because a piece may end in the middle of the pid, which is parsed
    // from `out` later.
    if (out.find('\n') != std::string::npos) ctx.Cancel();
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = RunStreaming(ctx, options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->stopped);
  EXPECT_EQ(result->term_signal, SIGKILL);
  EXPECT_EQ(result->Description(), "signal: killed");
  // Leaves room for the default wait_delay of 2 s, yet is far below the 60 s that either sleep
  // would take.
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(groupGone(static_cast<pid_t>(std::stol(out))));
}

TEST(RunStreamingTest, StopsReadingAfterTheDelayWhenAnExitedChildLeftItsPipesBehind) {
  Subreaper reaper;
  StreamingOptions options;
  options.argv = {"/bin/sh", "-c", "echo $$; sleep 60 & exit 0"};
  options.wait_delay = 200ms;
  Captured c = stream(Context::Background(), options);
  EXPECT_EQ(c.result.exit_code, 0);
  EXPECT_FALSE(c.result.stopped);
  const pid_t group = static_cast<pid_t>(std::stol(c.out));
  // Kills any remaining helper first, so this test judges only the result and not the cleanup.
  kill(-group, SIGKILL);
  EXPECT_TRUE(groupGone(group));
}

// Once the program has ended, nothing it started in its group runs on: helpers holding the pipes
// are killed when the delay ends, helpers holding nothing as soon as the pipes are closed.
TEST(RunStreamingTest, WhatTheProgramLeftInItsGroupEndsWithTheRun) {
  Subreaper reaper;
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"a helper holding the pipes", "echo $$; sleep 60 & exit 0"},
      {"a helper holding nothing", "echo $$; sleep 60 </dev/null >/dev/null 2>&1 & exit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingOptions options;
    options.argv = {"/bin/sh", "-c", c.script};
    options.wait_delay = 200ms;
    pid_t started = 0;
    options.on_start = [&](pid_t pid) { started = pid; };
    Captured cap = stream(Context::Background(), options);
    EXPECT_EQ(cap.result.exit_code, 0);
    EXPECT_FALSE(cap.result.stopped);
    const pid_t group = static_cast<pid_t>(std::stol(cap.out));
    EXPECT_EQ(started, group);
    // Kept in a variable so that a failure can still kill the leftover sleep before it is
    // reported.
    const bool gone = groupGone(group);
    if (!gone) kill(-group, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(groupGone(group));
  }
}

TEST(RunStreamingTest, TheChildDiesWithTheThreadThatStartedIt) {
  // The starting thread ends while its child runs, as when the console is killed: the child must
  // not outlive it.
  Subreaper reaper;
  pid_t child = 0;
  std::thread starter([&] {
    StreamingOptions options;
    options.argv = {"/bin/sleep", "60"};
    Context ctx = Context::WithCancel(Context::Background());
    options.on_start = [&](pid_t pid) {
      child = pid;
      // Ends only this thread from inside the callback, so RunStreaming never returns and cannot
      // do the killing itself; the child's death must come from its tie to the thread.
      pthread_exit(nullptr);  // before RunStreaming waits for the child
    };
    (void)RunStreaming(ctx, options);
  });
  starter.join();
  // Must stop here on 0: kill(-0, SIGKILL) below would hit the test's own process group.
  ASSERT_NE(child, 0);
  const bool gone = groupGone(child);
  if (!gone) kill(-child, SIGKILL);
  EXPECT_TRUE(gone);
}

TEST(RunStreamingTest, AnExpiredDeadlineStopsTheChild) {
  Context ctx = Context::WithTimeout(Context::Background(), 100ms);
  StreamingOptions options;
  options.argv = {"/bin/sleep", "60"};
  Captured c = stream(ctx, options);
  EXPECT_TRUE(c.result.stopped);
  // The child was ended by a signal, so there is no exit code to report.
  EXPECT_EQ(c.result.exit_code, -1);
}

}  // namespace
}  // namespace tavoro::base
