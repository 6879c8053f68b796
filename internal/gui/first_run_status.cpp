#include "internal/gui/first_run.h"

namespace tavoro::gui {

base::json::Value initialSyncStatusToJSON(const initialSyncStatus& s) {
  return base::json::ObjectWriter()
      .Bool("running", s.Running)
      .Bool("completed", s.Completed)
      .Int64("days", s.Days, /*omit_zero=*/true)
      .Int64("sessions_synced", s.SessionsSynced, /*omit_zero=*/true)
      .Int64("events_queued", s.EventsQueued, /*omit_zero=*/true)
      .Int64("events_uploaded", s.EventsUploaded, /*omit_zero=*/true)
      .Int64("remaining_queue", s.RemainingQueue, /*omit_zero=*/true)
      .String("error", s.Error, /*omit_empty=*/true)
      .String("completed_at", s.CompletedAt, /*omit_empty=*/true)
      .Build();
}

initialSyncStatus InitialSyncState::Get() const {
  std::lock_guard lock(mu_);
  return status_;
}

bool InitialSyncState::TryBegin() {
  std::lock_guard lock(mu_);
  if (status_.Running) return false;
  status_ = initialSyncStatus{};
  status_.Running = true;
  status_.Days = kInitialSyncDays;
  return true;
}

void InitialSyncState::Finish(initialSyncStatus final_status) {
  std::lock_guard lock(mu_);
  status_ = std::move(final_status);
}

}  // namespace tavoro::gui
