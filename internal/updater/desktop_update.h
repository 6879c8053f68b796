// The desktop update: whether a newer release exists and how it would come (delta chain or full
// package), then download, verification, installation per system and relaunch, reported step by step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/updater/chain.h"

namespace tavoro::updater {

struct DesktopCheckOptions {
  std::string ServerURL;  // blank: the built-in default
  std::string CurrentVersion;
  std::string ProgramPath;  // blank: the running executable
  std::string OS, Arch;     // blank: the build's own
  std::chrono::milliseconds HTTPTimeout{0};  // zero: 15 seconds
};

struct DesktopCheckResult {
  std::string current_version;
  std::string remote_version;
  std::string platform;
  std::string filename;
  std::string download_url;
  std::string remote_sha256;
  int64_t remote_size = 0;
  std::string remote_updated_at;
  bool has_update = false;
  bool up_to_date = false;
  bool can_auto_install = false;
  bool manifest_found = false;
  std::string update_mode;
  int delta_hops = 0;
  int64_t delta_total_size = 0;
  std::string patcher_url;
  std::string patcher_sha256;

  base::json::Value ToJSON() const;
};

struct UpdateProgress {
  std::string status = "idle";
  int percent = 0;
  int64_t downloaded_bytes = 0;
  int64_t total_bytes = 0;
  std::string message;
  std::string remote_version;
  std::string error;
  bool manual_install_opened = false;
  // Why the delta chain failed (its hop and error) when the update fell back to the full package.
  std::string delta_error;

  base::json::Value ToJSON() const;
};

// The check's record, and for Windows and Linux the planned chain and the program file.
struct CheckOutcome {
  DesktopCheckResult result;
  std::optional<PatchChain> chain;
  std::string program_path;
  std::string program_sha256;  // the program file's digest, taken once per update
};

base::Result<CheckOutcome> checkDesktopUpdate(const base::Context& ctx, const DesktopCheckOptions& options);
base::Result<DesktopCheckResult> CheckDesktopUpdate(const base::Context& ctx, const DesktopCheckOptions& options);

struct DesktopApplyOptions {
  std::string ServerURL;
  std::string CurrentVersion;
  std::string ProgramPath;
  std::string UserHome;
  std::string DataHome;
  std::string OS, Arch;
  bool Force = false;
  bool NoRelaunch = false;
  std::chrono::milliseconds HTTPTimeout{0};  // zero: 300 seconds
  std::function<void(const UpdateProgress&)> Progress;
};

struct DesktopApplyResult {
  DesktopCheckResult check;
  std::string installed_path;
  bool installed = false;
  bool up_to_date = false;
  bool restart_scheduled = false;
  bool manual_install_required = false;
  std::string message;
  std::string delta_error;  // as in UpdateProgress
};

struct ApplyOutcome {
  DesktopApplyResult result;
  base::Status status;
};

// Runs the whole update in the caller's task, calling Progress synchronously for every step.
ApplyOutcome ApplyDesktopUpdate(const base::Context& ctx, const DesktopApplyOptions& options);

// Starts the program again one second from now with its console on the settings view.
base::Status spawnBinaryRelaunch(const std::string& program, std::string_view os);

}  // namespace tavoro::updater
