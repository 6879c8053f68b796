#include "internal/sync/listed_turn.h"

#include <iterator>

#include "internal/base/text.h"

namespace tavoro::sync {

namespace json = base::json;

namespace {

std::string_view rawMetaText(const model::Event& event, std::string_view key) {
  if (!event.RawMeta) return "";
  const json::Value* value = event.RawMeta->Find(key);
  if (value == nullptr || !value->IsString()) return "";
  return base::TrimSpace(value->AsString());
}

// Hands out one copy of a value while the next turn repeats the last one's; blank texts stay null.
template <class T>
class repeatShare {
 public:
  std::shared_ptr<const T> take(const T& value) {
    if (last_ == nullptr || !(*last_ == value)) last_ = std::make_shared<const T>(value);
    return last_;
  }

 private:
  std::shared_ptr<const T> last_;
};

class textShare {
 public:
  std::shared_ptr<const std::string> take(std::string_view text) {
    if (text.empty()) return nullptr;
    if (last_ == nullptr || *last_ != text) last_ = std::make_shared<const std::string>(text);
    return last_;
  }

 private:
  std::shared_ptr<const std::string> last_;
};

std::vector<std::string> exactList(std::optional<std::vector<std::string>>& list) {
  if (!list) return {};
  return std::vector<std::string>(std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

std::string_view shared(const std::shared_ptr<const std::string>& text) {
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

const model::Project kNoProject;

}  // namespace

std::string_view eventConversationTitle(const model::Event& event) { return rawMetaText(event, "conversation_title"); }

std::string_view eventParentID(const model::Event& event) {
  for (std::string_view key : {"parent_conversation_id", "parent_thread_id"}) {
    if (std::string_view parent = rawMetaText(event, key); !parent.empty()) return parent;
  }
  return "";
}

std::vector<listedTurn> compactListedTurns(std::vector<model::Event> events) {
  std::vector<listedTurn> turns;
  turns.reserve(events.size());
  textShare session_ids, models, titles, parents;
  repeatShare<model::Project> projects;
  for (model::Event& event : events) {
    std::string_view summary = base::TrimSpace(event.WorkSummary);
    if (summary.empty()) summary = base::TrimSpace(event.ResponseSummary);
    turns.push_back(listedTurn{
        .EventUID = std::move(event.EventUID),
        .Timestamp = std::move(event.Timestamp),
        .Prompt = std::string(base::TrimSpace(event.Prompt)),
        .Summary = std::string(summary),
        .SessionID = session_ids.take(event.SessionID),
        .Model = models.take(base::TrimSpace(event.Model)),
        .ConversationTitle = titles.take(eventConversationTitle(event)),
        .ParentID = parents.take(eventParentID(event)),
        .Project = projects.take(event.Project),
        .Tokens = event.Tokens,
        .Tools = exactList(event.ToolsUsed),
        .Files = exactList(event.FilesTouched),
    });
    event = model::Event{};  // its texts go back to the allocator while the rest are compacted
  }
  return turns;
}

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

sessionTurn turnOf(const listedTurn& turn) {
  return sessionTurn{
      .EventUID = turn.EventUID,
      .SessionID = shared(turn.SessionID),
      .Timestamp = turn.Timestamp,
      .Prompt = turn.Prompt,
      .Summary = turn.Summary,
      .Model = shared(turn.Model),
      .ConversationTitle = shared(turn.ConversationTitle),
      .Project = turn.Project != nullptr ? turn.Project.get() : &kNoProject,
      .Tokens = &turn.Tokens,
      .Tools = turn.Tools,
      .Files = turn.Files,
  };
}

}  // namespace tavoro::sync
