// The sessions view's routes: list the agents' past sessions of a window (identical scans shared
// between concurrent requests), preview one as it would be uploaded, and upload chosen sessions.
#include <climits>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/hook_healing.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/gui/tz_offset.h"
#include "internal/installer/installer.h"
#include "internal/installer/policy_overrides.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/preview.h"
#include "internal/sync/selected_sync.h"
#include "internal/uploader/uploader.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

constexpr std::chrono::seconds kFlushTimeout{30};

config::Config effectiveOrDefault(std::string_view home) {
  config::LoadResult loaded = config::LoadFrom(home);
  return loaded.status ? loaded.config : config::Config{};
}

// An optional integer member that must fit an int (minutes of a time-zone offset).
base::Status readOffset(const json::Value& body, std::string_view key, std::optional<int64_t>& out) {
  const json::Value* v = body.IsObject() ? body.AsObject().Find(key) : nullptr;
  if (v == nullptr || v->IsNull()) return {};
  std::optional<int64_t> n = v->IsNumber() ? v->Int64() : std::nullopt;
  if (!n || *n < INT_MIN || *n > INT_MAX) return base::Fail(base::Errorf("json: {} is not an int", key));
  out = n;
  return {};
}

struct scanRequest {
  int64_t days = 0;
  std::string start_date, end_date, query, project;
  std::optional<int64_t> tz_offset_min, tz_offset;
  std::optional<std::vector<std::string>> targets;
  bool brief = false;  // rows as the list draws them; the page asks for the full rows when it needs them
};

struct scanTargets {
  std::vector<std::string> targets;  // empty: every agent
  bool skip_local_scan = false;
};

// The agents whose hooks are in place and that the user did not switch off. None installed: every
// agent, unless some agent is switched off, in which case nothing is read.
scanTargets installedTargets(std::string_view user_home, std::string_view home, const policy::Policy& current) {
  installer::InstallerOptions options = installer::installerOptions(user_home, home, installer::AllTargets());
  options.SkipAppSearch = true;
  auto items = installer::Doctor(options);
  if (!items) return {};
  scanTargets out;
  for (const installer::DoctorItem& item : *items) {
    if (!current.IsAgentDisabled(item.Target) && item.Installed) out.targets.push_back(item.Target);
  }
  if (out.targets.empty()) out.skip_local_scan = !current.DisabledAgents.empty();
  return out;
}

bool endedByContext(const base::Error& err) {
  return base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded());
}

}  // namespace

base::Result<sharedScanResult> Server::runScanSingleflight(const base::Context& ctx, const sync::ScanOptions& options) {
  return scans_.Run(ctx, scanSingleflightKey(options), [&options] { return sync::ScanLocalSessions(options); });
}

void Server::handleSyncScan(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  scanRequest body;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) -> base::Status {
    auto st = json::ObjectReader(v, "scan request")
                  .Int64("days", body.days)
                  .String("start_date", body.start_date)
                  .String("end_date", body.end_date)
                  .StringList("targets", body.targets)
                  .String("query", body.query)
                  .String("project", body.project)
                  .Bool("brief", body.brief)
                  .status();
    if (!st) return st;
    if (auto off = readOffset(v, "tz_offset_min", body.tz_offset_min); !off) return off;
    return readOffset(v, "tz_offset", body.tz_offset);
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  int64_t offset = 0;  // minutes west of UTC: the body's, else the query's when it fits an int
  if (body.tz_offset_min) {
    offset = *body.tz_offset_min;
  } else if (body.tz_offset) {
    offset = *body.tz_offset;
  } else if (std::optional<int64_t> query = parseQueryTzOffset(request); query && *query >= INT_MIN && *query <= INT_MAX) {
    offset = *query;
  }
  const policy::Policy current = policy::LoadFrom(home_dir_).policy;

  scanTargets targets;
  if (body.targets && !body.targets->empty()) {
    auto parsed = installer::ParseTargets(base::Join(*body.targets, ","));
    if (!parsed) {
      writeError(w, 400, parsed.error().message());
      return;
    }
    targets.targets = *parsed;
  } else {
    targets = installedTargets(user_home_, home_dir_, current);
  }

  sync::ScanOptions options;
  options.HomeDir = home_dir_;
  options.UserHome = user_home_;
  options.Config = effectiveOrDefault(home_dir_);
  options.Days = body.days;
  options.StartDate = body.start_date;
  options.EndDate = body.end_date;
  options.TzOffsetMin = static_cast<int>(offset);
  options.Targets = std::move(targets.targets);
  options.SkipLocalScan = targets.skip_local_scan;
  options.Query = body.query;
  options.Project = body.project;
  options.Now = now_;
  options.Workers = &scan_workers_;

  RequestContext request_ctx(w);
  auto result = runScanSingleflight(request_ctx.ctx(), options);
  // A page that went away gets nothing: the scan itself went on for whoever waits on it.
  if (request_ctx.ctx().Done()) return;
  if (!result) {
    if (endedByContext(result.error())) return;
    writeError(w, 400, result.error().message());
    return;
  }
  std::string list;
  sync::AppendScanRowsJSON(list, **result, &scan_workers_, body.brief);
  sendJSONTextNow(w, 200, std::move(list));
}

void Server::handleSyncPreview(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string session_key;
  std::optional<std::vector<std::string>> custom_terms;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "preview request")
        .String("session_key", session_key)
        .StringList("custom_terms", custom_terms)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (base::TrimSpace(session_key).empty()) {
    writeError(w, 400, "session_key is required");
    return;
  }
  sync::ScanOptions options;
  options.HomeDir = home_dir_;
  options.UserHome = user_home_;
  options.Config = effectiveOrDefault(home_dir_);
  options.Days = sync::kAnyAgeDays;
  options.Now = now_;
  options.Workers = &scan_workers_;
  auto preview = sync::PreviewLocalSession(session_key, custom_terms, std::move(options));
  if (!preview) {
    writeError(w, base::Is(preview.error(), base::ErrNotExist()) ? 404 : 400, preview.error().message());
    return;
  }
  writeJSON(w, 200, sync::LocalSessionPreviewToJSON(*preview));
}

void Server::handleSyncRun(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::vector<std::string> session_keys;
  std::optional<std::vector<std::string>> custom_terms;
  std::optional<bool> flush;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) -> base::Status {
    auto st = json::ObjectReader(v, "sync request")
                  .StringList("session_keys", session_keys)
                  .StringList("custom_terms", custom_terms)
                  .status();
    if (!st) return st;
    const json::Value* f = v.IsObject() ? v.AsObject().Find("flush") : nullptr;
    if (f == nullptr || f->IsNull()) return {};
    if (!f->IsBool()) return base::Fail(base::Error("json: flush is not a bool"));
    flush = f->AsBool();
    return {};
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (session_keys.empty()) {
    writeError(w, 400, "session_keys must not be empty");
    return;
  }
  const config::Config settings = effectiveOrDefault(home_dir_);
  sync::SelectiveSyncOptions options;
  options.HomeDir = home_dir_;
  options.UserHome = user_home_;
  options.Config = settings;
  options.Days = sync::kAnyAgeDays;
  options.Now = now_;
  options.SessionKeys = std::move(session_keys);
  options.CustomTerms = std::move(custom_terms);
  auto summary = sync::SyncSelectedSessions(std::move(options));
  if (!summary) {
    writeError(w, 500, summary.error().message());
    return;
  }

  int64_t flushed = 0;
  int64_t remaining = 0;
  std::string flush_error;
  if (flush.value_or(true) && summary->EventsQueued > 0 && !base::TrimSpace(settings.ServerURL).empty()) {
    if (auto q = queue::New(home_dir_)) {
      RequestContext request_ctx(w);
      uploader::FlushResult result = uploader::FlushQueue(base::Context::WithTimeout(request_ctx.ctx(), kFlushTimeout),
                                                          *q, uploader::NewClient(settings));
      if (!result.Busy) {
        flushed = result.Uploaded;
        remaining = result.Remaining;
      }
      if (!result.status) flush_error = result.status.error().message();
    }
  }
  notifyStateChanged();

  json::Object reply;
  reply.Set("ok", flush_error.empty());
  reply.Set("scanned_sessions", summary->SessionsScanned);
  reply.Set("parsed_events", summary->TurnsParsed);
  reply.Set("enqueued_events", summary->EventsQueued);
  reply.Set("flushed_events", flushed);
  reply.Set("remaining_queue", remaining);
  reply.Set("flush_error", flush_error);
  reply.Set("summary", sync::SummaryToJSON(*summary));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
