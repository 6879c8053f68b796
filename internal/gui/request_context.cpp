#include "internal/gui/request_context.h"

#include <chrono>
#include <system_error>

namespace tavoro::gui {

namespace {

// How often the connection is looked at; a closed page is noticed within this.
constexpr std::chrono::milliseconds kWatchEvery{50};

}  // namespace

RequestContext::RequestContext(const base::ResponseWriter& w)
    : ctx_(base::Context::WithCancel(base::Context::Background())) {
  try {
    watcher_ = std::thread([this, &w] {
      std::unique_lock lock(mu_);
      while (!cv_.wait_for(lock, kWatchEvery, [this] { return stop_; })) {
        if (w.ClientGone()) {
          ctx_.Cancel();
          return;
        }
      }
    });
  } catch (const std::system_error&) {
    // Without a watcher the context simply never ends early.
  }
}

RequestContext::~RequestContext() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  ctx_.Cancel();
}

}  // namespace tavoro::gui
