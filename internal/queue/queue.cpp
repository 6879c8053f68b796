#include "internal/queue/queue.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "internal/base/crypto.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/time.h"
#include "internal/config/config.h"

namespace tavoro::queue {
namespace {

// Queue files are named by the enqueue time. Within one process the time never repeats or goes
// back, so a clock step or two enqueues in one clock tick cannot reorder this process's events.
int64_t enqueueNanos() {
  static std::atomic<int64_t> last{0};
  int64_t now = base::UnixNano(base::Now());
  int64_t prev = last.load();
  int64_t next = 0;
  do {
    next = now > prev ? now : prev + 1;
  } while (!last.compare_exchange_weak(prev, next));
  return next;
}

bool isQueueFile(const base::DirEntry& entry) {
  return !entry.is_dir && !entry.name.starts_with(".") && entry.name.ends_with(".json");
}

// The directory's entries; a missing directory has none.
base::Result<std::vector<base::DirEntry>> queueEntries(const std::string& dir) {
  auto entries = base::ListDir(dir);
  if (!entries && base::Is(entries.error(), base::ErrNotExist())) return std::vector<base::DirEntry>{};
  return entries;
}

base::Result<model::Event> decodeEvent(std::string_view data) {
  auto value = base::json::Parse(data);
  if (!value) return base::Fail(value.error());
  model::Event event;
  if (auto st = model::EventFromJSON(*value, event); !st) return base::Fail(st.error());
  // `null` and `{}` decode without a complaint but hold no event.
  if (event.EventUID.empty()) return base::Fail(base::Error("queue file holds no event_uid"));
  return event;
}

// A hidden temporary of an enqueue that was killed before its rename never becomes a queue file.
constexpr std::chrono::minutes kStaleTempAge{1};

void removeIfStaleTemp(const std::string& dir, const base::DirEntry& entry) {
  if (entry.is_dir || !entry.name.starts_with(".") || !base::IsAtomicWriteTemp(entry.name)) return;
  base::RemoveIfOlder(dir, entry, base::Now() - kStaleTempAge);
}

}  // namespace

base::Result<Queue> New(std::string_view home) {
  auto dir = config::QueueDir(home);
  if (!dir) return base::Fail(dir.error());
  auto lock_path = config::LockFilePath(home);
  if (!lock_path) return base::Fail(lock_path.error());
  return Queue(std::move(*dir), std::move(*lock_path));
}

base::Result<std::string> Queue::Enqueue(const model::Event& event) const {
  if (auto st = base::MkdirAll(dir_, 0700); !st) return base::Fail(st.error());
  std::string suffix = base::HexEncode(base::RandomBytes(4));
  std::string path = fmt::format("{}/{:020d}-{}.json", dir_, enqueueNanos(), suffix);
  std::string data = base::json::Write(model::EventToJSON(event));
  // The temporary is ".<name>.tmp.<random>": hidden from List and Count until the rename.
  base::WriteOptions options;
  options.mode = 0600;
  options.hidden_temp = true;
  if (auto st = base::WriteFileAtomic(path, data, options); !st) return base::Fail(st.error());
  return path;
}

base::Result<std::vector<Item>> Queue::List() const {
  auto entries = queueEntries(dir_);
  if (!entries) return base::Fail(entries.error());
  std::vector<Item> items;
  for (const base::DirEntry& entry : *entries) {
    if (!isQueueFile(entry)) {
      removeIfStaleTemp(dir_, entry);
      continue;
    }
    std::string path = dir_ + "/" + entry.name;
    auto data = base::ReadFile(path);
    if (!data) continue;  // stays queued for a later pass
    auto event = decodeEvent(*data);
    if (!event) {
      (void)base::Rename(path, path + std::string(kCorruptSuffix));
      continue;
    }
    items.push_back(Item{std::move(path), std::move(*event)});
  }
  return items;
}

base::Result<int64_t> Queue::Count() const {
  auto entries = queueEntries(dir_);
  if (!entries) return base::Fail(entries.error());
  int64_t count = 0;
  for (const base::DirEntry& entry : *entries) {
    if (isQueueFile(entry)) ++count;
  }
  return count;
}

base::Status Queue::Remove(const std::vector<std::string>& paths) const {
  base::Status first;
  for (const std::string& path : paths) {
    auto st = base::Remove(path);
    if (!st && !base::Is(st.error(), base::ErrNotExist()) && first) first = st;
  }
  return first;
}

base::Status Queue::Reject(const std::string& path) const {
  const std::string rejected = dir_ + "/" + std::string(kRejectedDir);
  if (auto st = base::MkdirAll(rejected, 0700); !st) return st;
  return base::Rename(path, rejected + "/" + base::Base(path));
}

}  // namespace tavoro::queue
