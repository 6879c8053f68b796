// Fingerprints of the agents' metadata files: a SHA-256 digest over one line per examined path (its
// size, modification time and kind, or "missing"), so a cached index or a cached parse is trusted
// only while those files stay as they were.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/time.h"

namespace tavoro::sync {

struct metaFingerprint {
  std::string value;    // 64 lower-case hex digits; "" when there was nothing to examine
  bool stable = false;  // no examined file changed within the last second
};

class fpBuilder {
 public:
  explicit fpBuilder(base::Time now);

  void recordStat(const std::string& path, const base::Result<base::FileInfo>& info);
  void statPath(const std::string& path);
  // A database and its write-ahead log beside it.
  void statWithWAL(const std::string& path);
  metaFingerprint sum() const;

 private:
  std::vector<std::string> lines_;
  bool stable_ = true;
  base::Time threshold_;
};

// The Gemini folders Antigravity keeps its files in: the custom folder (its parent when it is a
// "config" folder), then the home's .gemini; cleaned, without repeats.
std::vector<std::string> antigravityGeminiRootsForCache(std::string_view user_home, std::string_view custom_dir);

metaFingerprint computeAntigravityMetaFingerprint(std::string_view user_home, std::string_view custom_dir,
                                                  base::Time now);
metaFingerprint computeCodexMetaFingerprint(std::string_view user_home, std::string_view custom_dir, base::Time now);
metaFingerprint computeWorkBuddyMetaFingerprint(std::string_view user_home, std::string_view custom_dir,
                                                base::Time now);

}  // namespace tavoro::sync
