// A reader of plain conversation transcripts (user and assistant messages, flat or wrapped in a
// "message" object with Anthropic-style content), parameterised by agent and prompt cleaner; Cursor's
// agent transcripts are read with it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

using PromptCleaner = std::function<std::string(std::string_view text)>;

// Decodes every line: there is no line filter.
class genericConversationHistoryConsumer {
 public:
  genericConversationHistoryConsumer(std::string agent, const std::string& path, base::Time cutoff, base::Time fallback,
                                     PromptCleaner cleaner, scanParseContext* ctx, const config::Config& settings);

  void handle(const base::json::Object& record);
  parsedFileResult finish();

 private:
  void handleUser(const base::json::Object& record, const base::json::Object* body);
  void handleReply(const base::json::Object& record, const base::json::Object* body);
  void flush();

  PromptCleaner cleaner_;
  scanParseContext* ctx_;
  turnLog log_;
  std::string session_id_;
  std::string cwd_;
  std::string model_;
  openTurn turn_;
};

base::Result<parsedFileResult> parseCursorHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                        scanParseContext* ctx, const config::Config& settings);

}  // namespace tavoro::sync
