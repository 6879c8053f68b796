// A context that ends at the first interrupt or terminate signal, for the console's run loop.
#pragma once

#include <signal.h>

#include <thread>

#include "internal/base/context.h"

namespace tavoro::gui {

// While it lives, SIGINT and SIGTERM cancel its context instead of ending the process; destroying
// it puts the previous handlers back. One at a time per process.
class SignalContext {
 public:
  explicit SignalContext(const base::Context& parent);
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;

  const base::Context& context() const { return ctx_; }

 private:
  base::Context ctx_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
  std::thread watcher_;
};

}  // namespace tavoro::gui
