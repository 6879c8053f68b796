// WorkBuddy (and CodeBuddy) session transcripts as back-fill events: user prompts, assistant
// replies, tool calls and the provider's token usage, counted once per message.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/parser/workbuddy.h"
#include "internal/parser/workbuddy_meta.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

class workBuddyHistoryConsumer {
 public:
  // `metadata` and `ctx` may be null.
  workBuddyHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                           const parser::WorkBuddyMetadata* metadata, const config::Config& settings,
                           scanParseContext* ctx);

  bool wantLine(std::string_view line) const;
  void handle(const base::json::Object& record);
  parsedFileResult finish();

 private:
  void handleFunctionCall(const base::json::Object& record, const base::json::Object* provider);
  void handleUser(const base::json::Object& record, const base::json::Object* message, const base::json::Object* body);
  void handleReply(const base::json::Object& record, const base::json::Object* message, const base::json::Object* body,
                   const base::json::Object* provider);
  void takeProvider(const base::json::Object* provider);
  void takeTime(const base::json::Object& record);
  void flush();

  const parser::WorkBuddyMetadata* metadata_;
  scanParseContext* ctx_;
  turnLog log_;
  std::string session_id_;
  bool session_named_ = false;
  std::string cwd_;
  std::string title_;
  std::string model_;
  parser::MessageIDSet seen_message_ids_;
  openTurn turn_;
};

base::Result<parsedFileResult> parseWorkBuddyHistoryStream(const std::string& path, base::Time cutoff,
                                                           base::Time fallback,
                                                           const parser::WorkBuddyMetadata* metadata,
                                                           const config::Config& settings, scanParseContext* ctx);

}  // namespace tavoro::sync
