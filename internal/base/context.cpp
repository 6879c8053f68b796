#include "internal/base/context.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavoro::base {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Deadlines are not driven by a timer: whoever asks after the deadline marks the context done.
// A child's deadline is never later than its parent's, so it expires on its own account.
struct Context::State {
  std::mutex mu;
  std::condition_variable done_cv;
  std::optional<Error> err;
  bool cancelable = true;
  std::optional<Clock::time_point> deadline;  // for waiting, immune to clock changes
  std::optional<Time> wall_deadline;          // the same moment for Deadline()
  std::shared_ptr<State> parent;  // kept while registered there, so dropping a middle context loses nothing
  std::unordered_map<const State*, std::weak_ptr<State>> children;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { leaveParent(); }

  // Under mu.
  void expireLocked(Clock::time_point now) {
    if (!err && deadline && now >= *deadline) {
      err = ErrDeadlineExceeded();
      done_cv.notify_all();
    }
  }

  // Called once: by finish (which runs past its guard once) or by the destructor.
  void leaveParent() {
    std::shared_ptr<State> up = std::move(parent);
    if (!up) return;
    std::lock_guard lock(up->mu);
    up->children.erase(this);
  }

  // Marks this context and its descendants done with err; the first reason wins.
  static void finish(const std::shared_ptr<State>& state, const Error& reason) {
    std::vector<std::weak_ptr<State>> descendants;
    {
      std::lock_guard lock(state->mu);
      if (state->err) return;
      state->err = reason;
      for (auto& [key, child] : state->children) descendants.push_back(std::move(child));
      state->children.clear();
    }
    state->done_cv.notify_all();
    for (const std::weak_ptr<State>& weak : descendants) {
      if (std::shared_ptr<State> child = weak.lock()) finish(child, reason);
    }
    state->leaveParent();
  }
};

const Error& ErrCanceled() {
  static const Error& kErr = *new Error(Error::Sentinel("context canceled"));
  return kErr;
}

const Error& ErrDeadlineExceeded() {
  static const Error& kErr = *new Error(Error::Sentinel("context deadline exceeded"));
  return kErr;
}

Context::Context() : state_(Background().state_) {}

Context Context::Background() {
  static const std::shared_ptr<State> kBackground = [] {
    auto state = std::make_shared<State>();
    state->cancelable = false;
    return state;
  }();
  return Context(kBackground);
}

Context Context::WithCancel(const Context& parent) { return derive(parent, std::nullopt); }

Context Context::WithTimeout(const Context& parent, std::chrono::milliseconds timeout) {
  return derive(parent, timeout);
}

Context Context::derive(const Context& parent, std::optional<std::chrono::milliseconds> timeout) {
  auto state = std::make_shared<State>();
  const Clock::time_point now = Clock::now();
  if (timeout) {
    state->deadline = now + *timeout;
    state->wall_deadline = std::chrono::time_point_cast<Time::duration>(std::chrono::system_clock::now() + *timeout);
  }
  const std::shared_ptr<State>& up = parent.state_;
  {
    std::lock_guard lock(up->mu);
    up->expireLocked(now);
    if (up->deadline && (!state->deadline || *up->deadline < *state->deadline)) {
      state->deadline = up->deadline;
      state->wall_deadline = up->wall_deadline;
    }
    if (up->err) {
      state->err = up->err;
    } else if (up->cancelable) {
      state->parent = up;
      up->children.emplace(state.get(), state);
    }
  }
  state->expireLocked(now);
  return Context(std::move(state));
}

void Context::Cancel() const {
  if (!state_->cancelable) return;
  {
    std::lock_guard lock(state_->mu);
    state_->expireLocked(Clock::now());
  }
  State::finish(state_, ErrCanceled());
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  std::lock_guard lock(state_->mu);
  state_->expireLocked(Clock::now());
  return state_->err;
}

bool Context::WaitFor(std::chrono::milliseconds wait) const {
  const Clock::time_point until = Clock::now() + wait;
  std::unique_lock lock(state_->mu);
  while (true) {
    const Clock::time_point now = Clock::now();
    state_->expireLocked(now);
    if (state_->err) return true;
    if (now >= until) return false;
    Clock::time_point wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->done_cv.wait_until(lock, wake);
  }
}

std::optional<Time> Context::Deadline() const { return state_->wall_deadline; }

}  // namespace tavoro::base
