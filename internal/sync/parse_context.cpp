/*
 * Creates the state that one scan's parses share and reaches its caches: repository roots under a
 * reader-writer lock, project detections through projCache.
 */
#include "internal/sync/parse_context.h"

#include <mutex>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::sync {

std::optional<std::string> scanParseContext::cachedRepoRoot(const std::string& folder) {
  std::shared_lock lock(repoRootMu);
  auto it = repoRootCache.find(folder);
  // Means the folder was never stored; a stored empty root comes back as a hit.
  if (it == repoRootCache.end()) return std::nullopt;
  return it->second;
}

void scanParseContext::storeRepoRoot(const std::string& folder, const std::string& root) {
  std::unique_lock lock(repoRootMu);
  // Keeps the root already held, so when two threads resolve one folder the later result is
  // dropped.
  repoRootCache.emplace(folder, root);
}

std::unique_ptr<scanParseContext> newScanParseContext(std::string_view user_home) {
  std::string home(base::TrimSpace(user_home));
  if (home.empty()) {
    home = std::string(base::TrimSpace(base::UserHomeDir().value_or("")));
  } else {
    home = base::Clean(home);
  }
  return std::make_unique<scanParseContext>(std::move(home));
}

model::Project detectProject(scanParseContext* ctx, std::string_view workspace_path) {
  if (ctx == nullptr) return project::Detect(workspace_path);
  return ctx->projCache.Detect(workspace_path);
}

}  // namespace tavoro::sync
