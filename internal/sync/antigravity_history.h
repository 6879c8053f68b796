// Antigravity conversation transcripts as back-fill events: user inputs and completed planner
// responses make the turns; the conversation's workspace (from metadata, a record, or the planner's
// tool calls) decides the project of every event.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/parser/antigravity_meta.h"
#include "internal/sync/history.h"
#include "internal/sync/parse_context.h"

namespace tavoro::sync {

// The conversation folder's name (three levels above the transcript); the whole path when that
// name is "." or "/".
std::string antigravityConversationID(const std::string& transcript_path);

class antigravityHistoryConsumer {
 public:
  // `metadata` and `ctx` may be null.
  antigravityHistoryConsumer(const std::string& path, base::Time cutoff, base::Time fallback,
                             const parser::AntigravityMetadata* metadata, const config::Config& settings,
                             scanParseContext* ctx);

  bool wantLine(std::string_view line) const;
  void handle(const base::json::Object& record);
  parsedFileResult finish();

 private:
  bool workspaceUnknown() const { return meta_workspace_.empty() && stream_workspace_.empty(); }
  void handleUserInput(const base::json::Object& record);
  void handlePlannerResponse(const base::json::Object& record);
  void flush();

  const parser::AntigravityMetadata* metadata_;
  scanParseContext* ctx_;
  turnLog log_;
  std::string conversation_id_;
  std::string meta_workspace_;
  std::string stream_workspace_;
  std::string planner_workspace_;
  std::string model_;
  openTurn turn_;
};

base::Result<parsedFileResult> parseAntigravityHistoryStream(const std::string& path, base::Time cutoff,
                                                             base::Time fallback,
                                                             const parser::AntigravityMetadata* metadata,
                                                             const config::Config& settings, scanParseContext* ctx);

}  // namespace tavoro::sync
