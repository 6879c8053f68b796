// The upload queue: one JSON file per event in the queue directory of the data home, named so that
// the byte order of names is the order of enqueueing. A file belongs to the queue from the moment
// it takes its final name until an upload removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/model/event.h"

namespace tavoro::queue {

// Appended to a queue file that cannot be read back as an event; such a file is kept, never sent.
inline constexpr std::string_view kCorruptSuffix = ".corrupt";
// The folder inside the queue directory that holds events the server refused even alone; they are
// kept there, never sent again.
inline constexpr std::string_view kRejectedDir = "rejected";

struct Item {
  std::string Path;  // full path of the queue file
  model::Event Event;
};

class Queue {
 public:
  Queue(std::string dir, std::string lock_path) : dir_(std::move(dir)), lock_path_(std::move(lock_path)) {}

  // Writes the event under a new name through a hidden temporary; returns the final path.
  base::Result<std::string> Enqueue(const model::Event& event) const;
  // The queued events in enqueue order. Unreadable files are skipped and stay; files that do not
  // decode to an event with an event_uid are renamed with kCorruptSuffix and skipped. Hidden
  // temporaries older than a minute (left by a killed enqueue) are removed. A missing directory is
  // an empty queue.
  base::Result<std::vector<Item>> List() const;
  // Queued files without reading them (a damaged file List has not yet set aside is counted).
  base::Result<int64_t> Count() const;
  // Deletes each path; paths already gone are fine. Every path is tried; the first failure is returned.
  base::Status Remove(const std::vector<std::string>& paths) const;
  // Moves a queue file into the rejected folder (created 0700), under the same name.
  base::Status Reject(const std::string& path) const;
  const std::string& Dir() const { return dir_; }

  // The flush lock, taken without waiting: nullopt when another process holds it (not an error).
  // Destroying or unlocking the returned lock releases it. Defined in lock.cpp.
  base::Result<std::optional<base::FileLock>> TryLock() const;

 private:
  std::string dir_;
  std::string lock_path_;
};

// The queue of a data home (empty: the default one). Nothing is created.
base::Result<Queue> New(std::string_view home);

}  // namespace tavoro::queue
