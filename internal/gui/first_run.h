// The first-run work of a console: connect the detected agents once per data home, and upload the
// last 30 days of history once per signed-in account, with its progress on the event stream.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "internal/base/json.h"

namespace tavoro::gui {

// The window of the first sync, in days.
inline constexpr int64_t kInitialSyncDays = 30;

struct initialSyncStatus {
  bool Running = false;
  bool Completed = false;
  int64_t Days = 0;            // omitted when 0
  int64_t SessionsSynced = 0;  // omitted when 0
  int64_t EventsQueued = 0;    // omitted when 0
  int64_t EventsUploaded = 0;  // omitted when 0
  int64_t RemainingQueue = 0;  // omitted when 0
  std::string Error;           // omitted when empty
  std::string CompletedAt;     // RFC 3339 UTC; omitted when empty

  bool operator==(const initialSyncStatus&) const = default;
};

base::json::Value initialSyncStatusToJSON(const initialSyncStatus& status);

// The status under initialSyncMu; one sync at a time.
class InitialSyncState {
 public:
  initialSyncStatus Get() const;
  // Marks a sync of kInitialSyncDays as running; false (and nothing changed) while one runs.
  bool TryBegin();
  void Finish(initialSyncStatus final_status);

 private:
  mutable std::mutex mu_;
  initialSyncStatus status_;
};

}  // namespace tavoro::gui
