// The console's one update manager: the last check and the state of the one update that may run.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "internal/updater/desktop_update.h"

namespace tavoro::gui {

class UpdateManager {
 public:
  // program_path: the program file a Linux or Windows update replaces; blank: the running executable.
  explicit UpdateManager(std::string program_path) : program_path_(std::move(program_path)) {}

  struct Snapshot {
    updater::UpdateProgress progress;
    bool in_progress = false;
    std::optional<updater::DesktopCheckResult> last_check;
  };
  Snapshot snapshot() const;
  void setProgress(const updater::UpdateProgress& progress);
  void setLastCheck(const updater::DesktopCheckResult& check);
  // Marks an update as running with `preparing` as its progress; false when one already runs.
  bool tryStart(const updater::UpdateProgress& preparing);
  // The task's end: not running any more; the check is kept when it named a platform, and an error
  // becomes the progress.
  void finish(const updater::DesktopCheckResult& check, const std::optional<updater::UpdateProgress>& error);
  const std::string& programPath() const { return program_path_; }

 private:
  const std::string program_path_;
  mutable std::mutex mu_;
  bool in_progress_ = false;
  updater::UpdateProgress progress_;
  std::optional<updater::DesktopCheckResult> last_check_;
};

}  // namespace tavoro::gui
