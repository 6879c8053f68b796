#include "internal/updater/stale_files.h"

#include <chrono>
#include <string_view>

#include "internal/base/files.h"
#include "internal/base/path.h"

namespace tavoro::updater {
namespace {

constexpr auto kStaleAfter = std::chrono::hours(1);

bool madeByUpdate(const base::DirEntry& e) {
  if (e.is_symlink) return false;
  if (e.is_dir) return e.name.starts_with(".tv-patches-");
  return e.is_regular && (e.name.starts_with(".tavoro-update-") || e.name.starts_with(".tv-reconstructed-"));
}

bool isDownload(const base::DirEntry& e) { return e.is_regular && !e.is_symlink && e.name.ends_with(".tmp"); }

template <class Pred>
void removeOld(const std::string& dir, base::Time now, Pred matches) {
  auto entries = base::ListDir(dir);
  if (!entries) return;  // an unreadable folder is left alone
  for (const base::DirEntry& e : *entries) {
    if (!matches(e)) continue;
    const std::string path = base::Join({dir, e.name});
    auto info = base::Lstat(path);
    if (!info || now - info->mtime <= kStaleAfter) continue;
    (void)base::RemoveAll(path);
  }
}

}  // namespace

void RemoveStaleUpdateFiles(const std::string& dir, base::Time now) { removeOld(dir, now, madeByUpdate); }

void RemoveStaleDownloads(const std::string& updates_dir, base::Time now) {
  removeOld(updates_dir, now, [](const base::DirEntry& e) { return madeByUpdate(e) || isDownload(e); });
}

}  // namespace tavoro::updater
