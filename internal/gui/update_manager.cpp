#include "internal/gui/update_manager.h"

namespace tavoro::gui {

UpdateManager::Snapshot UpdateManager::snapshot() const {
  std::lock_guard lock(mu_);
  return Snapshot{progress_, in_progress_, last_check_};
}

void UpdateManager::setProgress(const updater::UpdateProgress& progress) {
  std::lock_guard lock(mu_);
  progress_ = progress;
}

void UpdateManager::setLastCheck(const updater::DesktopCheckResult& check) {
  std::lock_guard lock(mu_);
  last_check_ = check;
}

bool UpdateManager::tryStart(const updater::UpdateProgress& preparing) {
  std::lock_guard lock(mu_);
  if (in_progress_) return false;
  in_progress_ = true;
  progress_ = preparing;
  return true;
}

void UpdateManager::finish(const updater::DesktopCheckResult& check,
                           const std::optional<updater::UpdateProgress>& error) {
  std::lock_guard lock(mu_);
  in_progress_ = false;
  if (!check.platform.empty()) last_check_ = check;
  if (error) progress_ = *error;
}

}  // namespace tavoro::gui
