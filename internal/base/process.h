// Child processes started from an argument vector (never a shell), with a deadline on every wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::base {

struct ProcessOptions {
  std::vector<std::string> argv;     // argv[0] is looked up on PATH unless it holds a '/'
  std::vector<std::string> env_set;  // "K=V" entries that override or extend the inherited environment
  std::string dir;                   // the child's working directory; empty: ours
  std::string stdin_data;            // fed to the child's stdin; empty: /dev/null
  // From the start; when it passes the child gets SIGKILL and is reaped. Zero or less: already passed.
  std::chrono::milliseconds timeout{5000};
  size_t max_output = 64 << 20;      // per stream; the rest is read and thrown away
};

struct ProcessResult {
  int exit_code = -1;       // -1 when the child did not exit on its own
  int term_signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;   // the deadline passed while it ran and it was killed
  bool truncated = false;   // out or err reached max_output
  std::string out, err;
};

// Runs the program to its end or its deadline and captures stdout and stderr. A child that exits
// with a non-zero code or is killed is a result, not an error; the error is for a program that cannot
// be started (`exec: "x": executable file not found in $PATH`, "fork/exec /p: permission denied").
Result<ProcessResult> RunProcess(const ProcessOptions& options);

// Starts the program with stdin, stdout and stderr on /dev/null and does not wait for it. With
// new_session it leads a session of its own (no controlling terminal, its own process group);
// otherwise it stays in the caller's session and group. It is started through a child that exits at
// once (a double fork), so it is never our child: no zombie and no thread waits for it. Returns its pid.
Result<pid_t> SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                            bool new_session);

// For a caller that exits soon after, and does nothing with a failure (the hook): starts the program
// like SpawnDetached, but as the caller's own child, and returns as soon as its process exists,
// without waiting for it to exec the program (a large program's start then costs the caller
// nothing). Until then it runs in the caller's memory; the first thing it does is let go of the
// caller's descriptors. A failed exec is not reported: that process ends at once with exit status
// 127. A program that ends before the caller stays its zombie until the caller reaps it or exits
// (its adopter reaps it then).
Result<pid_t> LaunchDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                             bool new_session);

// Like SpawnDetached in the caller's session, for a companion program that lives beside this one (the
// menu-bar app shell): `on_exit` runs on the reaping thread once the child has ended and been reaped,
// with its exit code or signal. Until then the pid names the child, so it may be signalled. With
// keep_stderr, the last that many bytes of the child's standard error are kept for `err` (the rest is
// read and thrown away); otherwise it goes to /dev/null.
Result<pid_t> SpawnWatched(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                           std::function<void(const ProcessResult&)> on_exit, size_t keep_stderr = 0);

// Starts a program that goes on by itself (a terminal window) in a session of its own with its
// standard streams on /dev/null, and waits up to `settle` for it to end: the result holds how it
// ended when it did, nothing while it still runs (it is then reaped on a thread of its own).
Result<std::optional<ProcessResult>> StartSettled(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds settle);

// A child whose output is handed on as it arrives, for long runs that a Context bounds.
struct StreamingOptions {
  std::vector<std::string> argv;                 // argv[0] is looked up on PATH unless it holds a '/'
  std::optional<std::vector<std::string>> env;   // the whole environment; absent: ours with env_set applied
  std::vector<std::string> env_set;
  std::string dir;                               // the child's working directory; empty: ours
  std::string stdin_data;                        // fed to the child's stdin; empty: /dev/null
  // Called on the caller's thread with each piece read, stdout and stderr drained by one loop.
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
  // When set, stdout is read into the room it returns (never empty) and on_stdout gets the bytes
  // read there: a sink that keeps an unfinished line has the next bytes land behind it, uncopied.
  std::function<std::span<char>()> stdout_room;
  // Once the child was stopped, or exited while a descendant still holds its pipes, reading ends at
  // most this much later and the pipes are closed.
  std::chrono::milliseconds wait_delay{2000};
  // Called with the child's pid (its process group's id too) once it runs, before anything is read.
  std::function<void(pid_t)> on_start;
};

struct StreamingResult {
  int exit_code = -1;    // -1 when the child did not exit on its own
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  bool stopped = false;  // the context ended while it ran and its process group was killed

  bool Success() const { return exit_code == 0; }
  // "exit status 1", "signal: killed".
  std::string Description() const;
};

// Runs the program in a process group of its own until it ends. When ctx ends first, the whole group
// gets SIGKILL (the child alone when the group cannot be signalled); so does whatever is left of the
// group once the program has ended and its output was read. The child is killed when the calling
// thread ends (PR_SET_PDEATHSIG), so it never outlives a killed caller. Only a program that cannot
// be started is an error.
Result<StreamingResult> RunStreaming(const Context& ctx, const StreamingOptions& options);

// What the system tells of a running process (a zombie counts as gone: an error).
struct ProcessStamp {
  uint64_t start_ticks = 0;  // when it started, in clock ticks after boot: with the pid, one process
  pid_t group = 0;
  std::vector<std::string> argv;  // its command line now (a script's path follows its interpreter)
};
Result<ProcessStamp> StampOf(pid_t pid);
// This boot's id; empty when unknown.
std::string BootID();

// The path that running `name` would execute: name itself when it holds a '/', else the first
// executable regular file in an absolute directory of $PATH.
Result<std::string> LookPath(std::string_view name);

// The absolute path of the running program (/proc/self/exe).
Result<std::string> ExecutablePath();

// Writing to a closed pipe then fails with EPIPE instead of ending the process.
void IgnoreSIGPIPE();

// The variable's value; empty when unset.
std::string Getenv(const char* name);

}  // namespace tavoro::base
