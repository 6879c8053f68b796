// What a session list keeps of a turn, and the one shape the merge and the list row read a turn in.
// A list reading stores `listedTurn`s, exactly sized, in place of whole events; an upload reading
// keeps its events, and both are read through `sessionTurn` views.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/event.h"

namespace tavoro::sync {

// What consecutive turns of a file share, held once while it repeats.
struct listedContext {
  std::string SessionID;
  std::string Model;              // trimmed
  std::string ConversationTitle;  // trimmed
  std::string ParentID;           // the first non-blank parent id of the raw metadata, trimmed
  model::Project Project;
};

// One turn of a list reading.
struct listedTurn {
  std::string EventUID;
  std::string Timestamp;
  std::string Prompt;   // trimmed
  std::string Summary;  // the work summary, else the response summary; trimmed
  std::shared_ptr<const listedContext> Context;  // never null
  model::TokenUsage Tokens;
  std::vector<std::string> Tools;
  std::vector<std::string> Files;
};

// The listed turns of a file's events, in their order; the events are used up.
std::vector<listedTurn> compactListedTurns(std::vector<model::Event> events);

// A turn as the merge and the list row read it; views into the event or listed turn it came from.
struct sessionTurn {
  std::string_view EventUID;
  std::string_view SessionID;
  std::string_view Timestamp;
  std::string_view Prompt;             // trimmed
  std::string_view Summary;            // trimmed
  std::string_view Model;              // trimmed
  std::string_view ConversationTitle;  // trimmed
  const model::Project* Project = nullptr;  // never null
  const model::TokenUsage* Tokens = nullptr;  // never null
  std::span<const std::string> Tools;
  std::span<const std::string> Files;
};

sessionTurn turnOf(const model::Event& event);
sessionTurn turnOf(const listedTurn& turn);

// The event's trimmed "conversation_title" string of its raw metadata; "" when none.
std::string_view eventConversationTitle(const model::Event& event);
// The event's first non-blank "parent_conversation_id", else "parent_thread_id" string, trimmed.
std::string_view eventParentID(const model::Event& event);

}  // namespace tavoro::sync
