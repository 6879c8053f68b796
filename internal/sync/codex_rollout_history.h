// Codex rollout files as back-fill events: one event per turn, with token usage worked out from
// the cumulative totals that Codex reports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/parser/codex_meta.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

class codexHistoryConsumer {
 public:
  // `metadata` may be null: projects then come from the working directory.
  codexHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                       const parser::CodexMetadata* metadata, const config::Config& settings, scanParseContext* ctx);

  bool wantLine(std::string_view line) const;
  void handle(const base::json::Object& record);
  parsedFileResult finish();

 private:
  void handleSessionMeta(const base::json::Object& payload);
  void handleResponseItem(const base::json::Object& record, const base::json::Object& payload);
  void handleEvent(const base::json::Object& record, const base::json::Object& payload);
  void handleTokenCount(const base::json::Object& record, const base::json::Object& payload);
  // A user prompt: closes the open turn when it holds anything, then opens the prompt's turn. Codex
  // writes each prompt twice (a message item and a user_message event): a copy of the open turn's
  // prompt with nothing answered, run or counted since is the same prompt.
  void startTurn(const base::json::Object& record, std::string prompt);
  void takeTime(const base::json::Object& record);
  void flush();

  const parser::CodexMetadata* metadata_;
  scanParseContext* ctx_;
  turnLog log_;
  std::string session_id_;
  std::string parent_id_;
  std::string cwd_;
  std::string model_;
  std::optional<model::TokenUsage> last_total_;
  model::TokenUsage turn_usage_sum_;
  bool turn_usage_seen_ = false;
  bool activity_since_prompt_ = false;  // an answer, a tool call or a token count since the open prompt
  std::optional<model::TokenUsage> total_at_last_flush_;
  openTurn turn_;
};

base::Result<parsedFileResult> parseCodexHistoryStream(const std::string& path, base::Time cutoff, base::Time fallback,
                                                       const parser::CodexMetadata* metadata,
                                                       const config::Config& settings, scanParseContext* ctx);

}  // namespace tavoro::sync
