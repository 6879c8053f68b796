#include "internal/redact/term_cache.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace tavoro::redact {
namespace {

struct TermCache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<const RE2>> entries;
};

TermCache& cache() {
  static TermCache* instance = new TermCache();  // never destroyed: other threads may still redact at exit
  return *instance;
}

}  // namespace

const RE2* CachedCustomRegexp(const std::string& key, const std::string& pattern) {
  TermCache& c = cache();
  {
    std::shared_lock lock(c.mutex);
    if (auto it = c.entries.find(key); it != c.entries.end()) return it->second.get();
  }
  RE2::Options options;  // UTF-8, leftmost-first, case-sensitive unless the pattern says otherwise
  options.set_log_errors(false);
  auto compiled = std::make_unique<const RE2>(pattern, options);
  if (!compiled->ok()) return nullptr;
  std::unique_lock lock(c.mutex);
  // Two threads may compile the same term at once; the first one stored is the one both keep.
  auto [it, inserted] = c.entries.try_emplace(key, std::move(compiled));
  return it->second.get();
}

}  // namespace tavoro::redact
