// What the files of one scan or back-fill run share: project detections and repository roots, so
// each workspace is examined once however many transcripts name it.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/model/event.h"
#include "internal/project/project.h"
#include "internal/sync/backfill_event.h"

namespace tavoro::sync {

struct scanParseContext {
  explicit scanParseContext(std::string home) : projCache(home), homeDir(std::move(home)) {}

  project::Cache projCache;
  eventDetail detail = eventDetail::upload;  // what the readers build of each turn's event
  std::string homeDir;  // trimmed and cleaned; "" when the system could not tell it
  std::shared_mutex repoRootMu;
  std::unordered_map<std::string, std::string> repoRootCache;  // guarded by repoRootMu

  std::optional<std::string> cachedRepoRoot(const std::string& folder);
  void storeRepoRoot(const std::string& folder, const std::string& root);
};

// The context's event detail; without a context, the upload event.
inline eventDetail detailOf(const scanParseContext* ctx) { return ctx != nullptr ? ctx->detail : eventDetail::upload; }

// A blank home means the operating system's home directory of the user.
std::unique_ptr<scanParseContext> newScanParseContext(std::string_view user_home);

// Through the context's cache; without a context, plain detection.
model::Project detectProject(scanParseContext* ctx, std::string_view workspace_path);

}  // namespace tavoro::sync
