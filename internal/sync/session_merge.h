// A root session merged from its sources (its own transcripts and its sub-agents'): the ordered
// events, the upload progress of each source and the list row.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/event.h"
#include "internal/parser/antigravity_meta.h"
#include "internal/parser/codex_meta.h"
#include "internal/policy/policy.h"
#include "internal/state/state.h"
#include "internal/sync/session_identity.h"
#include "internal/sync/session_item.h"

namespace tavoro::sync {

struct sessionSource {
  std::string RawSessionID;  // the root's or a sub-agent's
  std::string TranscriptPath;
  int64_t FileSize = 0;   // 0 for a fileless source
  int64_t TurnCount = 0;  // its events inside the window, before duplicates are removed
  int64_t SyncedTurns = 0;
  std::optional<model::TokenUsage> LastCodexTotal;
};

struct scannedSession {
  LocalSessionItem Item;
  eventRefs Events;  // merged order, an upload reading's only; owned through Owners
  std::vector<sessionSource> Sources;
  std::optional<model::TokenUsage> LastCodexTotal;
  int64_t FileSize = 0;  // of the file that became the transcript path
  std::vector<std::shared_ptr<const void>> Owners;
};

// The Codex thread's name, session-index name or title, or the Antigravity conversation's title.
std::string lookupRootTitle(std::string_view agent, std::string_view root_id,
                            const parser::AntigravityMetadata* antigravity, const parser::CodexMetadata* codex);

struct sourceProgress {
  int64_t synced = 0;
  bool explicit_count = false;  // from a recorded upload count
};

// The recorded upload count capped to the source's events; without one, the turn count (or all turns
// when the whole file was read). Nothing without a store.
sourceProgress computeSourceSyncedTurns(const state::Store* store, std::string_view agent,
                                        std::string_view raw_session_id, std::string_view transcript_path,
                                        int64_t file_size, int64_t turn_count);

scannedSession mergeSessionGroup(std::string_view agent, std::string_view root_id, std::string_view meta_title,
                                 std::vector<rawParsedSource> group, const state::Store* store,
                                 const policy::Policy& policy);

}  // namespace tavoro::sync
