// The process-wide cache of parsed transcripts: an unchanged file is read and parsed once per process
// instead of once per scan. An entry serves while the file keeps its size and modification time, the
// agent's metadata its fingerprint, the settings their configuration key, and the new window's
// cutoff leads to the same turns. A reading of list detail serves only lists; an upload reading
// serves both. Files changed within the last second are never looked up or
// stored. Results are shared, immutable: callers read them and never change them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"
#include "internal/sync/transcript_dispatch.h"
#include "internal/sync/scan_window.h"

namespace tavoro::sync {

inline constexpr size_t kParsedCacheCapacity = 2048;

// A parse with its events' times read once, so later scans never parse a timestamp again.
struct parsedTranscript {
  parsedFileResult parse;
  eventTimes times;  // parallel to parse.Session.Events, or to its Listed
};

using sharedParse = std::shared_ptr<const parsedTranscript>;

struct parsedCacheKey {
  std::string Agent;
  std::string Path;  // cleaned

  bool operator==(const parsedCacheKey&) const = default;
};

struct parsedCacheKeyHash {
  size_t operator()(const parsedCacheKey& key) const noexcept;
};

struct parsedCacheEntry {
  int64_t fileSize = 0;
  int64_t modTimeNano = 0;
  std::string metaFingerprint;
  std::string cfgKey;
  int64_t cutoffUnix = 0;
  base::Time minTurnTime;
  bool skippedBeforeCutoff = false;
  eventDetail detail = eventDetail::upload;
  sharedParse result;
  int64_t lastUsed = 0;  // read and written through std::atomic_ref while the table is shared
};

// What a lookup compares besides the file itself.
struct parsedCacheValidity {
  std::string_view metaFingerprint;
  std::string_view cfgKey;
  base::Time cutoff;
  eventDetail detail = eventDetail::upload;  // what the caller reads of the events
};

// Whether an entry parsed under another cutoff gives the same turns under `cutoff`.
bool canReuseCachedCutoff(base::Time cutoff, const parsedCacheEntry& entry);

class parsedTranscriptCache {
 public:
  explicit parsedTranscriptCache(size_t capacity = kParsedCacheCapacity) : capacity_(capacity) {}
  parsedTranscriptCache(const parsedTranscriptCache&) = delete;
  parsedTranscriptCache& operator=(const parsedTranscriptCache&) = delete;

  // nullptr on a miss. `now` decides whether the file is too fresh to trust.
  sharedParse lookup(std::string_view agent, std::string_view path, int64_t size, base::Time mod_time,
                     const parsedCacheValidity& validity, base::Time now);
  void store(std::string_view agent, std::string_view path, int64_t size, base::Time mod_time,
             const parsedCacheValidity& validity, sharedParse result, base::Time now);
  size_t size() const;

 private:
  void evictHalfParsedCacheLocked();

  const size_t capacity_;
  mutable std::shared_mutex mu_;
  std::unordered_map<parsedCacheKey, parsedCacheEntry, parsedCacheKeyHash> table_;
  std::atomic<int64_t> useCounter_{0};
};

// The one table of the process.
parsedTranscriptCache& processParsedTranscriptCache();

// What every parse of one agent in one scan shares.
struct parseOptions {
  const config::Config* Config = nullptr;
  std::string CfgKey;
  base::Time Cutoff;
  std::string MetaFingerprint;
  agentMetadata Metadata;
  scanParseContext* Ctx = nullptr;  // its detail is the detail of the readings
};

// Through the process table: a hit is returned as it is; a miss parses the file with its agent's
// reader and stores the result. A parse error is returned and nothing is stored.
base::Result<sharedParse> parseTranscriptCached(std::string_view agent, const std::string& path, int64_t size,
                                                base::Time mod_time, const parseOptions& options);

// A lookup in the process table without parsing; nullptr on a miss.
sharedParse lookupParsedTranscriptCache(std::string_view agent, std::string_view path, int64_t size,
                                        base::Time mod_time, const parsedCacheValidity& validity);

// Parses that parseTranscriptCached has run in this process (misses that reached a reader).
int64_t transcriptParseCount();

}  // namespace tavoro::sync
