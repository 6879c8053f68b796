// Claude Code hook calls, and the readers of Anthropic-style message content and per-message usage
// that the Cursor and WorkBuddy parsers and the history reader share.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/model/event.h"
#include "internal/parser/parse.h"

namespace tavoro::parser {

base::Status parseClaude(std::string_view event_name, const base::json::Object& payload, base::Time now,
                         ParseResult& result, const ParseInput& input);

// The text of a content value: its "text" blocks joined by line feeds, or the text itself.
std::string ExtractAnthropicContentText(const base::json::Value* content);

struct AssistantContent {
  std::string text;
  std::vector<std::string> tools;
  std::vector<std::string> files;
};
// Text, tool names and the files named in the tools' inputs.
AssistantContent ExtractAnthropicAssistantContent(const base::json::Value* content);

// Usage per message id: several transcript lines of one message count once, with the largest total
// (then the larger output). Usage without an id is summed into `unidentified`.
using MessageUsage = std::map<std::string, model::TokenUsage, std::less<>>;
void AddClaudeMessageUsage(std::string_view message_id, model::TokenUsage usage, MessageUsage& by_message,
                           model::TokenUsage& unidentified);
model::TokenUsage SumClaudeMessageUsage(const MessageUsage& by_message, model::TokenUsage base);

}  // namespace tavoro::parser
