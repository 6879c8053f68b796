// Process-wide caches of the agents' metadata indexes (Codex, Antigravity, WorkBuddy), whose loading
// runs sqlite3 and is slow. An index is served while the fingerprint of its files is unchanged; a
// fingerprint taken while a file was still being written (unstable) bypasses the cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/parser/antigravity_meta.h"
#include "internal/parser/codex_meta.h"
#include "internal/parser/workbuddy_meta.h"
#include "internal/project/project.h"

namespace tavoro::sync {

inline constexpr size_t kMetaCacheCapacity = 32;  // per agent; a full table is emptied

// The caller's own copy of an index, detecting projects through the caller's cache; the cached index
// itself carries no project cache and is never changed.
template <class T>
struct cachedIndex {
  std::shared_ptr<T> index;
  std::string fingerprint;
};

cachedIndex<parser::AntigravityMetadata> loadAntigravityMetadataCached(std::string_view user_home,
                                                                       std::string_view custom_dir,
                                                                       project::Cache* project_cache);
cachedIndex<parser::CodexMetadata> loadCodexMetadataCached(std::string_view user_home, std::string_view custom_dir,
                                                           project::Cache* project_cache);
cachedIndex<parser::WorkBuddyMetadata> loadWorkBuddyMetadataCached(std::string_view user_home,
                                                                   std::string_view custom_dir,
                                                                   project::Cache* project_cache);

// The cleaned user home, a NUL and the trimmed custom folder.
std::string metaCacheKey(std::string_view user_home, std::string_view custom_dir);

// Indexes loaded from the agents' files (cache misses) in this process.
int64_t metadataLoadCount();

}  // namespace tavoro::sync
