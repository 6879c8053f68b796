#include "cmd/tavoro/session_sync.h"

#include <fmt/format.h>

#include "cmd/tavoro/initial_sync.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/sync/selected_sync.h"
#include "internal/sync/session_list.h"

namespace tavoro::cli {

namespace json = base::json;

namespace {

base::Result<sync::ScanResult> scanOrReport(const CommandIO& io, const sync::ScanOptions& scan) {
  auto result = sync::ScanLocalSessions(scan);
  if (!result) io.err << i18n::Pickf("扫描失败: {}\n", "scan failed: {}\n", result.error().message());
  return result;
}

void printDryRun(const CommandIO& io, const std::vector<std::string>& keys, bool as_json) {
  if (!as_json) {
    io.out << i18n::Pickf("[演练] 已选中 {} 个会话准备同步\n", "[dry-run] selected {} session(s) for sync\n",
                          keys.size());
    return;
  }
  json::Value session_keys;  // null when there are none
  if (!keys.empty()) session_keys = json::Array(keys.begin(), keys.end());
  io.out << json::Write(json::ObjectWriter()
                            .Int64("count", static_cast<int64_t>(keys.size()))
                            .Bool("dry_run", true)
                            .Field("session_keys", std::move(session_keys))
                            .Build())
         << "\n";
}

}  // namespace

int printSessionList(const CommandIO& io, const sync::ScanOptions& scan, bool as_json) {
  auto result = scanOrReport(io, scan);
  if (!result) return 1;
  if (as_json) {
    std::string text;
    sync::AppendScanResultJSON(text, *result, /*indent=*/true);
    io.out << text << "\n";
    return 0;
  }
  io.out << i18n::Pickf("本地会话 ({} ~ {}): {}\n", "local sessions ({} ~ {}): {}\n", result->StartDate,
                        result->EndDate, result->Total);
  for (const sync::LocalSessionItem& item : result->Sessions) {
    io.out << fmt::format("  {} {} {:>2}/{:<2} {} {}\n", base::PadRight(item.AgentType, 12),
                          base::PadRight(item.SyncStatus, 10), item.SyncedTurns, item.TurnCount,
                          base::PadRight(item.SessionKey, 24), item.Title);
  }
  return 0;
}

int syncChosenSessions(const CommandIO& io, const config::Config& settings, const sync::ScanOptions& scan,
                       std::vector<std::string> keys, bool dry_run, bool as_json) {
  if (keys.empty()) {
    auto listed = scanOrReport(io, scan);
    if (!listed) return 1;
    for (const sync::LocalSessionItem& item : listed->Sessions) keys.push_back(item.SessionKey);
  }
  if (dry_run) {
    printDryRun(io, keys, as_json);
    return 0;
  }
  sync::SelectiveSyncOptions options;
  static_cast<sync::ScanOptions&>(options) = scan;
  options.SessionKeys = std::move(keys);
  auto summary = sync::SyncSelectedSessions(std::move(options));
  if (!summary) {
    io.err << i18n::Pickf("选择性同步失败: {}\n", "selective sync failed: {}\n", summary.error().message());
    return 1;
  }
  UploadCounts upload;
  if (summary->EventsQueued > 0 && !base::TrimSpace(settings.ServerURL).empty()) {
    upload = uploadQueueOnce(settings, io.deps, io.err);
  }
  if (as_json) {
    io.out << json::Write(json::ObjectWriter()
                              .Int64("events_queued", summary->EventsQueued)
                              .Int64("remaining", upload.remaining)
                              .Int64("sessions_synced", summary->SessionsScanned)
                              .Int64("turns_parsed", summary->TurnsParsed)
                              .Int64("uploaded", upload.uploaded)
                              .Build())
           << "\n";
  } else {
    io.out << i18n::Pickf("已同步 {} 个选中会话，共 {} 轮对话 (uploaded={}, queued={})\n",
                          "synced {} selected session(s), {} turn(s) (uploaded={}, queued={})\n",
                          summary->SessionsScanned, summary->TurnsParsed, upload.uploaded, upload.remaining);
  }
  return 0;
}

}  // namespace tavoro::cli
