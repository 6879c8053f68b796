/*
 * Turns parsed events into the smaller turns a session list keeps, and gives both forms one common
 * view. compactListedTurns consumes the events in order, moving or copying their texts and letting
 * neighbouring turns share a context while session, model, title, parent and project stay equal.
 * The two turnOf overloads then yield the same reading from an event or from a listed turn. What
 * they return only points into its source, so the source must outlive it unchanged.
 */
#include "internal/sync/listed_turn.h"

#include <iterator>

#include "internal/base/text.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

// The result is a view into the event's metadata and lasts only as long as that does. Missing
// metadata, a missing key, a value that is not a string and a blank string all give "".
std::string_view rawMetaText(const model::Event& event, std::string_view key) {
  if (!event.RawMeta) return "";
  const json::Value* value = event.RawMeta->Find(key);
  if (value == nullptr || !value->IsString()) return "";
  return base::TrimSpace(value->AsString());
}

// Absent and empty lists both become an empty vector. A list with spare room is rebuilt by moving
// its strings into a new vector, so their characters are not copied; either way the source is used
// up.
std::vector<std::string> exactList(std::optional<std::vector<std::string>>& list) {
  if (!list) return {};
  if (list->capacity() == list->size()) return std::move(*list);
  return std::vector<std::string>(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

// Whether the event's turn has this context.
bool sharesContext(const listedContext& context, const model::Event& event) {
  // The stored model, title and parent are already trimmed, so the event's must be trimmed the
  // same way: " m " has to match a stored "m".
  return context.SessionID == event.SessionID && context.Model == base::TrimSpace(event.Model) &&
         context.ConversationTitle == eventConversationTitle(event) && context.ParentID == eventParentID(event) &&
         context.Project == event.Project;
}

// The trimmed text, exactly sized: moved out when it is so already, else copied.
std::string trimmedExact(std::string& text) {
  // A view into text, so both sizes must be compared before the move. Fewer than 16 spare bytes
  // count as exact: 40 characters in a capacity of 47 are moved, in a capacity of 64 they are
  // copied. Text with blanks to drop is copied in any case.
  std::string_view kept = base::TrimSpace(text);
  if (kept.size() == text.size() && text.capacity() - text.size() < 16) return std::move(text);
  return std::string(kept);
}

}  // namespace

std::string_view eventConversationTitle(const model::Event& event) { return rawMetaText(event, "conversation_title"); }

std::string_view eventParentID(const model::Event& event) {
  // The order of the keys is the preference; a blank or non-string first value falls through to
  // the second.
  for (std::string_view key : {"parent_conversation_id", "parent_thread_id"}) {
    if (std::string_view parent = rawMetaText(event, key); !parent.empty()) return parent;
  }
  return "";
}

std::vector<listedTurn> compactListedTurns(std::vector<model::Event> events) {
  std::vector<listedTurn> turns;
  turns.reserve(events.size());
  std::shared_ptr<const listedContext> context;
  for (model::Event& event : events) {
    // Only the latest context is compared, so turns with contexts A, B, A get three objects, the
    // first and third equal but separate.
    if (context == nullptr || !sharesContext(*context, event)) {
      context = std::make_shared<const listedContext>(listedContext{
          .SessionID = event.SessionID,
          .Model = std::string(base::TrimSpace(event.Model)),
          .ConversationTitle = std::string(eventConversationTitle(event)),
          .ParentID = std::string(eventParentID(event)),
          .Project = event.Project,
      });
    }
    // A reference and not a copy, so that trimmedExact can move the chosen text out of the event.
    // A work summary of blanks only counts as missing.
    std::string& summary = base::TrimSpace(event.WorkSummary).empty() ? event.ResponseSummary : event.WorkSummary;
    turns.push_back(listedTurn{
        .EventUID = std::move(event.EventUID),
        .Timestamp = std::move(event.Timestamp),
        .Prompt = trimmedExact(event.Prompt),
        .Summary = trimmedExact(summary),
        .Context = context,
        .Tokens = event.Tokens,
        .Tools = exactList(event.ToolsUsed),
        .Files = exactList(event.FilesTouched),
    });
    // Must come after the push, which still reads the event. The context holds its own copies and
    // is not touched by this.
    event = model::Event{};  // its texts go back to the allocator while the rest are compacted
  }
  return turns;
}

// Copies no text: strings become views, and the project and token counts become pointers into the
// event. An absent list reads as an empty span. Never pass a temporary whose view is to be kept.
sessionTurn turnOf(const model::Event& event) {
  std::string_view summary = base::TrimSpace(event.WorkSummary);
  if (summary.empty()) summary = base::TrimSpace(event.ResponseSummary);
  return sessionTurn{
      .EventUID = event.EventUID,
      .SessionID = event.SessionID,
      .Timestamp = event.Timestamp,
      .Prompt = base::TrimSpace(event.Prompt),
      .Summary = summary,
      .Model = base::TrimSpace(event.Model),
      .ConversationTitle = eventConversationTitle(event),
      .Project = &event.Project,
      .Tokens = &event.Tokens,
      .Tools = event.ToolsUsed ? std::span<const std::string>(*event.ToolsUsed) : std::span<const std::string>(),
      .Files = event.FilesTouched ? std::span<const std::string>(*event.FilesTouched) : std::span<const std::string>(),
  };
}

// Context is dereferenced unchecked, so it must be set. Nothing is trimmed here, because
// compactListedTurns did so already. Take a new view after moving the turn, as short strings may
// be stored inside the object itself.
sessionTurn turnOf(const listedTurn& turn) {
  return sessionTurn{
      .EventUID = turn.EventUID,
      .SessionID = turn.Context->SessionID,
      .Timestamp = turn.Timestamp,
      .Prompt = turn.Prompt,
      .Summary = turn.Summary,
      .Model = turn.Context->Model,
      .ConversationTitle = turn.Context->ConversationTitle,
      .Project = &turn.Context->Project,
      .Tokens = &turn.Tokens,
      .Tools = turn.Tools,
      .Files = turn.Files,
  };
}

}  // namespace tavoro::sync
