#include "internal/sync/session_identity.h"

#include <algorithm>
#include <unordered_map>

#include "internal/base/text.h"

namespace tavoro::sync {

namespace {

constexpr int kMaxParentHops = 8;

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string parentFromMetadata(std::string_view agent, const std::string& id,
                               const parser::AntigravityMetadata* antigravity, const parser::CodexMetadata* codex) {
  if (agent == model::kAgentCodex && codex != nullptr) {
    if (auto it = codex->Threads.find(id); it != codex->Threads.end()) {
      if (std::string parent = trimmed(it->second.ParentThreadID); !parent.empty()) return parent;
    }
    if (auto it = codex->ParentByChild.find(id); it != codex->ParentByChild.end()) return trimmed(it->second);
    return "";
  }
  if (agent == model::kAgentAntigravity && antigravity != nullptr) {
    if (auto it = antigravity->Conversations.find(id); it != antigravity->Conversations.end()) {
      return trimmed(it->second.ParentConversationID);
    }
  }
  return "";
}

}  // namespace

bool isAgentIdentifier(std::string_view agent) {
  return std::find(model::kAllAgents.begin(), model::kAllAgents.end(), agent) != model::kAllAgents.end();
}

std::string extractParentSessionIDFromEvents(const eventRefs& events) {
  for (const model::Event* event : events) {
    if (std::string_view parent = eventParentID(*event); !parent.empty()) return std::string(parent);
  }
  return "";
}

std::string extractParentSessionIDFromTurns(const listedRefs& turns) {
  for (const listedTurn* turn : turns) {
    if (!turn->Context->ParentID.empty()) return turn->Context->ParentID;
  }
  return "";
}

std::string resolveRootSessionID(std::string_view agent, std::string_view session_id,
                                 const parser::AntigravityMetadata* antigravity, const parser::CodexMetadata* codex,
                                 const parentMap* parents) {
  std::string current = trimmed(session_id);
  if (current.empty()) return "";
  std::set<std::string, std::less<>> visited{current};
  for (int hop = 0; hop < kMaxParentHops; ++hop) {
    std::string parent = parentFromMetadata(agent, current, antigravity, codex);
    if (parent.empty() && parents != nullptr) {
      if (auto it = parents->find(current); it != parents->end()) parent = trimmed(it->second);
    }
    if (parent.empty() || !visited.insert(parent).second) break;
    current = std::move(parent);
  }
  return current;
}

std::vector<rawParsedSource> deduplicateRawSources(std::vector<rawParsedSource> sources) {
  if (sources.size() < 2) return sources;
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<rawParsedSource>> groups;
  for (rawParsedSource& source : sources) {
    auto [it, inserted] = groups.try_emplace(source.RawSessionID);
    if (inserted) order.push_back(source.RawSessionID);
    std::vector<rawParsedSource>& kept = it->second;
    bool settled = false;
    for (rawParsedSource& existing : kept) {
      const bool existing_has_file = existing.FileSize > 0;
      const bool source_has_file = source.FileSize > 0;
      bool same = false;
      if (!existing_has_file && source_has_file) {
        existing = std::move(source);  // a transcript file beats a fileless source
        settled = true;
        break;
      }
      if (existing_has_file && !source_has_file) {
        settled = true;  // dropped
        break;
      }
      if (!existing_has_file && !source_has_file) {
        same = true;
      } else {
        same = !existing.TranscriptPath.empty() && existing.TranscriptPath == source.TranscriptPath;
      }
      if (same) {
        if (source.turnCount() > existing.turnCount()) existing = std::move(source);
        settled = true;
        break;
      }
    }
    if (!settled) kept.push_back(std::move(source));
  }
  std::vector<rawParsedSource> result;
  result.reserve(sources.size());
  for (const std::string& id : order) {
    for (rawParsedSource& source : groups[id]) result.push_back(std::move(source));
  }
  return result;
}

std::optional<sessionTargets> buildFilterSessionTargets(const std::vector<std::string>& session_keys) {
  sessionTargets targets;
  for (const std::string& entry : session_keys) {
    std::string_view key = base::TrimSpace(entry);
    if (key.empty()) continue;
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string agent = trimmed(key.substr(0, colon));
    const std::string id = trimmed(key.substr(colon + 1));
    if (id.empty() || !isAgentIdentifier(agent)) return std::nullopt;
    targets[agent].insert(id);
  }
  if (targets.empty()) return std::nullopt;
  return targets;
}

}  // namespace tavoro::sync
