// Cancellation and deadlines handed down a call tree: cancelling a context cancels every context
// made from it; a child's deadline is never later than its parent's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tavoro::base {

// "context canceled" and "context deadline exceeded"; Err() returns these very errors.
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

// A handle to shared state: copies see and cancel the same context. Thread-safe. A child keeps its
// parent alive while it lives (until cancelled); a parent holds only weak references to its children,
// and a child leaves its parent's list when cancelled or destroyed, so nothing accumulates.
class Context {
 public:
  // Background: never cancelled, no deadline.
  Context();
  static Context Background();
  static Context WithCancel(const Context& parent);
  // Ends with ErrDeadlineExceeded() once `timeout` has passed, or earlier with the parent.
  static Context WithTimeout(const Context& parent, std::chrono::milliseconds timeout);

  // Cancels this context and its descendants; no effect on Background or on a context already done.
  void Cancel() const;
  bool Done() const;
  std::optional<Error> Err() const;
  // Waits until the context is done or `wait` has passed; true when done.
  bool WaitFor(std::chrono::milliseconds wait) const;
  std::optional<Time> Deadline() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static Context derive(const Context& parent, std::optional<std::chrono::milliseconds> timeout);

  std::shared_ptr<State> state_;
};

}  // namespace tavoro::base
