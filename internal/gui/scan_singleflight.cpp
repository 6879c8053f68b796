#include "internal/gui/scan_singleflight.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "internal/base/text.h"

namespace tavoro::gui {

namespace {

// How often a waiter looks at its own context while the scan runs.
constexpr std::chrono::milliseconds kWaiterPoll{50};

}  // namespace

std::string scanSingleflightKey(const sync::ScanOptions& options) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", base::TrimSpace(options.StartDate), base::TrimSpace(options.EndDate),
                     options.Days, options.TzOffsetMin, base::Join(options.Targets, ","),
                     options.SkipLocalScan ? "true" : "false", base::TrimSpace(options.Query),
                     base::TrimSpace(options.Project));
}

int ScanSingleflight::Waiting(const std::string& key) {
  std::shared_ptr<inflightScan> running;
  {
    std::lock_guard lock(mu_);
    auto it = inflight_.find(key);
    if (it == inflight_.end()) return 0;
    running = it->second;
  }
  std::lock_guard lock(running->mu);
  return running->waiting;
}

base::Result<sharedScanResult> ScanSingleflight::Run(const base::Context& ctx, const std::string& key,
                                                     const Scan& scan) {
  std::shared_ptr<inflightScan> running;
  bool leader = false;
  {
    std::lock_guard lock(mu_);
    auto [it, inserted] = inflight_.try_emplace(key);
    if (inserted) it->second = std::make_shared<inflightScan>();
    running = it->second;
    leader = inserted;
  }

  if (!leader) {
    std::unique_lock lock(running->mu);
    ++running->waiting;
    while (!running->cv.wait_for(lock, kWaiterPoll, [&] { return running->done; })) {
      if (ctx.Done()) {
        --running->waiting;
        return base::Fail(ctx.Err().value_or(base::ErrCanceled()));
      }
    }
    --running->waiting;
    return running->result;
  }

  base::Result<sync::ScanResult> scanned = base::Fail(base::Error("scan failed"));
  try {
    scanned = scan();
  } catch (const std::exception& e) {
    // The waiters must still be woken.
    scanned = base::Fail(base::Errorf("scan failed: {}", e.what()));
  }
  base::Result<sharedScanResult> result =
      scanned ? base::Result<sharedScanResult>(std::make_shared<const sync::ScanResult>(std::move(*scanned)))
              : base::Result<sharedScanResult>(base::Fail(scanned.error()));
  {
    std::lock_guard lock(mu_);
    inflight_.erase(key);
  }
  {
    std::lock_guard lock(running->mu);
    running->result = result;
    running->done = true;
  }
  running->cv.notify_all();
  return result;
}

}  // namespace tavoro::gui
