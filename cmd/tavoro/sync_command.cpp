// `tavoro sync`: the local session list, back-fill of the recent history, or the sync of chosen
// sessions (by key, or every session of a date window), from the command line.
#include <optional>
#include <string>
#include <vector>

#include "cmd/tavoro/commands.h"
#include "cmd/tavoro/initial_sync.h"
#include "cmd/tavoro/installer_command_setup.h"
#include "cmd/tavoro/session_sync.h"
#include "internal/base/flags.h"
#include "internal/base/heap.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"
#include "internal/uploader/uploader.h"

namespace tavoro::cli {

namespace {

// `--sessions` split at commas, pieces trimmed, empty ones dropped; order and repeats kept.
std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view piece : base::Split(text, ",")) {
    std::string_view trimmed = base::TrimSpace(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace

int runSyncCommand(const CommandIO& io) {
  int64_t days = 30;
  std::string since, until, targets_text, sessions;
  bool dry_run = false, list = false, as_json = false;
  base::FlagSet flags("sync");
  flags.Count("days", &days, 30, "lookback days of local session transcripts to sync");
  flags.String("since", &since, "", "inclusive start date (YYYY-MM-DD)");
  flags.String("until", &until, "", "inclusive end date (YYYY-MM-DD)");
  flags.String("targets", &targets_text, "all", "comma-separated targets or 'all'");
  flags.Bool("dry-run", &dry_run, false, "scan and report counts without queueing or uploading");
  flags.Bool("list", &list, false, "list matching local sessions without uploading");
  flags.Bool("json", &as_json, false, "output JSON");
  flags.String("sessions", &sessions, "", "comma-separated session keys (<agent>:<session_id>) to sync selectively");
  if (!flags.Parse(io.args, io.err)) return 1;

  auto targets = parseCLITargets(io, targets_text);
  if (!targets) return 1;
  config::LoadResult settings = config::LoadFrom(io.deps.homeDir);
  if (!settings.status) {
    io.err << i18n::Pickf("加载配置失败: {}\n", "load config failed: {}\n", settings.status.error().message());
    return 1;
  }
  std::optional<std::string> user_home = cliUserHome(io);
  if (!user_home) return 1;

  // Every road below reads the window's transcripts on many threads.
  base::SizeHeapsOnce();
  sync::ScanOptions scan;
  scan.HomeDir = io.deps.homeDir;
  scan.UserHome = *user_home;
  scan.Config = settings.config;
  scan.Days = days;
  scan.StartDate = std::string(base::TrimSpace(since));
  scan.EndDate = std::string(base::TrimSpace(until));
  scan.Targets = *targets;
  scan.Now = io.deps.now;
  if (list) return printSessionList(io, scan, as_json);
  // Without a key nothing queued could ever leave, and a first sync marked done here would be skipped
  // by the login that comes.
  if (!dry_run && base::TrimSpace(settings.config.APIKey).empty()) {
    io.err << uploader::NotSignedInHint() << '\n';
    return 1;
  }
  std::vector<std::string> keys = splitCSV(sessions);
  if (!keys.empty() || !scan.StartDate.empty() || !scan.EndDate.empty()) {
    return syncChosenSessions(io, settings.config, scan, std::move(keys), dry_run, as_json);
  }

  // The back-fill prints its own text lines, also with --json.
  if (auto synced = performSyncAndMark(settings.config, days, *targets, dry_run, io.out, io.err, io.deps); !synced) {
    io.err << i18n::Pickf("同步失败: {}\n", "sync failed: {}\n", synced.error().message());
    return 1;
  }
  return 0;
}

}  // namespace tavoro::cli
