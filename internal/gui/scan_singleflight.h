// Identical session scans that arrive while one runs share it: the first request runs the scan, the
// others wait for its result or for their own end, whichever comes first. The scan itself runs to its
// end even when the request that started it goes away, and its result serves every waiter.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/sync/session_list.h"
#include "internal/sync/scan_window.h"

namespace tavoro::gui {

// "start|end|days|offset|targets|skip|query|project" of the trimmed texts: the options that change
// what a scan finds. The data home, user home, settings and clock are not part of it.
std::string scanSingleflightKey(const sync::ScanOptions& options);

// A finished scan's result is read by several requests at once: it is never changed.
using sharedScanResult = std::shared_ptr<const sync::ScanResult>;

class ScanSingleflight {
 public:
  using Scan = std::function<base::Result<sync::ScanResult>()>;

  // Joins the running scan of `key`, or runs `scan` on this thread when none runs. A waiter whose
  // ctx ends first gets the context's error.
  base::Result<sharedScanResult> Run(const base::Context& ctx, const std::string& key, const Scan& scan);
  // How many requests wait on the running scan of `key` (0 when none runs).
  int Waiting(const std::string& key);

 private:
  struct inflightScan {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int waiting = 0;
    base::Result<sharedScanResult> result = sharedScanResult();
  };

  std::mutex mu_;  // scanInflightMu: the table only, never held while scanning or waiting
  std::map<std::string, std::shared_ptr<inflightScan>> inflight_;
};

}  // namespace tavoro::gui
