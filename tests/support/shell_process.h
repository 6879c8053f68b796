// An app shell (Tavoro-headless or Tavoro) run by a process test, with a pipe on each side: lines go
// to its stdin and the JSON lines it prints are kept.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/json.h"

namespace tavoro::testing {

// Closing its stdin quits a headless shell; it is waited for (and killed only when it does not end)
// at destruction.
class ShellProcess {
 public:
  // The environment is the test's own with env_set's entries over it.
  ShellProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env_set);
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  void Send(const std::string& line);
  void CloseInput();
  // Waits for the shell to end on its own; its exit status is kept.
  bool WaitExit();
  int exit_status() const { return exit_status_; }
  pid_t pid() const { return pid_; }

  std::vector<base::json::Value> Lines();
  // The lines whose "call" (or "event") is `name`.
  std::vector<base::json::Value> Calls(std::string_view name);
  // Waits until `count` lines of that name were printed; the last of them.
  base::json::Value WaitCall(std::string_view name, size_t count = 1);

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  bool exited_ = false;
  int exit_status_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tavoro::testing
