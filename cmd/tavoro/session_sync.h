// `tavoro sync --list` and the selective modes of `tavoro sync` (`--sessions`, or every session of a
// `--since`/`--until` window): the session scan's list printed, or the chosen sessions queued and
// uploaded once.
#pragma once

#include <string>
#include <vector>

#include "cmd/tavoro/commands.h"
#include "internal/config/config.h"
#include "internal/sync/scan_window.h"

namespace tavoro::cli {

// Text lines or the scan result as indented JSON; 1 after "scan failed" on stderr.
int printSessionList(const CommandIO& io, const sync::ScanOptions& scan, bool as_json);

// With no keys, the keys of every session the window lists. A dry run prints the chosen keys only.
int syncChosenSessions(const CommandIO& io, const config::Config& settings, const sync::ScanOptions& scan,
                       std::vector<std::string> keys, bool dry_run, bool as_json);

}  // namespace tavoro::cli
