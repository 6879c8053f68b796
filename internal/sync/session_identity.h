// Which root session a parsed transcript belongs to, and the sources of one session before they are
// grouped: parent links, root resolution, duplicate removal and the filter built from session keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/event.h"
#include "internal/parser/antigravity_meta.h"
#include "internal/parser/codex_meta.h"
#include "internal/sync/scan_window.h"

namespace tavoro::sync {

// One parsed transcript or database session before grouping.
struct rawParsedSource {
  std::string Agent;
  std::string RawSessionID;  // trimmed, never blank
  std::string TranscriptPath;
  int64_t FileSize = 0;  // 0: no file of its own (Codex database back-fill)
  eventRefs Events;      // inside the window
  eventTimes Times;      // parallel to Events, or to Listed
  std::optional<model::TokenUsage> LastCodexTotal;
  std::shared_ptr<const void> Owner;  // keeps Events or Listed alive
  listedRefs Listed;                  // a list reading's turns inside the window, in place of Events

  size_t turnCount() const { return Events.size() + Listed.size(); }
};

using parentMap = std::map<std::string, std::string, std::less<>>;

// The first non-blank "parent_conversation_id", else "parent_thread_id" string of the events' raw
// metadata, trimmed; "" when none.
std::string extractParentSessionIDFromEvents(const eventRefs& events);
std::string extractParentSessionIDFromTurns(const listedRefs& turns);

// Parent links followed at most 8 hops (metadata first, then the parent map), stopping before an id
// already visited; "" only for a blank id. Either metadata and the map may be null.
std::string resolveRootSessionID(std::string_view agent, std::string_view session_id,
                                 const parser::AntigravityMetadata* antigravity, const parser::CodexMetadata* codex,
                                 const parentMap* parents);

// One source per transcript file and session: a file beats a fileless source, and between two reads
// of the same file (or two fileless ones) the one with more events stays. Order: ids in first
// appearance, each id's sources in keeping order.
std::vector<rawParsedSource> deduplicateRawSources(std::vector<rawParsedSource> sources);

// Session ids by agent, from "agent:session" keys.
using sessionTargets = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// nullopt when no filter is in force: no keys, or a key that is not "<known agent>:<id>" voids the
// whole filter.
std::optional<sessionTargets> buildFilterSessionTargets(const std::vector<std::string>& session_keys);

// Whether the agent is one of the five.
bool isAgentIdentifier(std::string_view agent);

}  // namespace tavoro::sync
