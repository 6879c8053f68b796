#include "internal/sync/codex_backfill.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/parser/codex_test_support.h"
#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using parser::testing::Lit;
using parser::testing::RunSQL;
using testing::Meta;
using testing::Noon;

int64_t unixAt(std::chrono::hours before_noon) { return base::Unix(Noon() - before_noon); }

std::string turnRow(std::string_view thread, std::string_view turn, int ordinal, int64_t completed, int64_t duration) {
  return fmt::format("INSERT INTO thread_turns VALUES({}, {}, {}, 'completed', {}, {}, {});\n", Lit(thread), Lit(turn),
                     ordinal, completed - 60, completed, duration);
}

std::string itemRow(std::string_view thread, std::string_view turn, std::string_view type, std::string_view doc,
                    int ordinal) {
  return fmt::format("INSERT INTO thread_items VALUES({}, {}, {}, {}, {});\n", Lit(thread), Lit(turn), Lit(type),
                     Lit(doc), ordinal);
}

class CodexBackfillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metadata_.HistoryDBPath = dir_.at("thread_history_3.sqlite");
    metadata_.StateDBPath = dir_.at("state_5.sqlite");
    std::string sql(parser::testing::kCodexHistorySchema);
    const int64_t t1 = unixAt(std::chrono::hours(30));
    sql += turnRow("t-hist", "u1", 1, t1, 1200);
    sql += itemRow("t-hist", "u1", "userMessage", R"({"content":[{"type":"text","text":"add retries"}]})", 1);
    sql += itemRow("t-hist", "u1", "agentMessage", R"({"text":"Added retries."})", 2);
    sql += turnRow("t-hist", "u2", 2, unixAt(std::chrono::hours(29)), 800);
    sql += itemRow("t-hist", "u2", "commandExecution", "{}", 3);
    sql += turnRow("t-old-turns", "o1", 1, base::Unix(testing::DaysBefore(Noon(), 20)), 5);
    sql += itemRow("t-old-turns", "o1", "userMessage", R"({"text":"ancient"})", 1);
    ASSERT_TRUE(RunSQL(metadata_.HistoryDBPath, sql));

    addThread("t-hist", unixAt(std::chrono::hours(28)), [](parser::CodexThreadMeta& t) {
      t.TokensUsed = 5000;
      t.ParentThreadID = "root-1";
      t.Model = " gpt-5 ";
    });
    addThread("t-state", unixAt(std::chrono::hours(40)), [](parser::CodexThreadMeta& t) {
      t.Title = "Plan the release";
      t.FirstUserMessage = "<environment_context>x</environment_context>";
    });
    addThread("t-covered", unixAt(std::chrono::hours(2)), [](parser::CodexThreadMeta& t) { t.Title = "covered"; });
    addThread("t-outside", base::Unix(testing::DaysBefore(Noon(), 9)),
              [](parser::CodexThreadMeta& t) { t.Title = "outside"; });
    addThread("t-empty", unixAt(std::chrono::hours(3)),
              [](parser::CodexThreadMeta& t) { t.FirstUserMessage = "<permissions instructions> only"; });
  }

  template <class F>
  void addThread(std::string id, int64_t updated_at, F&& fill) {
    parser::CodexThreadMeta thread;
    thread.ID = id;
    thread.CWD = "/nowhere/app";
    thread.UpdatedAt = updated_at;
    thread.CreatedAt = updated_at - 3600;
    fill(thread);
    metadata_.Threads[id] = std::move(thread);
  }

  std::vector<parsedSession> backfill(const IDSet* selected = nullptr) {
    return backfillCodexFromSQLiteFiltered(&metadata_, IDSet{"t-covered"}, testing::DaysBefore(Noon(), 7), selected,
                                           testing::TestSettings());
  }

  testing::TempDir dir_;
  parser::CodexMetadata metadata_;
};

TEST_F(CodexBackfillTest, ThreadsNoRolloutCovered) {
  std::vector<parsedSession> sessions = backfill();
  ASSERT_EQ(sessions.size(), 2u);
  // Oldest update first.
  const parsedSession& state_only = sessions[0];
  EXPECT_EQ(state_only.SessionID, "t-state");
  ASSERT_EQ(state_only.Events.size(), 1u);
  EXPECT_EQ(state_only.Events[0].Prompt, "Plan the release");
  EXPECT_EQ(Meta(state_only.Events[0], "source"), "codex_state_sqlite");
  EXPECT_EQ(Meta(state_only.Events[0], "transcript_path"), metadata_.HistoryDBPath + "#t-state");
  EXPECT_EQ(state_only.Events[0].Timestamp, base::FormatRFC3339UTC(Noon() - std::chrono::hours(40)));

  const parsedSession& history = sessions[1];
  EXPECT_EQ(history.SessionID, "t-hist");
  ASSERT_EQ(history.Events.size(), 2u);
  const model::Event& first = history.Events[0];
  EXPECT_EQ(first.Prompt, "add retries");
  EXPECT_EQ(first.ResponseSummary, "Added retries.");
  EXPECT_EQ(first.DurationMs, 1200);
  EXPECT_EQ(first.Model, "gpt-5");
  EXPECT_EQ(first.Tokens.TotalTokens, 0);
  EXPECT_EQ(first.TurnID, "sync-turn-1");
  EXPECT_EQ(Meta(first, "source"), "codex_history_sqlite");
  EXPECT_EQ(Meta(first, "parent_thread_id"), "root-1");
  const model::Event& last = history.Events[1];
  EXPECT_EQ(last.Prompt, "");
  EXPECT_EQ(*last.ToolsUsed, std::vector<std::string>{"shell"});
  EXPECT_EQ(last.Tokens.TotalTokens, 5000) << "the thread's token count goes to its last turn";
  EXPECT_TRUE(last.EventUID.starts_with("sync_"));
}

TEST_F(CodexBackfillTest, SelectionKeepsThreadsAndTheirSubAgents) {
  IDSet by_root{"root-1"};
  std::vector<parsedSession> sessions = backfill(&by_root);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].SessionID, "t-hist");
  IDSet by_id{"t-state"};
  sessions = backfill(&by_id);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].SessionID, "t-state");
  IDSet none;
  EXPECT_EQ(backfill(&none).size(), 2u) << "an empty selection selects nothing out";
}

TEST_F(CodexBackfillTest, NothingWithoutMetadataOrDatabase) {
  EXPECT_TRUE(backfillCodexFromSQLiteFiltered(nullptr, {}, Noon(), nullptr, testing::TestSettings()).empty());
  metadata_.HistoryDBPath = dir_.at("missing.sqlite");
  std::vector<parsedSession> sessions = backfill();
  ASSERT_EQ(sessions.size(), 2u) << "threads fall back to what the state database knows";
  EXPECT_EQ(Meta(sessions[1].Events[0], "source"), "codex_state_sqlite");
  EXPECT_EQ(sessions[1].Events[0].Tokens.TotalTokens, 5000);
}

TEST(FirstNonBoilerplateCodexText, SkipsBlankAndInjectedTexts) {
  EXPECT_EQ(firstNonBoilerplateCodexText({"  ", "<environment_context>x", " real \n", "later"}), "real");
  EXPECT_EQ(firstNonBoilerplateCodexText({"# AGENTS.md instructions for /w"}), "");
}

}  // namespace
}  // namespace tavoro::sync
