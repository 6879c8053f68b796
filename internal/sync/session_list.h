// The local session list of a window: every root session of the requested agents that matches the
// free-text and project filters, newest activity first, with counts per agent and the projects seen.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/sync/session_item.h"
#include "internal/sync/scan_window.h"
#include "internal/sync/worker_pool.h"

namespace tavoro::sync {

struct ScanResult {
  std::string StartDate;
  std::string EndDate;
  int64_t Days = 0;
  int64_t Total = 0;
  std::map<std::string, int64_t> ByAgent;  // agents with listed sessions only
  std::vector<std::string> Projects;       // distinct labels, ascending
  std::vector<LocalSessionItem> Sessions;

  bool operator==(const ScanResult&) const = default;
};

// The list's JSON object (rows as LocalSessionItemToJSON gives them), compact or indented as
// json::Write writes a value, written straight from the result: a list holds thousands of rows.
void AppendScanResultJSON(std::string& out, const ScanResult& result, bool indent = false);
// The same list as the console's page reads it, compact: each session without what no row, filter or
// hand-over uses (git repository and branch, tool names, first activity, transcript path, and of the
// tokens all but the total). With workers, runs of rows are written on the pool's threads too. Brief
// rows hold only what the list draws: no files, and a first prompt only where no summary is shown.
void AppendScanRowsJSON(std::string& out, const ScanResult& result, WorkerPool* workers = nullptr, bool brief = false);

// Fails only when the window or the user home cannot be resolved; the result is then empty.
base::Result<ScanResult> ScanLocalSessions(const ScanOptions& options);

// Whether the lower-cased, trimmed filter is part of the item's project fields (blank: always).
bool matchesProjectFilter(std::string_view filter, const LocalSessionItem& item);
// The same over title, prompts, summary, project, workspace, session id and model.
bool matchesQueryFilter(std::string_view query, const LocalSessionItem& item);

}  // namespace tavoro::sync
