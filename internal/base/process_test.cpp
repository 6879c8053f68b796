#include "internal/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace tavoro::base {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

ProcessResult run(std::vector<std::string> argv, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = timeout;
  auto result = RunProcess(options);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or(ProcessResult{});
}

// Our own child `pid` has been reaped: waiting for it finds no such child.
bool reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavoro_process_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { ASSERT_TRUE(RemoveAll(root_).has_value()); }

  bool waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) usleep(10'000);
    return condition();
  }

  std::string root_;
};

TEST_F(ProcessTest, DeadlineKillsAndReapsTheChild) {
  ProcessResult result = run({"/bin/sh", "-c", "echo $$; exec sleep 5"}, std::chrono::milliseconds(200));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_EQ(result.exit_code, -1);
  ASSERT_FALSE(result.out.empty());
  EXPECT_TRUE(reaped(std::stoi(result.out)));
}

TEST_F(ProcessTest, ExitCodeSignalAndBothStreams) {
  ProcessResult exited = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(exited.exit_code, 3);
  EXPECT_EQ(exited.term_signal, 0);
  EXPECT_FALSE(exited.timed_out);
  EXPECT_EQ(exited.out, "out\n");
  EXPECT_EQ(exited.err, "err\n");

  ProcessResult killed = run({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.term_signal, SIGTERM);
  EXPECT_FALSE(killed.timed_out);
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsIsCapturedWhole) {
  ProcessResult result = run({"sh", "-c", "head -c 10485760 /dev/zero; head -c 3000000 /dev/zero >&2"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.size(), 10485760u);
  EXPECT_EQ(result.err.size(), 3000000u);
  EXPECT_FALSE(result.truncated);
}

TEST_F(ProcessTest, OutputBeyondTheCapIsDrainedAndDropped) {
  ProcessOptions options;
  options.argv = {"head", "-c", "1000000", "/dev/zero"};
  options.max_output = 1000;
  auto result = RunProcess(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0);  // the child was never blocked on a full pipe
  EXPECT_EQ(result->out.size(), 1000u);
  EXPECT_TRUE(result->truncated);
}

TEST_F(ProcessTest, LargeStdinIsFedWithoutDeadlock) {
  std::string input;
  for (int i = 0; input.size() < 5 * 1024 * 1024; ++i) input += std::to_string(i) + "\n";
  ProcessOptions options;
  options.argv = {"cat"};
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(60);
  auto echoed = RunProcess(options);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->exit_code, 0);
  EXPECT_TRUE(echoed->out == input) << echoed->out.size() << " of " << input.size();

  // A child that stops reading must not take us down with SIGPIPE.
  for (const char* reader : {"true", "head -c 10 >/dev/null"}) {
    options.argv = {"sh", "-c", reader};
    auto partial = RunProcess(options);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->exit_code, 0) << reader;
  }
}

TEST_F(ProcessTest, StdinIsNullWithoutData) {
  ProcessResult result = run({"sh", "-c", "readlink /proc/self/fd/0; cat"});
  EXPECT_EQ(result.out, "/dev/null\n");
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(ProcessTest, EnvironmentOverridesAndDirectory) {
  setenv("TAVORO_PROCESS_TEST", "inherited", 1);
  setenv("TAVORO_PROCESS_KEEP", "kept", 1);
  ProcessOptions options;
  options.argv = {"sh", "-c", "echo \"$TAVORO_PROCESS_TEST:$TAVORO_PROCESS_KEEP:$TAVORO_NEW\"; pwd"};
  options.env_set = {"TAVORO_PROCESS_TEST=first", "TAVORO_NEW=new", "TAVORO_PROCESS_TEST=last"};
  options.dir = root_;
  auto result = RunProcess(options);
  unsetenv("TAVORO_PROCESS_TEST");
  unsetenv("TAVORO_PROCESS_KEEP");
  ASSERT_TRUE(result.has_value());
  char real[PATH_MAX];
  ASSERT_NE(realpath(root_.c_str(), real), nullptr);
  EXPECT_EQ(result->out, "last:kept:new\n" + std::string(real) + "\n");

  options.dir = root_ + "/absent";
  auto missing_dir = RunProcess(options);
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error().message(), "chdir " + root_ + "/absent: no such file or directory");
}

TEST_F(ProcessTest, ChildGetsDefaultSignalsAndAnEmptyMask) {
  IgnoreSIGPIPE();
  ProcessResult result = run({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"});
  EXPECT_THAT(result.out, HasSubstr("SigBlk:\t0000000000000000"));
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("SigIgn:")) continue;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  }
}

TEST_F(ProcessTest, ProgramsThatCannotStartAreErrors) {
  const std::string plain = root_ + "/not-executable";
  ASSERT_TRUE(WriteFileAtomic(plain, "#!/bin/sh\n", {.mode = 0644}).has_value());
  struct Case {
    std::string program;
    std::string message;
    bool not_exist;
  };
  const Case cases[] = {
      {"tavoro-no-such-program", "exec: \"tavoro-no-such-program\": executable file not found in $PATH", false},
      {"/nonexistent/tool", "exec: \"/nonexistent/tool\": stat /nonexistent/tool: no such file or directory", true},
      {plain, "exec: \"" + plain + "\": permission denied", false},
      {root_, "exec: \"" + root_ + "\": permission denied", false},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.argv = {c.program};
    auto result = RunProcess(options);
    ASSERT_FALSE(result.has_value()) << c.program;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(Is(result.error(), ErrNotExist()), c.not_exist) << c.program;
    // A launch knows these before it starts anything.
    for (auto start : {SpawnDetached, LaunchDetached}) {
      auto detached = start({c.program}, {}, true);
      ASSERT_FALSE(detached.has_value());
      EXPECT_EQ(detached.error().message(), c.message);
    }
  }
  ProcessOptions empty;
  EXPECT_FALSE(RunProcess(empty).has_value());
}

TEST_F(ProcessTest, LookPathSearchesOnlyAbsoluteDirectories) {
  const std::string bin = root_ + "/bin";
  ASSERT_TRUE(MkdirAll(bin).has_value());
  ASSERT_TRUE(WriteFileAtomic(bin + "/tool", "#!/bin/sh\necho tool\n", {.mode = 0755}).has_value());
  ASSERT_TRUE(WriteFileAtomic(bin + "/data", "x", {.mode = 0644}).has_value());
  const std::string saved_path = Getenv("PATH");
  char saved_cwd[PATH_MAX];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);

  setenv("PATH", ("/nonexistent::" + bin).c_str(), 1);
  auto found = LookPath("tool");
  auto not_exec = LookPath("data");
  ASSERT_EQ(chdir(bin.c_str()), 0);
  setenv("PATH", ".:bin:", 1);
  auto relative = LookPath("tool");
  ASSERT_EQ(chdir(saved_cwd), 0);
  setenv("PATH", saved_path.c_str(), 1);

  EXPECT_EQ(found.value_or(""), bin + "/tool");
  EXPECT_FALSE(not_exec.has_value());
  EXPECT_FALSE(relative.has_value());
  EXPECT_THAT(LookPath("sh").value_or(""), EndsWith("/sh"));
}

TEST_F(ProcessTest, ExecutablePathAndGetenv) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self.has_value());
  EXPECT_THAT(*self, StartsWith("/"));
  EXPECT_THAT(*self, EndsWith("/base_test"));
  EXPECT_TRUE(Stat(*self)->is_regular);
  unsetenv("TAVORO_UNSET_VARIABLE");
  EXPECT_EQ(Getenv("TAVORO_UNSET_VARIABLE"), "");
  setenv("TAVORO_SET_VARIABLE", "v", 1);
  EXPECT_EQ(Getenv("TAVORO_SET_VARIABLE"), "v");
}

// A detached child seen from outside through /proc while it sleeps.
struct ChildView {
  pid_t group = 0, session = 0;
  std::vector<std::string> descriptors;  // "<fd> -> <target>"
  std::string environ;
  std::string program;  // its name as /proc/<pid>/comm gives it, with the line feed
};

class SpawnDetachedTest : public ProcessTest {
 protected:
  // Reads the `sleep` child until it settles: a launched one may not have reached its exec yet
  // (it still shows our name and environment), and while `sleep` starts, its loader and locale code
  // briefly hold descriptors of their own; an inherited descriptor would stay and fail the check.
  ChildView observe(pid_t pid) {
    ChildView view;
    for (int attempt = 0; attempt < 500; ++attempt) {
      view = snapshot(pid);
      // Until exec has set up the new program its environment reads empty.
      if (view.program == "sleep\n" && view.descriptors.size() <= 3 && !view.environ.empty()) break;
      usleep(10'000);
    }
    return view;
  }

  ChildView snapshot(pid_t pid) {
    ChildView view;
    const std::string proc = "/proc/" + std::to_string(pid);
    // The name first: once it is the program's, what is read after it is the program's too.
    view.program = ReadFile(proc + "/comm").value_or("");
    const std::string stat = ReadFile(proc + "/stat").value_or("");
    // pid (comm) state ppid pgrp session ...
    std::istringstream fields(stat.substr(stat.find(')') + 2));
    char state;
    pid_t ppid;
    fields >> state >> ppid >> view.group >> view.session;
    for (const DirEntry& entry : ListDir(proc + "/fd").value_or(std::vector<DirEntry>{})) {
      char target[PATH_MAX];
      ssize_t n = readlink((proc + "/fd/" + entry.name).c_str(), target, sizeof target);
      view.descriptors.push_back(entry.name + " -> " + std::string(target, n > 0 ? n : 0));
    }
    view.environ = ReadFile(proc + "/environ").value_or("");
    return view;
  }

  // Ends the child and checks that nothing of ours is left: a spawned program is gone, or a zombie
  // only of a process that adopted it (whose reaping is its own business); a launched one is ours
  // to reap.
  bool ends(pid_t pid, bool reap_here) {
    if (kill(pid, SIGTERM) != 0) return false;
    if (!reap_here) return waitFor([&] { return goneOrAdopted(pid); });
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }

  static bool goneOrAdopted(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    if (stat.empty()) return true;
    std::istringstream fields(stat.substr(stat.find(')') + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    return state == 'Z' && ppid != getpid();
  }

  static size_t threadCount() { return ListDir("/proc/self/task").value_or(std::vector<DirEntry>{}).size(); }
};

TEST_F(SpawnDetachedTest, NewSessionNullStreamsNoInheritanceNoZombie) {
  auto lock = FileLock::TryLock(root_ + "/flush.lock");
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  for (bool launch : {false, true}) {
    SCOPED_TRACE(launch ? "launch" : "spawn");
    const size_t threads = threadCount();
    auto start = launch ? LaunchDetached : SpawnDetached;
    auto pid = start({"sleep", "30"}, {"TAVORO_DETACHED=1"}, true);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    // No thread waits for it.
    EXPECT_EQ(threadCount(), threads);
    ChildView view = observe(*pid);
    EXPECT_EQ(view.session, *pid);
    EXPECT_EQ(view.group, *pid);
    EXPECT_THAT(view.descriptors, ElementsAre("0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"));
    EXPECT_THAT(view.environ, HasSubstr(std::string("TAVORO_DETACHED=1\0", 18)));
    EXPECT_TRUE(ends(*pid, launch));
  }
}

TEST_F(SpawnDetachedTest, SameSessionWhenAsked) {
  for (bool launch : {false, true}) {
    SCOPED_TRACE(launch ? "launch" : "spawn");
    auto start = launch ? LaunchDetached : SpawnDetached;
    auto pid = start({"sleep", "30"}, {}, false);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    ChildView view = observe(*pid);
    EXPECT_EQ(view.session, getsid(0));
    EXPECT_EQ(view.group, getpgrp());
    EXPECT_THAT(view.descriptors, ElementsAre("0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"));
    EXPECT_TRUE(ends(*pid, launch));
  }
}

// The agent that reads a hook's reply waits for the end of its pipe: a launched program lets go of
// the caller's descriptors before anything else, so the end comes when the caller closes its own.
TEST_F(SpawnDetachedTest, ALaunchLeavesTheCallersPipesToIt) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto pid = LaunchDetached({"sleep", "30"}, {}, true);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  write_end.reset();
  struct pollfd ready{read_end.get(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 10'000), 1);
  char byte;
  EXPECT_EQ(read(read_end.get(), &byte, 1), 0);  // the end of the stream, not data
  EXPECT_TRUE(ends(*pid, /*reap_here=*/true));
}

// The caller of a launch goes on before the program's exec, so it cannot hear of an exec that
// fails; the process that tried ends by itself with status 127.
TEST_F(SpawnDetachedTest, ALaunchDoesNotWaitForTheExec) {
  const std::string not_a_program = root_ + "/not-a-program";
  ASSERT_TRUE(WriteFileAtomic(not_a_program, "neither ELF nor script\n", {.mode = 0755}).has_value());
  auto spawned = SpawnDetached({not_a_program}, {}, true);
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error().message(), "fork/exec " + not_a_program + ": exec format error");

  auto launched = LaunchDetached({not_a_program}, {}, true);
  ASSERT_TRUE(launched.has_value()) << launched.error().message();
  int status = 0;
  ASSERT_EQ(waitpid(*launched, &status, 0), *launched);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 127);
}

// A launched program runs in the caller's memory until its exec while the caller goes on: what it
// gets is its own copy, and the caller's signal handling stays the caller's.
TEST_F(SpawnDetachedTest, ALaunchedProgramGetsItsArgumentsAndFreshSignals) {
  IgnoreSIGPIPE();
  struct sigaction handler{};
  handler.sa_handler = [](int) {};
  struct sigaction saved{};
  ASSERT_EQ(sigaction(SIGUSR1, &handler, &saved), 0);
  const std::string out = root_ + "/out";
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> argv = {"sh", "-c",
                                     "echo \"$1 $TAVORO_LAUNCHED\" > \"$2\"; grep -E '^Sig(Ign|Blk)' /proc/self/status >> \"$2\"",
                                     "sh", "word-" + std::to_string(i) + std::string(200, 'x'), out + std::to_string(i)};
    auto pid = LaunchDetached(argv, {"TAVORO_LAUNCHED=" + std::to_string(i)}, false);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    pids.push_back(*pid);
    // What the launch was given is gone and its memory written over.
    std::fill(argv.begin(), argv.end(), std::string(256, '#'));
    argv.clear();
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  struct sigaction ours{};
  ASSERT_EQ(sigaction(SIGUSR1, &saved, &ours), 0);
  EXPECT_EQ(ours.sa_handler, handler.sa_handler);
  for (int i = 0; i < 3; ++i) {
    const std::string got = ReadFile(out + std::to_string(i)).value_or("");
    EXPECT_THAT(got, StartsWith("word-" + std::to_string(i) + std::string(200, 'x') + " " + std::to_string(i) + "\n"));
    EXPECT_THAT(got, HasSubstr("SigBlk:\t0000000000000000"));
    const size_t ignored_at = got.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos);
    const unsigned long long ignored = std::stoull(got.substr(ignored_at + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
  }
}

TEST_F(SpawnDetachedTest, WatchedChildReportsItsEndAfterBeingReaped) {
  std::atomic<bool> ended{false};
  auto pid = SpawnWatched({"sleep", "30"}, {"TAVORO_WATCHED=1"}, [&ended](const ProcessResult&) { ended = true; });
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  ChildView view = observe(*pid);
  EXPECT_EQ(view.session, getsid(0));
  EXPECT_THAT(view.descriptors, ElementsAre("0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"));
  EXPECT_THAT(view.environ, HasSubstr(std::string("TAVORO_WATCHED=1\0", 16)));
  EXPECT_FALSE(ended);
  EXPECT_TRUE(ends(*pid, /*reap_here=*/false));
  EXPECT_TRUE(waitFor([&] { return ended.load(); }));
}

TEST_F(SpawnDetachedTest, WatchedChildReportsHowItEndedAndTheStartOfItsErrors) {
  struct Case {
    std::string script;
    size_t keep;
    int exit_code, term_signal;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"echo 'cannot open display: :99' >&2; exit 1", 64, 1, 0, "cannot open display: :99\n"},
      // Only the end is kept, where a program says why it failed; a child that writes much more still
      // runs to its end.
      {"head -c 200000 /dev/zero | tr '\\0' x >&2; exit 3", 5, 3, 0, "xxxxx"},
      {"printf 'warning one\\nwarning two\\nreal reason\\n' >&2; exit 1", 12, 1, 0, "real reason\n"},
      {"echo lost >&2; exit 0", 0, 0, 0, ""},
      {"kill -TERM $$", 16, -1, SIGTERM, ""},
  };
  for (const Case& c : cases) {
    std::mutex mu;
    std::optional<ProcessResult> ended;
    auto pid = SpawnWatched({"sh", "-c", c.script}, {}, [&](const ProcessResult& r) {
      std::lock_guard lock(mu);
      ended = r;
    }, c.keep);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(mu);
      return ended.has_value();
    })) << c.script;
    std::lock_guard lock(mu);
    EXPECT_EQ(ended->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(ended->term_signal, c.term_signal) << c.script;
    EXPECT_EQ(ended->err, c.err) << c.script;
  }
}

}  // namespace
}  // namespace tavoro::base
