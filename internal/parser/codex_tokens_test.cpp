/*
 * Checks the arithmetic between cumulative totals and the way an account chooses between totals
 * and last usages. The account tests feed JSON records through add, then compare the result of
 * settle with counters built by hand.
 */
#include "internal/parser/codex_tokens.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavoro::parser {
namespace {

// Leaves CacheCreationTokens at its default, so no case here exercises that counter.
model::TokenUsage usage(int64_t input, int64_t output, int64_t cache_read, int64_t reasoning, int64_t total) {
  model::TokenUsage u;
  u.InputTokens = input;
  u.OutputTokens = output;
  u.CacheReadTokens = cache_read;
  u.ReasoningTokens = reasoning;
  u.TotalTokens = total;
  return u;
}

TEST(DiffTokenUsage, TheSpanBetweenTwoTotals) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string name;
    model::TokenUsage current, previous, want;
  };
  // In the first row 1800 - 1000 gives 800 input and 2600 - 1500 gives 1100 in total. In the row
  // with the unchanged total, 120 - 120 is 0, so the total becomes 10 + 10 = 20.
  for (const Case& c : std::vector<Case>{
           {"grown", usage(1800, 300, 50, 10, 2600), usage(1000, 200, 50, 4, 1500), usage(800, 100, 0, 6, 1100)},
           {"total went down", usage(900, 10, 0, 0, 900), usage(1000, 500, 0, 0, 1500), usage(900, 10, 0, 0, 900)},
           {"input went down", usage(10, 900, 0, 0, 2000), usage(20, 10, 0, 0, 1000), usage(10, 900, 0, 0, 2000)},
           {"a counter that shrank counts 0", usage(100, 5, 0, 0, 200), usage(50, 9, 0, 0, 100), usage(50, 0, 0, 0, 100)},
           {"an unchanged total becomes the sum", usage(100, 20, 0, 0, 120), usage(90, 10, 0, 0, 120),
            usage(10, 10, 0, 0, 20)},
           {"a damaged previous total cannot wrap", usage(5, 5, 0, 0, 10),
            usage(0, std::numeric_limits<int64_t>::min(), 0, 0, 0), usage(5, kMax, 0, 0, 10)},
       }) {
    EXPECT_EQ(DiffTokenUsage(c.current, c.previous), c.want) << c.name;
  }
  EXPECT_TRUE(TokensEqual(usage(1, 2, 3, 4, 10), usage(1, 2, 3, 4, 10)));
  EXPECT_FALSE(TokensEqual(usage(1, 2, 3, 4, 10), usage(1, 2, 3, 5, 10)));
}

base::json::Object record(std::string_view json_text) {
  auto v = base::json::Parse(json_text);
  EXPECT_TRUE(v && v->IsObject()) << json_text;
  // A bad literal fails the expectation above and yields an empty object, so the test carries on
  // without reading a missing value.
  return v && v->IsObject() ? v->AsObject() : base::json::Object{};
}

TEST(CodexTokenAccount, LastUsagesSumUnlessTheTotalRepeats) {
  CodexTokenAccount account;
  account.add(record(R"({"total_token_usage":{"input_tokens":10,"total_tokens":10},"last_token_usage":{"input_tokens":10}})"));
  account.add(record(R"({"total_token_usage":{"input_tokens":10,"total_tokens":10},"last_token_usage":{"input_tokens":10}})"));
  account.add(record(R"({"last_token_usage":{"input_tokens":-4,"output_tokens":3}})"));
  CodexTokenAccount::Outcome first = account.settle(std::nullopt);
  // The second record repeats the total and is skipped. The third has no total, so it is added:
  // its input of -4 counts as 0 and its output as 3, which makes 10 + 0 input, 3 output and 13 in
  // total.
  EXPECT_EQ(first.tokens, usage(10, 3, 0, 0, 13));
  // The record without a total doesn't clear the last one seen.
  EXPECT_EQ(first.total, usage(10, 0, 0, 0, 10));

  CodexTokenAccount only_last;
  only_last.add(record(R"({"last_token_usage":{"output_tokens":7}})"));
  const model::TokenUsage stored = usage(1, 1, 0, 0, 2);
  CodexTokenAccount::Outcome second = only_last.settle(stored);
  EXPECT_EQ(second.tokens, usage(0, 7, 0, 0, 7));
  EXPECT_EQ(second.total, stored);  // no cumulative total seen: the remembered one stays

  CodexTokenAccount saturating;
  // Summing the largest value three times must stay at that value instead of wrapping to a
  // negative count.
  for (int i = 0; i < 3; ++i) {
    saturating.add(record(R"({"last_token_usage":{"input_tokens":9223372036854775807,"total_tokens":9223372036854775807}})"));
  }
  EXPECT_EQ(saturating.settle(std::nullopt).tokens.TotalTokens, std::numeric_limits<int64_t>::max());
  // An account with no records and no stored total settles to zero usage.
  EXPECT_EQ(CodexTokenAccount().settle(std::nullopt).tokens, model::TokenUsage{});
}

}  // namespace
}  // namespace tavoro::parser
