/*
 * Keeps finished parses in a table keyed by agent and cleaned path, and decides when one may stand
 * in for reading the file again. parseTranscriptCached is the full path: look up, run the reader
 * on a miss, attach the event times, store, return. Lookups share the lock, while storing and
 * evicting hold it alone. A use counter, raised by hits and stores, ranks the entries for
 * eviction.
 */
#include "internal/sync/parsed_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "internal/base/path.h"

namespace tavoro::sync {

namespace {

// A file this fresh may still be written to: its size and time do not yet say it is complete.
constexpr std::chrono::seconds kSettleTime{1};

std::atomic<int64_t> parse_count{0};

// A modification time ahead of now gives a negative age and counts as fresh. An age of exactly one
// second does not.
bool tooFresh(base::Time mod_time, base::Time now) { return now - mod_time < kSettleTime; }

bool matchesFile(const parsedCacheEntry& entry, int64_t size, int64_t mod_nano, const parsedCacheValidity& validity) {
  return entry.fileSize == size && entry.modTimeNano == mod_nano && entry.metaFingerprint == validity.metaFingerprint &&
         entry.cfgKey == validity.cfgKey;
}

bool servesDetail(const parsedCacheEntry& entry, eventDetail wanted) {
  return entry.detail == eventDetail::upload || wanted == eventDetail::list;
}

}  // namespace

size_t parsedCacheKeyHash::operator()(const parsedCacheKey& key) const noexcept {
  const size_t h = std::hash<std::string>{}(key.Path);
  // The shifted path hash keeps the two parts from cancelling out, as a bare exclusive-or would
  // for equal strings.
  return h ^ (std::hash<std::string>{}(key.Agent) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Suppose an entry was parsed with cutoff 100, skipped nothing and has its earliest turn at 250.
// Cutoffs 50, 200 and 250 all keep every turn, so it serves them; 300 would drop a turn, so the
// file is parsed again.
bool canReuseCachedCutoff(base::Time cutoff, const parsedCacheEntry& entry) {
  const int64_t cutoff_unix = base::Unix(cutoff);
  if (cutoff_unix == entry.cutoffUnix) return true;
  // The skipped turns are not in the entry, so nothing here can show that another cutoff would
  // leave the same ones.
  if (entry.skippedBeforeCutoff) return false;
  const bool no_turns = entry.result == nullptr ||
                        (entry.result->parse.Session.Events.empty() && entry.result->parse.Session.Listed.empty());
  // A later cutoff can only leave out more, so an empty result stays empty. An earlier one is a
  // miss.
  if (no_turns) return cutoff_unix >= entry.cutoffUnix;
  // Without a known earliest turn there is nothing to compare the cutoff with.
  if (entry.minTurnTime == base::Time{}) return false;
  return cutoff <= entry.minTurnTime;
}

sharedParse parsedTranscriptCache::lookup(std::string_view agent, std::string_view path, int64_t size,
                                          base::Time mod_time, const parsedCacheValidity& validity, base::Time now) {
  // A zero time passes this test but finds no entry of its own, since store refuses such times.
  if (mod_time != base::Time{} && tooFresh(mod_time, now)) return nullptr;
  parsedCacheKey key{std::string(agent), base::Clean(path)};
  const int64_t mod_nano = base::UnixNano(mod_time);
  // Hits take the shared lock only, so the scan's workers do not queue behind one another.
  std::shared_lock lock(mu_);
  auto it = table_.find(key);
  if (it == table_.end()) return nullptr;
  parsedCacheEntry& entry = it->second;
  if (!matchesFile(entry, size, mod_nano, validity) || !servesDetail(entry, validity.detail) ||
      !canReuseCachedCutoff(validity.cutoff, entry)) {
    return nullptr;
  }
  // Several readers may mark one entry at once under the shared lock, hence the atomic access.
  // Adding 1 to the value fetched gives the same numbering as the pre-increment in store.
  std::atomic_ref<int64_t>(entry.lastUsed).store(useCounter_.fetch_add(1, std::memory_order_relaxed) + 1,
                                                 std::memory_order_relaxed);
  // The caller gets its own share of the parse, which stays alive even if the entry is evicted or
  // replaced.
  return entry.result;
}

void parsedTranscriptCache::store(std::string_view agent, std::string_view path, int64_t size, base::Time mod_time,
                                  const parsedCacheValidity& validity, sharedParse result, base::Time now) {
  if (mod_time == base::Time{} || tooFresh(mod_time, now) || result == nullptr) return;
  parsedCacheKey key{std::string(agent), base::Clean(path)};
  // Filled in before the lock is taken, so copying the strings does not hold up lookups.
  parsedCacheEntry entry;
  entry.fileSize = size;
  entry.modTimeNano = base::UnixNano(mod_time);
  entry.metaFingerprint = std::string(validity.metaFingerprint);
  entry.cfgKey = std::string(validity.cfgKey);
  entry.cutoffUnix = base::Unix(validity.cutoff);
  entry.minTurnTime = result->parse.MinTurnTime;
  entry.skippedBeforeCutoff = result->parse.SkippedBeforeCutoff;
  entry.detail = validity.detail;
  entry.result = std::move(result);

  std::unique_lock lock(mu_);
  if (auto it = table_.find(key); it != table_.end()) {
    // A list reading made alongside an upload reading that serves it too leaves the upload one in place.
    const parsedCacheEntry& held = it->second;
    // If the held upload reading no longer matches the file or the cutoff, the list reading
    // replaces it.
    if (entry.detail == eventDetail::list && held.detail == eventDetail::upload &&
        matchesFile(held, size, entry.modTimeNano, validity) && canReuseCachedCutoff(validity.cutoff, held)) {
      return;
    }
  } else if (table_.size() >= capacity_) {
    // Replacing a held key does not grow the table, so only a new key evicts. At 2048 entries,
    // 1024 go and the new one makes 1025.
    evictHalfParsedCacheLocked();
  }
  entry.lastUsed = ++useCounter_;
  table_.insert_or_assign(std::move(key), std::move(entry));
}

size_t parsedTranscriptCache::size() const {
  std::shared_lock lock(mu_);
  return table_.size();
}

// The caller must hold mu_ exclusively, as the marks point into the table.
void parsedTranscriptCache::evictHalfParsedCacheLocked() {
  const size_t n = table_.size();
  if (n == 0) return;
  struct kv {
    const parsedCacheKey* key;
    int64_t lastUsed;
  };
  std::vector<kv> marks;
  marks.reserve(n);
  for (const auto& [key, entry] : table_) marks.push_back({&key, entry.lastUsed});
  // Half, rounded down, but at least one: 5 entries lose 2, and a single entry is dropped.
  const size_t victims = std::max<size_t>(1, n / 2);
  // Only the split between older and newer marks matters, so this avoids a full sort. Since
  // victims is at least 1, the position is valid.
  std::nth_element(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(victims - 1), marks.end(),
                   [](const kv& a, const kv& b) { return a.lastUsed < b.lastUsed; });
  std::vector<parsedCacheKey> doomed;
  doomed.reserve(victims);
  // Copied so that erase is not handed a reference to a key inside the element it destroys.
  for (size_t i = 0; i < victims; ++i) doomed.push_back(*marks[i].key);
  for (const parsedCacheKey& key : doomed) table_.erase(key);
}

parsedTranscriptCache& processParsedTranscriptCache() {
  // Never deleted, so no destructor runs at exit while another thread may still be using the
  // table.
  static parsedTranscriptCache* cache = new parsedTranscriptCache();  // lives as long as the process
  return *cache;
}

sharedParse lookupParsedTranscriptCache(std::string_view agent, std::string_view path, int64_t size,
                                        base::Time mod_time, const parsedCacheValidity& validity) {
  return processParsedTranscriptCache().lookup(agent, path, size, mod_time, validity, base::Now());
}

base::Result<sharedParse> parseTranscriptCached(std::string_view agent, const std::string& path, int64_t size,
                                                base::Time mod_time, const parseOptions& options) {
  const parsedCacheValidity validity{options.MetaFingerprint, options.CfgKey, options.Cutoff, detailOf(options.Ctx)};
  parsedTranscriptCache& cache = processParsedTranscriptCache();
  // No lock spans the lookup and the parse: two threads that miss on the same file both parse it,
  // and each tries to store its result.
  if (sharedParse hit = cache.lookup(agent, path, size, mod_time, validity, base::Now())) return hit;
  // Counted before the reader runs, so failed parses are included.
  parse_count.fetch_add(1, std::memory_order_relaxed);
  static const config::Config kNoSettings;
  auto parsed =
      parseTranscriptFileWithContext(agent, path, options.Cutoff, options.Metadata,
                                     options.Config != nullptr ? *options.Config : kNoSettings, mod_time, options.Ctx);
  if (!parsed) return base::Fail(parsed.error());
  auto made = std::make_shared<parsedTranscript>();
  made->parse = std::move(*parsed);
  const parsedSession& session = made->parse.Session;
  // The times must follow the list that holds the events: Listed when it has any, otherwise
  // Events.
  made->times = session.Listed.empty() ? parseEventTimestamps(session.Events) : parseEventTimestamps(session.Listed);
  sharedParse shared = std::move(made);
  cache.store(agent, path, size, mod_time, validity, shared, base::Now());
  // Returned even when store declined to keep it, as for a file that is too fresh.
  return shared;
}

int64_t transcriptParseCount() { return parse_count.load(std::memory_order_relaxed); }

}  // namespace tavoro::sync
