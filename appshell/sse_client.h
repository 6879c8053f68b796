// The shell's one connection to the console's event stream: reconnects 2 s after any end, without
// limit, until stopped. The token travels in the X-Local-Token header only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "appshell/shell_platform.h"
#include "internal/base/context.h"

namespace tavoro::appshell {

class SSEClient {
 public:
  // onEvent(name, data) runs on the main thread, in the order events completed.
  SSEClient(ShellPlatform& platform, std::string baseURL, std::string token, bool native_notify,
            std::function<void(const std::string&, const std::string&)> onEvent);
  ~SSEClient();  // stops
  SSEClient(const SSEClient&) = delete;
  SSEClient& operator=(const SSEClient&) = delete;

  void start();
  // Ends the connection and any reconnect; waits for the reader. A stopped client never connects again.
  void stop();

  // "<base>/api/local/events", with "?native_notify=1" inside a bundle.
  static std::string StreamURL(const std::string& baseURL, bool native_notify);

 private:
  void run();

  ShellPlatform& platform_;
  const std::string baseURL_;
  const std::string token_;
  const bool native_notify_;
  std::function<void(const std::string&, const std::string&)> onEvent_;
  // Shared with events already handed to the main thread, so none is delivered after stop.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  base::Context ctx_ = base::Context::WithCancel(base::Context::Background());
  std::mutex mu_;
  std::thread reader_;
};

}  // namespace tavoro::appshell
