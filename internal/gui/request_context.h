// A context that ends when the client of a request goes away, so that remote calls and waits made
// for a page that was closed stop early. The watch ends with the object.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/http_server.h"

namespace tavoro::gui {

class RequestContext {
 public:
  explicit RequestContext(const base::ResponseWriter& w);
  ~RequestContext();
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread watcher_;
};

}  // namespace tavoro::gui
