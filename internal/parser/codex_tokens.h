// Codex reports cumulative token totals for a session; a turn's share is the span between the totals
// at its end and at the previous turn's end.
#pragma once

#include <optional>

#include "internal/base/json.h"
#include "internal/model/event.h"

namespace tavoro::parser {

// The usage between two cumulative totals. Totals that went down (a new or restarted session) are
// reported as they are; each counter of the difference is at least 0.
model::TokenUsage DiffTokenUsage(const model::TokenUsage& current, const model::TokenUsage& previous);

bool TokensEqual(const model::TokenUsage& a, const model::TokenUsage& b);

// The token-count records of one read of a rollout.
class CodexTokenAccount {
 public:
  // One "token_count" record's usage object: its cumulative total and the last request's usage.
  // A record that repeats the previous total exactly adds nothing.
  void add(const base::json::Object& usage);

  struct Outcome {
    model::TokenUsage tokens;                 // the turn's share
    std::optional<model::TokenUsage> total;   // the cumulative total to remember
  };
  // The turn's tokens given the total remembered from the previous turn (none on a session's first).
  Outcome settle(const std::optional<model::TokenUsage>& stored_total) const;

 private:
  std::optional<model::TokenUsage> latest_total_;
  model::TokenUsage last_usage_sum_;
  bool saw_last_usage_ = false;
};

}  // namespace tavoro::parser
