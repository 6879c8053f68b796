#include "internal/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace tavoro::base {
namespace {

using Clock = std::chrono::steady_clock;

// Children started in our memory (clone with CLONE_VM) run on stacks the address sanitizer does not
// know; it has nothing to watch there.
#define TAVORO_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kChildStack = 64 * 1024;
// Without a pidfd the exit of a child whose pipes are held open elsewhere is noticed by polling.
constexpr int kExitPollMs = 20;

Error execError(std::string_view name, std::string message) {
  return Error(fmt::format("exec: {}: {}", Quote(name), message));
}

// The inherited environment with env_set applied: an entry replaces every entry of the same key.
std::vector<std::string> childEnvironment(const std::vector<std::string>& env_set) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  auto key_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (const std::string& entry : env_set) {
    std::erase_if(env, [&](const std::string& existing) { return key_of(existing) == key_of(entry); });
    env.push_back(entry);
  }
  return env;
}

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// File actions and attributes for one posix_spawn call. The child gets an empty signal mask, the
// default SIGPIPE action (we ignore it, a child must not inherit that) and no descriptor above 2.
class SpawnPlan {
 public:
  explicit SpawnPlan(bool new_session) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (new_session) flags |= POSIX_SPAWN_SETSID;
    check(posix_spawnattr_setflags(&attr_, flags));
    check(posix_spawnattr_setsigmask(&attr_, &none));
    check(posix_spawnattr_setsigdefault(&attr_, &pipe_signal));
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void Chdir(const std::string& dir) { check(posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str())); }
  void OpenNull(int target, int flags) {
    check(posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", flags, 0));
  }
  void Dup(int fd, int target) { check(posix_spawn_file_actions_adddup2(&actions_, fd, target)); }

  Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& env) {
    check(posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
    if (failed_ != 0) return Fail(PathError("fork/exec", path, failed_));
    std::vector<char*> argv_ptrs = cStrings(argv);
    std::vector<char*> env_ptrs = cStrings(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions_, &attr_, argv_ptrs.data(), env_ptrs.data());
    if (rc != 0) return Fail(PathError("fork/exec", path, rc));
    return pid;
  }

 private:
  void check(int rc) {
    if (rc != 0 && failed_ == 0) failed_ = rc;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  int failed_ = 0;
};

// Keeps the descriptors 0-2 free for the child's standard streams even when ours are closed.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

Status makePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(Error("pipe: " + ErrnoMessage(errno)));
  read_end.reset(aboveStdio(fds[0]));
  write_end.reset(aboveStdio(fds[1]));
  if (!read_end.valid() || !write_end.valid()) return Fail(Error("pipe: " + ErrnoMessage(errno)));
  return {};
}

void setNonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Blocks SIGPIPE for this thread while we write a child's stdin, and swallows the one a closed pipe
// raised, so a child that stops reading cannot end us whatever the process-wide disposition.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal_, &previous_);
  }
  ~SigpipeBlock() {
    if (!sigismember(&previous_, SIGPIPE)) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        struct timespec no_wait{};
        sigtimedwait(&pipe_signal_, nullptr, &no_wait);
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_signal_;
  sigset_t previous_;
};

// Reads what one pipe has now into out, keeping at most cap bytes; closes it at end of stream.
void readSome(UniqueFd& fd, std::string& out, size_t cap, bool& truncated) {
  char buf[kChunk];
  ssize_t n = read(fd.get(), buf, sizeof buf);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) fd.reset();
    return;
  }
  if (n == 0) {
    fd.reset();
    return;
  }
  size_t keep = std::min(static_cast<size_t>(n), cap - std::min(cap, out.size()));
  out.append(buf, keep);
  if (keep < static_cast<size_t>(n)) truncated = true;
}

void waitBlocking(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// How a reaped child ended, into a result's exit code or signal.
template <class Outcome>
void noteEnd(Outcome& result, int status) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
}

bool isExecutable(const std::string& path, int& err) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0 || faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
    err = EACCES;
    return false;
  }
  return true;
}

// SIGKILL to the child's whole group; the child alone when the group cannot be signalled for another
// reason than that it is gone.
void killGroup(pid_t pid) {
  if (kill(-pid, SIGKILL) != 0 && errno != ESRCH) kill(pid, SIGKILL);
}

constexpr int kContextPollMs = 20;

// For children that run beside the caller's threads in its memory: no C library code, no errno.
__attribute__((always_inline)) inline long rawSyscall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 asm("r10") = d;
  asm volatile("syscall" : "=a"(ret) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#else
#error "children started in our memory need raw system calls for this processor"
#endif
}

// The kernel's record of a signal's action; SIG_DFL with no flags and an empty mask is all zeros.
struct KernelSigaction {
  uintptr_t handler;
  unsigned long flags;
  uintptr_t restorer;
  uint64_t mask;
};

// In a child that runs in our memory: handlers of ours would run there, so they go back to the
// default; SIGPIPE is ignored here but not in a child. Raw system calls: the C library's wrapper
// may write errno, which is the caller's thread's (a launched program runs beside that thread).
TAVORO_CHILD_CODE void resetSignalHandlers() {
  const KernelSigaction default_action{};
  for (long sig = 1; sig < NSIG; ++sig) {
    KernelSigaction current{};
    if (rawSyscall(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&current), sizeof current.mask) != 0) continue;
    if (current.handler != reinterpret_cast<uintptr_t>(SIG_DFL) &&
        (current.handler != reinterpret_cast<uintptr_t>(SIG_IGN) || sig == SIGPIPE)) {
      rawSyscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&default_action), 0, sizeof default_action.mask);
    }
  }
}

// The last step of a child: nothing inherited beyond 0-2 (a descriptor opened without close-on-exec,
// by a library or a test, must not outlive us in the program), an empty signal mask, then the program.
// `failure` gets the errno of a failed exec.
[[noreturn]] TAVORO_CHILD_CODE void execProgram(const char* path, char* const* argv, char* const* env, int* failure) {
  syscall(SYS_close_range, 3u, ~0u, 0u);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, env);
  *failure = errno;
  _exit(127);
}

// What a streaming child is started with. It runs in our memory while the starting thread waits
// (CLONE_VFORK), so everything is built before and the child makes plain system calls only.
struct GroupChildPlan {
  const char* path;
  char* const* argv;
  char* const* env;
  const char* dir;  // null: ours
  int in_fd, out_fd, err_fd;
  pid_t parent;
  int failure = 0;  // errno of a failed chdir or exec
  bool chdir_failed = false;
};

// Leads a process group of its own and is killed when the thread that started it ends (that thread
// waits for it, so this is when the console dies), then becomes the program.
TAVORO_CHILD_CODE int groupChild(void* arg) {
  auto* plan = static_cast<GroupChildPlan*>(arg);
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the request was in place.
  if (getppid() != plan->parent) _exit(127);
  resetSignalHandlers();
  dup2(plan->in_fd, 0);
  dup2(plan->out_fd, 1);
  dup2(plan->err_fd, 2);
  if (plan->dir != nullptr && chdir(plan->dir) != 0) {
    plan->failure = errno;
    plan->chdir_failed = true;
    _exit(127);
  }
  execProgram(plan->path, plan->argv, plan->env, &plan->failure);
}

Result<pid_t> spawnGroupChild(const std::string& path, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::string& dir, int in_fd, int out_fd,
                              int err_fd) {
  std::vector<char*> argv_ptrs = cStrings(argv);
  std::vector<char*> env_ptrs = cStrings(env);
  std::vector<char> stack(kChildStack);
  auto top = reinterpret_cast<uintptr_t>(stack.data() + stack.size()) & ~uintptr_t{15};
  GroupChildPlan plan{path.c_str(), argv_ptrs.data(), env_ptrs.data(), dir.empty() ? nullptr : dir.c_str(),
                      in_fd, out_fd, err_fd, getpid()};
  // No handler of ours may run in the child before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = clone(groupChild, reinterpret_cast<char*>(top), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail(PathError("fork/exec", path, clone_error));
  if (plan.failure != 0) {
    int status = 0;
    waitBlocking(pid, status);
    if (plan.chdir_failed) return Fail(PathError("chdir", dir, plan.failure));
    return Fail(PathError("fork/exec", path, plan.failure));
  }
  return pid;
}

}  // namespace

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  int err = 0;
  if (file.find('/') != std::string::npos) {
    if (isExecutable(file, err)) return file;
    if (err == EACCES) return Fail(execError(name, ErrnoMessage(EACCES)));
    Error cause = PathError("stat", file, err);
    return Fail(Error::WithCause(fmt::format("exec: {}: {}", Quote(name), cause.message()), cause));
  }
  std::string path_list = Getenv("PATH");
  for (std::string_view rest = path_list;;) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // A relative entry (including the empty one, meaning ".") would run whatever sits in the current
    // directory; it is skipped.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = std::string(dir) + "/" + file;
      if (isExecutable(candidate, err)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return Fail(execError(name, "executable file not found in $PATH"));
}

namespace {

// The program a run starts and the pipes of its standard streams (stdin only when there is data to
// feed), after checking its working folder.
struct ChildStreams {
  std::string path;
  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
};

Result<ChildStreams> prepareChild(const std::vector<std::string>& argv, const std::string& dir, bool feed_stdin) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  if (!dir.empty()) {
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return Fail(PathError("chdir", dir, errno));
    if (!S_ISDIR(st.st_mode)) return Fail(PathError("chdir", dir, ENOTDIR));
  }
  ChildStreams streams;
  streams.path = std::move(*path);
  if (feed_stdin) {
    if (Status st = makePipe(streams.in_read, streams.in_write); !st) return Fail(st.error());
  }
  if (Status st = makePipe(streams.out_read, streams.out_write); !st) return Fail(st.error());
  if (Status st = makePipe(streams.err_read, streams.err_write); !st) return Fail(st.error());
  return streams;
}

}  // namespace

Result<ProcessResult> RunProcess(const ProcessOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.timeout;
  const bool feed_stdin = !options.stdin_data.empty();
  auto prepared = prepareChild(options.argv, options.dir, feed_stdin);
  if (!prepared) return Fail(prepared.error());
  auto& [path, in_read, in_write, out_read, out_write, err_read, err_write] = *prepared;

  SpawnPlan plan(/*new_session=*/false);
  if (!options.dir.empty()) plan.Chdir(options.dir);
  if (feed_stdin) {
    plan.Dup(in_read.get(), 0);
  } else {
    plan.OpenNull(0, O_RDONLY);
  }
  plan.Dup(out_write.get(), 1);
  plan.Dup(err_write.get(), 2);

  std::optional<SigpipeBlock> sigpipe_block;
  if (feed_stdin) sigpipe_block.emplace();
  auto pid = plan.Spawn(path, options.argv, childEnvironment(options.env_set));
  if (!pid) return Fail(pid.error());
  in_read.reset();
  out_write.reset();
  err_write.reset();
  for (UniqueFd* fd : {&in_write, &out_read, &err_read}) {
    if (fd->valid()) setNonblocking(fd->get());
  }
  // Readable once the child exits; glibc 2.36 declares pidfd_open without C linkage, hence syscall.
  UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));

  ProcessResult result;
  int status = 0;
  bool exited = false;
  auto reap_if_exited = [&] {
    if (!exited && waitpid(*pid, &status, WNOHANG) == *pid) exited = true;
  };
  std::string_view to_write = options.stdin_data;
  std::optional<Error> poll_error;
  while (true) {
    const bool pipes_open = in_write.valid() || out_read.valid() || err_read.valid();
    if (!pipes_open && exited) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;

    struct pollfd fds[4];
    int count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, exit_slot = -1;
    if (in_write.valid()) fds[in_slot = count++] = {in_write.get(), POLLOUT, 0};
    if (out_read.valid()) fds[out_slot = count++] = {out_read.get(), POLLIN, 0};
    if (err_read.valid()) fds[err_slot = count++] = {err_read.get(), POLLIN, 0};
    if (!exited && exit_fd.valid()) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int wait_ms = static_cast<int>(std::min<int64_t>(remaining, INT_MAX));
    if (!exited && !exit_fd.valid()) wait_ms = std::min(wait_ms, kExitPollMs);

    if (poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
      if (errno == EINTR) continue;
      poll_error = Error("poll: " + ErrnoMessage(errno));
      break;
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t n = write(in_write.get(), to_write.data(), std::min(to_write.size(), kChunk));
      if (n > 0) to_write.remove_prefix(static_cast<size_t>(n));
      // A child that stops reading (EPIPE) simply gets no more input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) in_write.reset();
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) readSome(out_read, result.out, options.max_output, result.truncated);
    if (err_slot >= 0 && fds[err_slot].revents != 0) readSome(err_read, result.err, options.max_output, result.truncated);
    if (exit_slot < 0 || fds[exit_slot].revents != 0) reap_if_exited();
  }

  reap_if_exited();
  if (!exited) {
    kill(*pid, SIGKILL);
    waitBlocking(*pid, status);
    result.timed_out = !poll_error.has_value();
  }
  if (poll_error) return Fail(*poll_error);
  noteEnd(result, status);
  return result;
}

std::string StreamingResult::Description() const {
  if (term_signal != 0) {
    const char* text = sigdescr_np(term_signal);
    std::string name = text != nullptr ? ToLowerASCII(text) : "";
    if (name.empty()) name = fmt::format("{}", term_signal);
    return "signal: " + name;
  }
  return fmt::format("exit status {}", exit_code);
}

Result<StreamingResult> RunStreaming(const Context& ctx, const StreamingOptions& options) {
  const bool feed_stdin = !options.stdin_data.empty();
  auto prepared = prepareChild(options.argv, options.dir, feed_stdin);
  if (!prepared) return Fail(prepared.error());
  auto& [path, in_read, in_write, out_read, out_write, err_read, err_write] = *prepared;

  if (!feed_stdin) {
    auto null_file = OpenFile("/dev/null", O_RDONLY);
    if (!null_file) return Fail(null_file.error());
    in_read.reset(aboveStdio(null_file->release()));
    if (!in_read.valid()) return Fail(PathError("open", "/dev/null", errno));
  }

  std::optional<SigpipeBlock> sigpipe_block;
  if (feed_stdin) sigpipe_block.emplace();
  auto pid = spawnGroupChild(path, options.argv, options.env ? *options.env : childEnvironment(options.env_set),
                             options.dir, in_read.get(), out_write.get(), err_write.get());
  if (!pid) return Fail(pid.error());
  if (options.on_start) options.on_start(*pid);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  for (UniqueFd* fd : {&in_write, &out_read, &err_read}) {
    if (fd->valid()) setNonblocking(fd->get());
  }
  UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));

  StreamingResult result;
  int status = 0;
  bool exited = false;
  // The leader is left a zombie until the end: while it is one, its id names no other process or
  // group, so the group can still be killed safely.
  auto note_if_exited = [&] {
    if (exited) return;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == *pid) {
      exited = true;
    }
  };
  auto drain = [](UniqueFd& fd, const std::function<void(std::string_view)>& sink,
                  const std::function<std::span<char>()>& room) {
    char own[kChunk];
    const std::span<char> buf = room ? room() : std::span<char>(own);
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) fd.reset();
      return;
    }
    if (n == 0) {
      fd.reset();
      return;
    }
    if (sink) sink(std::string_view(buf.data(), static_cast<size_t>(n)));
  };
  std::string_view to_write = options.stdin_data;
  std::optional<Clock::time_point> give_up;  // set once the child was stopped or has exited
  std::optional<Error> poll_error;
  while (true) {
    if (!out_read.valid() && !err_read.valid() && exited) break;
    if (!result.stopped && ctx.Done()) {
      killGroup(*pid);
      result.stopped = true;
      give_up = Clock::now() + options.wait_delay;
    }
    if (exited && !give_up) give_up = Clock::now() + options.wait_delay;
    const Clock::time_point now = Clock::now();
    if (give_up && now >= *give_up) break;

    struct pollfd fds[4];
    int count = 0;
    int in_slot = -1, out_slot = -1, err_slot = -1, exit_slot = -1;
    if (in_write.valid()) fds[in_slot = count++] = {in_write.get(), POLLOUT, 0};
    if (out_read.valid()) fds[out_slot = count++] = {out_read.get(), POLLIN, 0};
    if (err_read.valid()) fds[err_slot = count++] = {err_read.get(), POLLIN, 0};
    if (!exited && exit_fd.valid()) fds[exit_slot = count++] = {exit_fd.get(), POLLIN, 0};
    int wait_ms = kContextPollMs;
    if (give_up) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*give_up - now).count();
      wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, kContextPollMs));
    }
    if (poll(fds, static_cast<nfds_t>(count), wait_ms) < 0) {
      if (errno == EINTR) continue;
      poll_error = Error("poll: " + ErrnoMessage(errno));
      break;
    }
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t n = write(in_write.get(), to_write.data(), std::min(to_write.size(), kChunk));
      if (n > 0) to_write.remove_prefix(static_cast<size_t>(n));
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) in_write.reset();
    }
    if (out_slot >= 0 && fds[out_slot].revents != 0) drain(out_read, options.on_stdout, options.stdout_room);
    if (err_slot >= 0 && fds[err_slot].revents != 0) drain(err_read, options.on_stderr, {});
    if (exit_slot < 0 || fds[exit_slot].revents != 0) note_if_exited();
  }

  // Whatever the program left behind in its group (helpers holding the pipes or nothing) ends with
  // the run.
  killGroup(*pid);
  waitBlocking(*pid, status);
  if (poll_error) return Fail(*poll_error);
  noteEnd(result, status);
  return result;
}

namespace {

// What SpawnDetached's two children share with it. The middle child runs in its memory (CLONE_VM)
// while the thread that started it waits, on a stack of its own; the other threads of the caller
// run on meanwhile, so the children make only plain system calls and never allocate. The program
// runs in that memory too until its exec, which the middle child waits for, so starting it copies
// no page tables however large the caller is.
struct DetachPlan {
  const char* path;
  char* const* argv;
  char* const* env;
  bool new_session;
  int null_fd;
  char* grandchild_stack;  // top of its stack
  pid_t pid = -1;          // the program's pid, set by the middle child
  int failure = 0;         // errno of a failed clone or exec
};

// The program itself: standard streams on the null device, nothing else inherited, the signal
// dispositions and mask of a fresh process.
TAVORO_CHILD_CODE int detachedProgram(void* arg) {
  auto* plan = static_cast<DetachPlan*>(arg);
  if (plan->new_session) setsid();
  resetSignalHandlers();
  for (int target = 0; target <= 2; ++target) dup2(plan->null_fd, target);
  execProgram(plan->path, plan->argv, plan->env, &plan->failure);
}

// The middle child: starts the program and exits at once, so the program is nobody's child here
// and never left a zombie.
TAVORO_CHILD_CODE int detachedMiddle(void* arg) {
  auto* plan = static_cast<DetachPlan*>(arg);
  const pid_t pid = clone(detachedProgram, plan->grandchild_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
  if (pid < 0) {
    plan->failure = errno;
  } else {
    plan->pid = pid;
  }
  _exit(0);
}

// Stacks grow down: the top of one, 16-byte aligned.
char* stackTop(char* stack, size_t size) {
  return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(stack + size) & ~uintptr_t{15});
}

// A launched program runs in our memory until its exec while we go on, and may exit, without
// waiting for it. What it reads is its own here, freed only once the kernel has cleared `running`
// at that exec or at its end (CLONE_CHILD_CLEARTID). It also runs on the caller's thread-local
// storage, where a C library call may write errno, so it makes raw system calls only and reads
// plain fields.
struct LaunchBlock {
  LaunchBlock(std::string program, const std::vector<std::string>& args, std::vector<std::string> environment,
              int null_device, bool setsid)
      : path_text(std::move(program)),
        argv_texts(args),
        env_texts(std::move(environment)),
        argv_ptrs(cStrings(argv_texts)),
        env_ptrs(cStrings(env_texts)),
        stack(new char[kChildStack]),
        path(path_text.c_str()),
        argv(argv_ptrs.data()),
        env(env_ptrs.data()),
        stack_top(stackTop(stack.get(), kChildStack)),
        null_fd(null_device),
        new_session(setsid) {}

  const std::string path_text;
  const std::vector<std::string> argv_texts, env_texts;
  const std::vector<char*> argv_ptrs, env_ptrs;
  const std::unique_ptr<char[]> stack;  // left uninitialised: the program touches a few bytes of it
  const char* const path;
  char* const* const argv;
  char* const* const env;
  char* const stack_top;
  const int null_fd;
  const bool new_session;
  pid_t running = 1;
};

// Launches whose program had not reached its exec when last looked at. Never destroyed: a program
// may still read its block while we exit.
std::mutex& launchesMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::vector<std::unique_ptr<LaunchBlock>>& launchesRunning() {
  static auto* blocks = new std::vector<std::unique_ptr<LaunchBlock>>;
  return *blocks;
}

// A launched program: first it lets go of the caller's descriptors (the agent reading the hook's
// reply waits for the end of its pipe), keeping the null device as its standard streams; then the
// signal dispositions and mask of a fresh process and the exec.
TAVORO_CHILD_CODE int launchedProgram(void* arg) {
  const auto* block = static_cast<const LaunchBlock*>(arg);
  for (long target = 0; target <= 2; ++target) rawSyscall(SYS_dup3, block->null_fd, target, 0);
  rawSyscall(SYS_close_range, 3, ~0u, 0);
  resetSignalHandlers();
  if (block->new_session) rawSyscall(SYS_setsid);
  const uint64_t no_signals = 0;
  rawSyscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&no_signals), 0, sizeof no_signals);
  rawSyscall(SYS_execve, reinterpret_cast<long>(block->path), reinterpret_cast<long>(block->argv),
             reinterpret_cast<long>(block->env));
  rawSyscall(SYS_exit, 127);
  return 127;
}

// The null device above the standard streams, for a child's 0-2.
Result<UniqueFd> openNullDevice() {
  auto null_file = OpenFile("/dev/null", O_RDWR);
  if (!null_file) return Fail(null_file.error());
  UniqueFd null_fd(aboveStdio(null_file->release()));
  if (!null_fd.valid()) return Fail(PathError("open", "/dev/null", errno));
  return null_fd;
}

}  // namespace

Result<pid_t> SpawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                            bool new_session) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  // Everything the children need is built before they start.
  const std::vector<std::string> env = childEnvironment(env_set);
  std::vector<char*> argv_ptrs = cStrings(argv);
  std::vector<char*> env_ptrs = cStrings(env);
  auto null_fd = openNullDevice();
  if (!null_fd) return Fail(null_fd.error());
  // Left uninitialised: the children touch only the few pages they use.
  const std::unique_ptr<char[]> stacks(new char[2 * kChildStack]);
  DetachPlan plan{path->c_str(), argv_ptrs.data(),     env_ptrs.data(),
                  new_session,   null_fd->get(), stackTop(stacks.get(), 2 * kChildStack)};

  // No handler of ours may run in a child before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t middle =
      clone(detachedMiddle, stackTop(stacks.get(), kChildStack), CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (middle < 0) return Fail(PathError("fork/exec", *path, clone_error));
  int status = 0;
  waitBlocking(middle, status);
  if (plan.failure != 0) return Fail(PathError("fork/exec", *path, plan.failure));
  if (plan.pid < 0) return Fail(PathError("fork/exec", *path, ECHILD));
  return plan.pid;
}

Result<pid_t> LaunchDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                             bool new_session) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  auto null_fd = openNullDevice();
  if (!null_fd) return Fail(null_fd.error());
  auto block = std::make_unique<LaunchBlock>(std::move(*path), argv, childEnvironment(env_set), null_fd->get(),
                                             new_session);

  std::lock_guard lock(launchesMutex());
  std::erase_if(launchesRunning(), [](const std::unique_ptr<LaunchBlock>& started) {
    return __atomic_load_n(&started->running, __ATOMIC_ACQUIRE) == 0;
  });
  // No handler of ours may run in the program before it has reset them.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = clone(launchedProgram, block->stack_top, CLONE_VM | CLONE_CHILD_CLEARTID | SIGCHLD, block.get(),
                          nullptr, nullptr, &block->running);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return Fail(PathError("fork/exec", block->path_text, clone_error));
  launchesRunning().push_back(std::move(block));
  return pid;
}

namespace {

// What a watched child wrote on standard error, read on a thread of its own so a child that writes
// much never blocks; the reaper waits a moment for the end of the stream after the child has gone.
class StderrTail {
 public:
  explicit StderrTail(size_t keep) : keep_(keep) {}
  void Read(int fd) {
    char buf[4096];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      // The end is kept: a program says why it failed last.
      text_.append(buf, static_cast<size_t>(n));
      if (text_.size() > keep_) text_.erase(0, text_.size() - keep_);
    }
    close(fd);
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  // A descendant that keeps the stream open must not hold up the report.
  std::string Take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [this] { return ended_; });
    return text_;
  }

 private:
  const size_t keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool ended_ = false;
};

constexpr std::chrono::milliseconds kStderrEndWait{1000};

}  // namespace

Result<std::optional<ProcessResult>> StartSettled(const std::vector<std::string>& argv,
                                                  std::chrono::milliseconds settle) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  SpawnPlan plan(/*new_session=*/true);
  plan.OpenNull(0, O_RDONLY);
  plan.OpenNull(1, O_WRONLY);
  plan.OpenNull(2, O_WRONLY);
  auto pid = plan.Spawn(*path, argv, childEnvironment({}));
  if (!pid) return Fail(pid.error());
  UniqueFd exit_fd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  const Clock::time_point give_up = Clock::now() + settle;
  int status = 0;
  bool exited = false;
  while (!exited) {
    exited = waitpid(*pid, &status, WNOHANG) == *pid;
    const Clock::time_point now = Clock::now();
    if (exited || now >= give_up) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - now).count();
    if (exit_fd.valid()) {
      struct pollfd fd{exit_fd.get(), POLLIN, 0};
      (void)poll(&fd, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, kExitPollMs)));
    }
  }
  if (!exited) {
    try {
      std::thread([child = *pid] {
        int end = 0;
        waitBlocking(child, end);
      }).detach();
    } catch (const std::system_error&) {
      // Nobody reaps it: it stays a zombie until we exit, which harms nothing else.
    }
    return std::optional<ProcessResult>();
  }
  ProcessResult result;
  noteEnd(result, status);
  return std::optional<ProcessResult>(std::move(result));
}

Result<pid_t> SpawnWatched(const std::vector<std::string>& argv, const std::vector<std::string>& env_set,
                           std::function<void(const ProcessResult&)> on_exit, size_t keep_stderr) {
  if (argv.empty()) return Fail(Error("exec: no command"));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(path.error());
  int err_pipe[2] = {-1, -1};
  if (keep_stderr > 0) {
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return Fail(PathError("pipe", *path, errno));
    err_pipe[0] = aboveStdio(err_pipe[0]);
    err_pipe[1] = aboveStdio(err_pipe[1]);
  }
  SpawnPlan plan(/*new_session=*/false);
  plan.OpenNull(0, O_RDONLY);
  plan.OpenNull(1, O_WRONLY);
  if (keep_stderr > 0) {
    plan.Dup(err_pipe[1], 2);
  } else {
    plan.OpenNull(2, O_WRONLY);
  }
  auto pid = plan.Spawn(*path, argv, childEnvironment(env_set));
  if (keep_stderr > 0) close(err_pipe[1]);
  if (!pid) {
    if (keep_stderr > 0) close(err_pipe[0]);
    return Fail(pid.error());
  }
  std::shared_ptr<StderrTail> tail;
  try {
    if (keep_stderr > 0) {
      tail = std::make_shared<StderrTail>(keep_stderr);
      std::thread([tail, fd = err_pipe[0]] { tail->Read(fd); }).detach();
      err_pipe[0] = -1;
    }
    std::thread([child = *pid, tail, on_exit = std::move(on_exit)] {
      int status = 0;
      waitBlocking(child, status);
      ProcessResult ended;
      noteEnd(ended, status);
      if (tail) ended.err = tail->Take(kStderrEndWait);
      if (on_exit) on_exit(ended);
    }).detach();
  } catch (const std::system_error&) {
    // Nobody could report its end: a companion nobody watches must not run on.
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    kill(*pid, SIGKILL);
    int status = 0;
    waitBlocking(*pid, status);
    return Fail(Error("fork/exec " + *path + ": no thread to watch the child"));
  }
  return *pid;
}

Result<ProcessStamp> StampOf(pid_t pid) {
  const std::string dir = fmt::format("/proc/{}", pid);
  auto stat = ReadFile(dir + "/stat");
  if (!stat) return Fail(stat.error());
  // "pid (comm) state ppid pgrp session ..."; comm may hold anything, so fields count from its end.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return Fail(Error(dir + "/stat: unreadable"));
  std::vector<std::string_view> fields = Fields(std::string_view(*stat).substr(close + 1));
  // Field 3 of the line is fields[0]; the group is field 5, the start time field 22.
  if (fields.size() < 20) return Fail(Error(dir + "/stat: unreadable"));
  if (fields[0] == "Z" || fields[0] == "X") return Fail(Error::Tagged(ErrNotExist(), dir + ": process has ended"));
  ProcessStamp stamp;
  auto number = [](std::string_view text, auto& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (!number(fields[2], stamp.group) || !number(fields[19], stamp.start_ticks)) {
    return Fail(Error(dir + "/stat: unreadable"));
  }
  const std::string cmdline = ReadFile(dir + "/cmdline").value_or("");
  for (std::string_view rest = cmdline; !rest.empty();) {
    const size_t end = rest.find('\0');
    stamp.argv.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return stamp;
}

std::string BootID() {
  return std::string(TrimSpace(ReadFile("/proc/sys/kernel/random/boot_id").value_or("")));
}

Result<std::string> ExecutablePath() {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(PathError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel marks a replaced binary; the path is still the one to start again.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

void IgnoreSIGPIPE() {
  struct sigaction action{};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace tavoro::base
