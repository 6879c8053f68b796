// What interrupted updates leave behind: removed by the next update (and the console's start) once
// it is more than an hour old, so an update that runs right now keeps its files.
#pragma once

#include <string>

#include "internal/base/time.h"

namespace tavoro::updater {

// In any folder (the program's, a temporary one): program copies (".tavoro-update-*"), reconstructed
// files (".tv-reconstructed-*") and patch folders (".tv-patches-*"), names only an update makes.
void RemoveStaleUpdateFiles(const std::string& dir, base::Time now);

// In the data home's private "updates" folder: the above and every download ("*.tmp").
void RemoveStaleDownloads(const std::string& updates_dir, base::Time now);

}  // namespace tavoro::updater
