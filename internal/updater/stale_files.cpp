/*
 * Selects leftovers by name and file type and has base::RemoveOldEntries delete those older than a
 * cutoff one hour before the caller's now. The downloads variant accepts whatever the general one
 * does, plus regular ".tmp" files.
 */
#include "internal/updater/stale_files.h"

#include <chrono>
#include <string_view>

#include "internal/base/files.h"
#include "internal/base/path.h"

namespace tavoro::updater {
namespace {

constexpr auto kStaleAfter = std::chrono::hours(1);

bool madeByUpdate(const base::DirEntry& e) {
  // Links are refused first, so a link with a matching name stays whatever it points to.
  if (e.is_symlink) return false;
  if (e.is_dir) return e.name.starts_with(".tv-patches-");
  return e.is_regular && (e.name.starts_with(".tavoro-update-") || e.name.starts_with(".tv-reconstructed-"));
}

bool isDownload(const base::DirEntry& e) { return e.is_regular && !e.is_symlink && e.name.ends_with(".tmp"); }

}  // namespace

void RemoveStaleUpdateFiles(const std::string& dir, base::Time now) {
  base::RemoveOldEntries(dir, now - kStaleAfter, madeByUpdate);
}

void RemoveStaleDownloads(const std::string& updates_dir, base::Time now) {
  base::RemoveOldEntries(updates_dir, now - kStaleAfter,
                         [](const base::DirEntry& e) { return madeByUpdate(e) || isDownload(e); });
}

}  // namespace tavoro::updater
