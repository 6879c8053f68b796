#include "internal/gui/signal_context.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tavoro::gui {

namespace {

constexpr char kSignalled = 's';
constexpr char kStop = 'q';

// The pipe the handler writes to: a handler may only do async-signal-safe work.
std::atomic<int> g_wake_fd{-1};

void onSignal(int) {
  const int saved = errno;
  if (int fd = g_wake_fd.load(); fd >= 0) (void)!::write(fd, &kSignalled, 1);
  errno = saved;
}

}  // namespace

SignalContext::SignalContext(const base::Context& parent) : ctx_(base::Context::WithCancel(parent)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no pipe: signals keep their default effect
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  g_wake_fd.store(wake_write_);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_int_);
  ::sigaction(SIGTERM, &action, &previous_term_);
  watcher_ = std::thread([this] {
    for (;;) {
      pollfd pfd{wake_read_, POLLIN, 0};
      if (::poll(&pfd, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char byte = 0;
      while (::read(wake_read_, &byte, 1) == 1) {
        if (byte == kStop) return;
        ctx_.Cancel();
      }
    }
  });
}

SignalContext::~SignalContext() {
  if (wake_write_ < 0) return;
  ::sigaction(SIGINT, &previous_int_, nullptr);
  ::sigaction(SIGTERM, &previous_term_, nullptr);
  g_wake_fd.store(-1);
  (void)!::write(wake_write_, &kStop, 1);
  if (watcher_.joinable()) watcher_.join();
  ::close(wake_read_);
  ::close(wake_write_);
}

}  // namespace tavoro::gui
