/*
 * Works out how many tokens a turn used from Codex's usage records. CodexTokenAccount gathers the
 * records of one read through add, in file order, and settle then turns them into the turn's share
 * and the total to carry to the next turn. When both a new and a stored total exist, the share is
 * their difference; otherwise it falls back on the summed last usages or the new total.
 */
#include "internal/parser/codex_tokens.h"

#include <cstdint>
#include <limits>

#include "internal/parser/extract.h"

namespace tavoro::parser {

namespace {

// a - b without overflow; a damaged stored total must not wrap a counter around.
int64_t saturatingSub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    // Subtraction overflows only when the signs differ, so the sign of b tells the direction: 5
    // minus the lowest int64 would exceed the highest, and gives the highest.
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

model::TokenUsage normalized(const base::json::Object* obj) {
  model::TokenUsage usage = ExtractUsage(obj);
  usage.Normalize();
  return usage;
}

}  // namespace

model::TokenUsage DiffTokenUsage(const model::TokenUsage& current, const model::TokenUsage& previous) {
  // Only the total and the input count signal a restart. If another counter alone shrinks, the
  // difference is still taken and that counter ends at 0.
  if (current.TotalTokens < previous.TotalTokens || current.InputTokens < previous.InputTokens) return current;
  model::TokenUsage d;
  d.InputTokens = saturatingSub(current.InputTokens, previous.InputTokens);
  d.OutputTokens = saturatingSub(current.OutputTokens, previous.OutputTokens);
  d.CacheReadTokens = saturatingSub(current.CacheReadTokens, previous.CacheReadTokens);
  d.CacheCreationTokens = saturatingSub(current.CacheCreationTokens, previous.CacheCreationTokens);
  d.ReasoningTokens = saturatingSub(current.ReasoningTokens, previous.ReasoningTokens);
  d.TotalTokens = saturatingSub(current.TotalTokens, previous.TotalTokens);
  // A counter that did not grow counts 0; a total that did not grow becomes the sum of the parts.
  d.Normalize();
  return d;
}

bool TokensEqual(const model::TokenUsage& a, const model::TokenUsage& b) { return a == b; }

void CodexTokenAccount::add(const base::json::Object& usage) {
  std::optional<model::TokenUsage> total;
  if (const base::json::Object* total_obj = MapVal(&usage, {"total_token_usage"})) total = normalized(total_obj);
  if (const base::json::Object* last_obj = MapVal(&usage, {"last_token_usage"})) {
    // Compared before latest_total_ is replaced below; the other way round, each record with a
    // total would look like a repeat of itself.
    const bool repeated = total && latest_total_ && TokensEqual(*total, *latest_total_);
    if (!repeated) {
      last_usage_sum_.Add(normalized(last_obj));
      saw_last_usage_ = true;
    }
  }
  if (total) latest_total_ = total;
}

CodexTokenAccount::Outcome CodexTokenAccount::settle(const std::optional<model::TokenUsage>& stored_total) const {
  if (latest_total_) {
    Outcome out;
    if (stored_total) {
      out.tokens = DiffTokenUsage(*latest_total_, *stored_total);
    } else {
      // Without a stored total, the summed last usages are preferred, because the cumulative total
      // may include usage from before the records that were read.
      out.tokens = saw_last_usage_ ? last_usage_sum_ : *latest_total_;
    }
    out.total = latest_total_;
    return out;
  }
  // No cumulative total was read, so the stored one is handed back unchanged as the base for the
  // next difference.
  if (saw_last_usage_) return {last_usage_sum_, stored_total};
  return {model::TokenUsage{}, stored_total};
}

}  // namespace tavoro::parser
