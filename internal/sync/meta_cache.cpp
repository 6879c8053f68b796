/*
 * Serves metadata indexes from process-wide tables, one per agent, and loads them again when the
 * fingerprint of their files changes. The three public loaders differ only in the table,
 * fingerprint function and parser they hand to loadCached. That function takes the fingerprint,
 * looks for a match under a shared lock, and on a miss loads without the lock and stores under an
 * exclusive one. Callers always receive their own copy with their own project cache, so they can
 * change it without touching the stored index.
 */
#include "internal/sync/meta_cache.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/sync/meta_fingerprint.h"

namespace tavoro::sync {

namespace {

// The index is const and shared, so a reader can go on copying it after the entry was replaced or
// the table emptied.
template <class T>
struct metaCacheEntry {
  std::string fingerprint;
  std::shared_ptr<const T> meta;  // without a project cache
};

// Keyed by metaCacheKey. The fingerprint is not part of the key, so a changed index replaces its
// older state instead of standing beside it.
template <class T>
using metaTable = std::unordered_map<std::string, metaCacheEntry<T>>;

// The three tables share one lock, separate from the parsed-transcript cache's.
struct metaCaches {
  // Guards the tables only; copying and loading an index happen outside it.
  std::shared_mutex mu;
  metaTable<parser::AntigravityMetadata> antigravity;
  metaTable<parser::CodexMetadata> codex;
  metaTable<parser::WorkBuddyMetadata> workbuddy;
};

// Never deleted, so no destructor runs at exit while another thread may still be using the tables.
metaCaches& caches() {
  static metaCaches* tables = new metaCaches();  // lives as long as the process
  return *tables;
}

// A bare count that orders no other memory, hence the relaxed operations.
std::atomic<int64_t> load_count{0};

// Copies the index first and then sets the project cache on the copy, so the shared one stays
// unchanged.
template <class T>
cachedIndex<T> ownCopy(const T& index, std::string fingerprint, project::Cache* project_cache) {
  auto copy = std::make_shared<T>(index);
  copy->ProjectCache = project_cache;
  return cachedIndex<T>{std::move(copy), std::move(fingerprint)};
}

template <class T, class Fingerprint, class Loader>
cachedIndex<T> loadCached(metaTable<T> metaCaches::*table, std::string_view user_home, std::string_view custom_dir,
                          project::Cache* project_cache, Fingerprint fingerprint_of, Loader load) {
  // Taken before loading. If a file changes during the load, the index is stored under the old
  // fingerprint and the next call sees a mismatch and loads again; taken afterwards, old content
  // could be stored as current.
  const metaFingerprint fp = fingerprint_of(user_home, custom_dir, base::Now());
  const std::string key = metaCacheKey(user_home, custom_dir);
  metaCaches& all = caches();
  if (fp.stable) {
    std::shared_ptr<const T> cached;
    {
      // Held just long enough to copy the pointer, so callers with hits do not wait for each
      // other's copies.
      std::shared_lock lock(all.mu);
      auto it = (all.*table).find(key);
      if (it != (all.*table).end() && it->second.fingerprint == fp.value) cached = it->second.meta;
    }
    if (cached) return ownCopy(*cached, fp.value, project_cache);
  }
  // A blank custom folder adds no entry, so the loader gets an empty list and not a blank path.
  std::vector<std::string> extra_dirs;
  if (std::string_view custom = base::TrimSpace(custom_dir); !custom.empty()) extra_dirs.emplace_back(custom);
  // Runs without the lock, as it is slow. Two callers that miss at the same moment both load and
  // both count, and the later store stays.
  T loaded = load(user_home, extra_dirs);
  load_count.fetch_add(1, std::memory_order_relaxed);
  // The stored index may outlive any caller, so it must not hold a pointer to a caller's project
  // cache.
  loaded.ProjectCache = nullptr;
  // The caller still gets the index and its fingerprint, but the table is left as it was.
  if (!fp.stable) return ownCopy(loaded, fp.value, project_cache);
  auto stored = std::make_shared<const T>(std::move(loaded));
  {
    std::unique_lock lock(all.mu);
    // Checked before the insert, so a table never holds more than 32 entries: storing into a full
    // one leaves just the new entry, even if its key was there before.
    if ((all.*table).size() >= kMetaCacheCapacity) (all.*table).clear();
    (all.*table).insert_or_assign(key, metaCacheEntry<T>{fp.value, stored});
  }
  return ownCopy(*stored, fp.value, project_cache);
}

}  // namespace

std::string metaCacheKey(std::string_view user_home, std::string_view custom_dir) {
  std::string key = base::Clean(user_home);
  // A path cannot contain a NUL, so two different pairs cannot run together: "/a" with "b/c" and
  // "/ab" with "/c" stay apart.
  key.push_back('\0');
  key += base::TrimSpace(custom_dir);
  return key;
}

cachedIndex<parser::AntigravityMetadata> loadAntigravityMetadataCached(std::string_view user_home,
                                                                       std::string_view custom_dir,
                                                                       project::Cache* project_cache) {
  // The member pointer picks the table, and from its type the compiler also knows the index type.
  return loadCached(&metaCaches::antigravity, user_home, custom_dir, project_cache, computeAntigravityMetaFingerprint,
                    parser::LoadAntigravityMetadata);
}

cachedIndex<parser::CodexMetadata> loadCodexMetadataCached(std::string_view user_home, std::string_view custom_dir,
                                                           project::Cache* project_cache) {
  return loadCached(&metaCaches::codex, user_home, custom_dir, project_cache, computeCodexMetaFingerprint,
                    parser::LoadCodexMetadata);
}

cachedIndex<parser::WorkBuddyMetadata> loadWorkBuddyMetadataCached(std::string_view user_home,
                                                                   std::string_view custom_dir,
                                                                   project::Cache* project_cache) {
  return loadCached(&metaCaches::workbuddy, user_home, custom_dir, project_cache, computeWorkBuddyMetaFingerprint,
                    parser::LoadWorkBuddyMetadata);
}

int64_t metadataLoadCount() { return load_count.load(std::memory_order_relaxed); }

}  // namespace tavoro::sync
