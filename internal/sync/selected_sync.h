// Past sessions into the upload queue: the sessions the user picked, or every eligible session of a
// window on the first sync. Each kept session's redacted events are queued, its parse state advanced
// so the hooks never report those turns again, and "allow" recorded as its consent decision. Nothing
// is uploaded here; the callers start the upload.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/policy/policy.h"
#include "internal/sync/scan.h"
#include "internal/sync/summary.h"
#include "internal/sync/scan_window.h"

namespace tavoro::sync {

struct SelectiveSyncOptions : ScanOptions {
  std::vector<std::string> SessionKeys;
  std::optional<std::vector<std::string>> CustomTerms;  // absent: the policy's terms
};

struct SyncAllOptions : ScanOptions {
  std::optional<std::vector<std::string>> CustomTerms;  // absent: the policy's terms
};

// The chosen sessions, each once; no key left gives the window's days and zero counts. Both syncs fail
// with "load policy failed: <cause>" and write nothing when policy.json cannot be read.
base::Result<Summary> SyncSelectedSessions(SelectiveSyncOptions options);

// Every session of the window (30 days by default) of the enabled agents that has events, is not
// fully synced and is not denied or deleted on the remote server.
base::Result<Summary> SyncAllLocalSessions(SyncAllOptions options);

using persistFilter = std::function<bool(const scannedSession& session, const policy::Policy& policy)>;

// Queue files first, then state records per session; the decisions go into policy.json once at the
// end, merged under the policy lock into whatever the file holds then. A session with an event that
// could not be queued keeps its parse state and gets no decision, so the next sync sends it again.
// The first state error ends the run before any decision is saved.
base::Result<Summary> persistScannedSessions(std::string_view home, int64_t days,
                                             const std::vector<scannedSession>& sessions,
                                             const std::optional<std::vector<std::string>>& custom_terms,
                                             const std::function<base::Time()>& clock, const persistFilter& filter);

}  // namespace tavoro::sync
