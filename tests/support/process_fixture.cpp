/*
 * Gives process tests a folder tree of their own, a fixed environment and ways to run, poll and
 * end programs. SetUp makes the paths that a test hands to CleanEnvironment, and the resulting
 * list goes into ProcessOptions for RunChecked, which blocks, or BackgroundProcess, which runs on
 * a thread. The data home's entry in that list is also the mark by which EndDetachedProcesses
 * finds leftovers, so both need the same string. TearDown only deletes the tree, so a test whose
 * programs detach children calls EndDetachedProcesses itself before that.
 */
#include "tests/support/process_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include <thread>

#include "internal/base/files.h"
#include "internal/base/time.h"

namespace tavoro::testing {

// The condition is tested before the deadline, so a zero limit still gets one check, and a
// condition that came true during the last sleep counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void WriteClaudeTranscript(const std::string& user_home) {
  const std::string at = base::FormatRFC3339UTC(base::Now() - std::chrono::hours(1));
  const std::string dir = user_home + "/.claude/projects/-work-app";
  ASSERT_TRUE(base::MkdirAll(dir).has_value());
  // Both lines carry the session id that names the file, and the same timestamp; the usage on the
  // second gives 100 input and 5 output tokens.
  const std::string transcript =
      R"({"type":"user","sessionId":"sess-1","cwd":"/nowhere/app","timestamp":")" + at +
      R"(","message":{"role":"user","content":"add a health check"}})" + "\n" +
      R"({"type":"assistant","sessionId":"sess-1","cwd":"/nowhere/app","timestamp":")" + at +
      R"(","message":{"id":"msg_1","model":"claude-test","content":[{"type":"text","text":"Added it."}],)"
      R"("usage":{"input_tokens":100,"output_tokens":5}}})" + "\n";
  ASSERT_TRUE(base::WriteFileAtomic(dir + "/sess-1.jsonl", transcript).has_value());
}

std::vector<std::string> CleanEnvironment(const std::string& home, const std::string& path,
                                          const std::string& data_home, const std::string& lang) {
  return {"HOME=" + home,
          "PATH=" + path,
          "CORVANE_HOME=" + data_home,
          "CORVANE_LANG=" + lang,
          "LC_ALL=",
          "LC_MESSAGES=",
          "LANGUAGE=",
          "LANG=",
          "CORVANE_SERVER_URL=",
          "CORVANE_API_KEY=",
          "CORVANE_ORG=",
          "CORVANE_EMPLOYEE_ID=",
          "CORVANE_EMPLOYEE_NAME=",
          "CORVANE_EMPLOYEE_EMAIL=",
          "CORVANE_DEPARTMENT=",
          "TAVORO_INTERNAL=",
          "TAVORO_APP_SHELL=",
          "CLAUDE_CONFIG_DIR=",
          "CODEX_HOME=",
          "CURSOR_CONFIG_DIR=",
          "ANTIGRAVITY_CONFIG_DIR=",
          "GEMINI_CONFIG_DIR=",
          "WORKBUDDY_CONFIG_DIR=",
          "CODEBUDDY_CONFIG_DIR=",
          "DISPLAY=",
          "WAYLAND_DISPLAY="};
}

namespace {

// Processes of this user, other than this one, whose environment holds `entry`.
std::vector<pid_t> processesWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  auto listed = base::ListDir("/proc");
  if (!listed) return found;
  for (const base::DirEntry& e : *listed) {
    // Names such as "self" or "meminfo" make atol return 0 and are passed over.
    const pid_t pid = static_cast<pid_t>(std::atol(e.name.c_str()));
    if (pid <= 0 || pid == ::getpid()) continue;
    auto environ = base::ReadFile("/proc/" + e.name + "/environ");  // unreadable: not ours, or gone
    if (!environ) continue;
    // The block is a run of NUL-separated entries. Whole entries are compared, so the data home
    // /tmp/a/data does not match a process using /tmp/a/data2. Without a final NUL, end is npos
    // and the remainder is the last entry.
    for (std::string_view rest = *environ; !rest.empty();) {
      const size_t end = rest.find('\0');
      if (rest.substr(0, end) == entry) {
        found.push_back(pid);
        break;
      }
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return found;
}

// A zombie has ended; its reaper (init, or a test's own thread) collects it.
bool running(pid_t pid) { return base::StampOf(pid).has_value(); }

}  // namespace

void EndDetachedProcesses(const std::string& data_home) {
  const std::vector<pid_t> left = processesWithEnvironment("CORVANE_HOME=" + data_home);
  // With no process found this holds at once, so the call returns without a delay.
  const auto all_ended = [&] { return std::none_of(left.begin(), left.end(), running); };
  for (int signal : {SIGTERM, SIGKILL}) {
    for (pid_t pid : left) ::kill(pid, signal);
    if (WaitUntil(all_ended, std::chrono::seconds(10))) return;
  }
  ADD_FAILURE() << "a process of the test outlived SIGKILL";
}

base::ProcessResult RunChecked(const base::ProcessOptions& options) {
  auto result = base::RunProcess(options);
  // gtest evaluates the streamed part only on failure, so error() is not touched on success.
  // ASSERT would need a void function. The exit code is left to the caller.
  EXPECT_TRUE(result.has_value()) << result.error().message();
  if (!result) return {};
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->term_signal, 0) << result->err;
  return *result;
}

void ProcessTest::SetUp() {
  binary_ = base::Getenv("TAVORO_BINARY");
  ASSERT_FALSE(binary_.empty()) << "TAVORO_BINARY names the built tavoro";
  std::string pattern =
      std::string("/tmp/") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + ".XXXXXX";
  // mkdtemp writes the unique name over the six X's in place, so pattern is the real path only
  // after this.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  home_ = root_ + "/home";
  data_home_ = root_ + "/data";
  bin_ = root_ + "/bin";
  ASSERT_TRUE(base::MkdirAll(home_).has_value());
  ASSERT_TRUE(base::MkdirAll(bin_).has_value());
}

void ProcessTest::TearDown() { (void)base::RemoveAll(root_); }

base::ProcessOptions ProcessTest::tavoroOptions(const std::vector<std::string>& args, std::vector<std::string> env,
                                                const std::string& stdin_data) const {
  base::ProcessOptions options;
  options.argv = {binary_};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env_set = std::move(env);
  options.stdin_data = stdin_data;
  options.timeout = std::chrono::seconds(120);
  return options;
}

BackgroundProcess::BackgroundProcess(base::ProcessOptions options, int end_signal) : end_signal_(end_signal) {
  // Started in the body, when every member is initialised: the thread uses mu_, done_ and result_,
  // which are declared after thread_.
  thread_ = std::thread([this, options = std::move(options)] {
    auto result = base::RunProcess(options);
    std::lock_guard lock(mu_);
    result_ = result ? *result : base::ProcessResult{};
    done_ = true;
  });
}

// The join keeps the thread from outliving the members it writes. With no pid set nothing is
// signalled, and the join lasts until RunProcess returns by itself.
BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0 && !Done()) ::kill(pid_, end_signal_);
  thread_.join();
}

bool BackgroundProcess::Done() {
  std::lock_guard lock(mu_);
  return done_;
}

base::ProcessResult BackgroundProcess::Wait() {
  // Done takes mu_ itself, so the lock may only be taken after the wait. After a timeout the
  // result is still the default one.
  EXPECT_TRUE(WaitUntil([this] { return Done(); })) << "the process did not end";
  std::lock_guard lock(mu_);
  return result_;
}

}  // namespace tavoro::testing
