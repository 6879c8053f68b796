/*
 * Starts a program with pipes on stdin and stdout and lets a test talk to it line by line. A
 * reader thread cuts the output into lines_ under mu_; Lines parses them afresh on each call,
 * Calls filters that, and WaitCall polls Calls. Shutdown runs in a fixed order: close the input,
 * wait for the exit, then join the reader.
 */
#include "tests/support/shell_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "tests/support/process_fixture.h"

extern char** environ;

namespace tavoro::testing {

ShellProcess::ShellProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env_set) {
  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the write end of its own stdin, which would hide
  // the end of file from it. The dup2 copies on 0 and 1 stay open.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers lead into argv's strings, so argv must not change until the spawn is done; the
  // same goes for envs below.
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  // Keyed by name, so an inherited PATH=/usr/bin gives way to a PATH from env_set instead of
  // appearing twice.
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    merged[entry.substr(0, entry.find('='))] = entry;
  }
  for (const std::string& entry : env_set) merged[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> envs;
  for (auto& [key, entry] : merged) envs.push_back(entry);
  std::vector<char*> envp;
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The pid is unspecified after a failed spawn; 0 makes the destructor skip the wait and the
  // kill.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_ = in[1];
  reader_ = std::thread([this, fd = out[0]] {
    // Holds a line split across reads: after `{"a":1}\n{"b"` one line is stored and `{"b"` waits
    // for the next chunk.
    std::string pending;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
      std::lock_guard lock(mu_);
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        lines_.push_back(pending.substr(0, nl));
        pending.erase(0, nl + 1);
      }
    }
    ::close(fd);
  });
}

ShellProcess::~ShellProcess() {
  CloseInput();
  if (pid_ > 0 && !WaitExit()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

void ShellProcess::Send(const std::string& line) {
  const std::string data = line + "\n";
  EXPECT_EQ(::write(stdin_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

void ShellProcess::CloseInput() {
  if (stdin_ >= 0) ::close(stdin_);
  // Makes a second call harmless, as the destructor closes the input again after a test did.
  stdin_ = -1;
}

bool ShellProcess::WaitExit() {
  // A child can be reaped only once, so later calls answer from the flag. The kept status is the
  // raw waitpid value: exit code 1 reads as 256 on Linux.
  if (exited_) return true;
  const bool ended = WaitUntil([this] {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exit_status_ = status;
    return true;
  });
  exited_ = ended;
  return ended;
}

std::vector<base::json::Value> ShellProcess::Lines() {
  std::lock_guard lock(mu_);
  std::vector<base::json::Value> out;
  for (const std::string& line : lines_) {
    auto value = base::json::Parse(line);
    EXPECT_TRUE(value.has_value()) << line;
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

std::vector<base::json::Value> ShellProcess::Calls(std::string_view name) {
  std::vector<base::json::Value> found;
  for (base::json::Value& line : Lines()) {
    const std::string* call = line.GetString("call");
    if (call == nullptr) call = line.GetString("event");
    if (call != nullptr && *call == name) found.push_back(std::move(line));
  }
  return found;
}

// Counts from 1 over everything printed since the start, so earlier lines count too: 2 returns
// calls[1].
base::json::Value ShellProcess::WaitCall(std::string_view name, size_t count) {
  EXPECT_TRUE(WaitUntil([&] { return Calls(name).size() >= count; })) << "no " << name << " #" << count;
  auto calls = Calls(name);
  return calls.size() >= count ? calls[count - 1] : base::json::Value();
}

}  // namespace tavoro::testing
