// Claude Code's session transcripts as back-fill events: one event per turn, from a user prompt to
// the next, with the reply, tools, touched files, model and token usage of the assistant's records.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/parser/claude.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

class claudeHistoryConsumer {
 public:
  claudeHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback, scanParseContext* ctx,
                        const config::Config& settings);

  bool wantLine(std::string_view line) const;
  void handle(const base::json::Object& record);
  parsedFileResult finish();

 private:
  void handleAssistant(const base::json::Object& record);
  void handleUser(const base::json::Object& record);
  void flush();

  scanParseContext* ctx_;
  turnLog log_;
  std::string session_id_;
  bool session_seen_ = false;
  std::string cwd_;
  std::string title_;
  std::string model_;
  parser::MessageUsage by_message_;
  model::TokenUsage running_usage_;
  openTurn turn_;
};

base::Result<parsedFileResult> parseClaudeHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                        scanParseContext* ctx, const config::Config& settings);

}  // namespace tavoro::sync
