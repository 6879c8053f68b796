// What every cross-process test of the built tavoro shares: a temporary root holding HOME, the data
// home and a bin folder for PATH, an environment cut off from the developer's own, a run with a
// deadline, and polling with a generous limit.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/process.h"

namespace tavoro::testing {

// Polls until done() holds; false once `limit` passed (never a timing assertion: a slow machine only
// waits longer).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// HOME, PATH, CORVANE_HOME and CORVANE_LANG as given, and every other settings, locale and agent
// location variable and the desktop's display empty, which tavoro reads as unset. Later entries of an
// env_set override.
std::vector<std::string> CleanEnvironment(const std::string& home, const std::string& path,
                                          const std::string& data_home, const std::string& lang);

// One Claude Code turn an hour old in user_home's transcripts, for a back-fill to queue and upload.
void WriteClaudeTranscript(const std::string& user_home);

// Runs a program to its end; a failure to start, the deadline or a signal fails the test.
base::ProcessResult RunChecked(const base::ProcessOptions& options);

// Ends the processes that the test's programs detached on purpose (a hook's `flush --once`, a prompt
// session), found by `CORVANE_HOME=<data_home>` in their environment: each gets SIGTERM and is waited
// for, then SIGKILL, so none outlives the test or writes into its folder once it is removed.
void EndDetachedProcesses(const std::string& data_home);

// One `tavoro` process (a console, say) running on a thread of its own until it ends. Once its pid is
// known, a process still running at destruction gets `end_signal`.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(base::ProcessOptions options, int end_signal = SIGTERM);
  ~BackgroundProcess();
  bool Done();
  // The result once it ended; a generous wait first.
  base::ProcessResult Wait();
  void SetPID(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }

 private:
  std::thread thread_;
  std::mutex mu_;
  bool done_ = false;
  base::ProcessResult result_;
  pid_t pid_ = 0;
  int end_signal_;
};

// The built tavoro (TAVORO_BINARY) and a fresh /tmp/<suite>.XXXXXX with home/ and bin/ made and
// data/ left for the test; all removed afterwards.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Options running tavoro with `args` under `env`, fed `stdin_data`.
  base::ProcessOptions tavoroOptions(const std::vector<std::string>& args, std::vector<std::string> env,
                                     const std::string& stdin_data = "") const;

  std::string binary_;
  std::string root_;
  std::string home_;
  std::string data_home_;
  std::string bin_;
};

}  // namespace tavoro::testing
