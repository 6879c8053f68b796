// The files that given sessions produced on this machine, offered as artifacts of a relay: what an
// agent wrote into its own session folder, and the files the sessions touched in their workspace.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/remote/client.h"

namespace tavoro::relay {

inline constexpr int64_t kArtifactMaxBytes = 52428800;  // 50 MiB per file
inline constexpr size_t kMaxDiscoveredArtifacts = 100;

struct LocalArtifactCandidate {
  std::string Path;     // absolute, cleaned
  std::string Name;     // last element
  std::string RelPath;  // relative to its session folder or workspace root; the name without one
  int64_t Size = 0;
  std::string MimeType;
  std::string Source;       // "session_artifact", "touched_file" or "workspace_recent"
  std::string SourceLabel;  // in the interface language
  std::string ModTime;      // RFC 3339 UTC, whole seconds
  bool TooLarge = false;    // above kArtifactMaxBytes
  int64_t modTimeNanos = 0;  // ordering only; not written

  bool operator==(const LocalArtifactCandidate&) const = default;
};

base::json::Value LocalArtifactCandidateToJSON(const LocalArtifactCandidate& candidate);

struct discoveryInput {
  std::string data_home;
  std::string user_home;
  config::Config settings;
  std::function<base::Time()> now;
  std::vector<std::string> session_ids;
  std::string workspace_path;
  std::vector<std::string> files_touched;
  const remote::Client* client = nullptr;  // nullptr: the server is not asked
};

struct discoveredArtifactsResult {
  std::string workspace_path;
  std::vector<LocalArtifactCandidate> items;
  // The folders the candidates were looked for in: workspace roots, and the sessions' own folders.
  std::vector<std::string> roots;
  std::vector<std::string> session_folders;
};

// Never fails: whatever cannot be read is left out. At most kMaxDiscoveredArtifacts candidates,
// session artifacts first, newer first. A file is offered only when its path and its real path both
// lie inside a workspace root or a session folder, and it is no sensitive file (the data home counts
// as one); "/", the user's home folder and folders above it are never roots. A workspace that only
// the request or the server names is a root only when a session recorded on this machine worked in
// it or it lies inside the user's home (by its path and its real path).
discoveredArtifactsResult discoverSessionLocalArtifacts(const base::Context& ctx, const discoveryInput& input);

// Antigravity's per-session "brain" folders that exist, from the agent override and the user home.
std::vector<std::string> resolveAntigravityBrainRoots(std::string_view data_home, std::string_view user_home);
// False for "/", the user's home folder and any folder above it, by path or real path: such a folder
// is never a root whose files may be offered.
bool usableArtifactRoot(std::string_view folder, std::string_view user_home);
bool isValidSessionDirID(std::string_view id);
bool shouldSkipBrainArtifactName(std::string_view name);
bool hasNoisePathSegment(std::string_view path);
// Appends the trimmed text unless it is blank or already seen.
void appendUniqueOrdered(std::vector<std::string>& list, std::set<std::string>& seen, std::string_view text);

}  // namespace tavoro::relay
