/*
 * Real SQLite databases are built in a temporary directory from generated INSERT statements and
 * read back through the loader. To see or restrict what the loader asks, a test can put a shell
 * script named sqlite3 first on PATH, which logs each query and hands over to the real program.
 * One fixture of mixed items is checked by the same expectations for the shaped query and for the
 * fallback, so both must condense to the same turns. The last test calls the fold directly,
 * without a database.
 */
#include "internal/parser/codex_history.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/codex_test_support.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Lit;
using testing::ScopedEnv;
using testing::TempDir;

// Thread and turn are quoted here, but the other columns are pasted as SQL. That lets a test pass
// NULL, and it is why a status carries its own quotes, as in "'completed'".
std::string turnRow(std::string_view thread, std::string_view turn, int ordinal, std::string_view status,
                    std::string_view started, std::string_view completed, std::string_view duration) {
  return fmt::format("INSERT INTO thread_turns VALUES({}, {}, {}, {}, {}, {}, {});\n", Lit(thread), Lit(turn),
                     ordinal, status, started, completed, duration);
}

// The document is stored as plain text and need not be valid JSON. The ordinal decides the order
// in which the loader folds the items.
std::string itemRow(std::string_view thread, std::string_view turn, std::string_view type, std::string_view doc,
                    int ordinal) {
  return fmt::format("INSERT INTO thread_items VALUES({}, {}, {}, {}, {});\n", Lit(thread), Lit(turn), Lit(type),
                     Lit(doc), ordinal);
}

class CodexHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real program has to be found before wrapSQLite changes PATH; looked up later, the path
    // would be that of the script, which would then run itself.
    auto found = base::LookPath("sqlite3");
    ASSERT_TRUE(found) << "sqlite3 is missing; the set-up script installs it";
    real_sqlite_ = *found;
  }

  void makeDB(const std::string& rows) { ASSERT_TRUE(testing::RunSQL(db_, std::string(testing::kCodexHistorySchema) + rows)); }

  // A sqlite3 on PATH that logs each query and then runs the real one, or refuses queries that use
  // the JSON functions, as a build without them does.
  void wrapSQLite(bool without_json_functions) {
    // The loop leaves the last argument in q, which is where the query stands. Each query takes
    // one line of the log, which loggedQueries relies on.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do q=\"$a\"; done\nprintf '%s\\n' \"$q\" >> '" + log_ + "'\n";
    if (without_json_functions) {
      // Only the shaped item query contains these calls. The turn query and the plain item query
      // pass through, so the fallback is the one thing that changes.
      script += "case \"$q\" in *json_valid\\(*|*json_extract\\(*) echo 'Error: no such function: json_valid' >&2; exit 1;; esac\n";
    }
    script += "exec '" + real_sqlite_ + "' \"$@\"\n";
    testing::WriteFile(dir_.at("bin/sqlite3"), script, 0700);
    // The script's directory goes in front so that it is found before the real sqlite3. Holding
    // the change in a member makes it last beyond this function.
    path_.emplace("PATH", dir_.at("bin") + ":" + base::Getenv("PATH"));
  }
  // A missing log gives an empty list, the same as a log without a matching query.
  std::vector<std::string> loggedQueries(std::string_view starting_with) {
    std::vector<std::string> out;
    auto log = base::ReadFile(log_);
    if (!log) return out;
    for (std::string_view line : base::Split(*log, "\n")) {
      if (line.starts_with(starting_with)) out.emplace_back(line);
    }
    return out;
  }

  // Must stay the first member: db_ and log_ are initialized from it, and members are initialized
  // in declaration order.
  TempDir dir_;
  std::string db_ = dir_.at("thread_history_2.sqlite");
  std::string log_ = dir_.at("queries.log");
  std::string real_sqlite_;
  std::optional<ScopedEnv> path_;
};

TEST_F(CodexHistoryTest, ThreadIdsGoToTheDatabaseAHundredAtATime) {
  std::string rows;
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    std::string id = fmt::format("thread-{:03}", i);
    // All 250 threads get a row, also those whose id is blanked below, so the absence of
    // thread-150 shows that its id was not asked for.
    rows += turnRow(id, "turn-1", 1, "'completed'", "100", "200", "5");
    // The second hundred is blank: that batch must not reach the database.
    ids.push_back(i >= 100 && i < 200 ? "   " : id);
  }
  makeDB(rows);
  wrapSQLite(false);
  CodexHistory history = LoadCodexHistoryTurns(db_, ids, 0);
  EXPECT_EQ(history.size(), 150u);
  EXPECT_TRUE(history.contains("thread-249"));
  EXPECT_FALSE(history.contains("thread-150"));
  std::vector<std::string> turn_queries = loggedQueries("SELECT thread_id, turn_id");
  // The first and third batches make one turn query each; 100 plus 50 threads account for the 150
  // above.
  ASSERT_EQ(turn_queries.size(), 2u);
  size_t literals = 0;
  // Each hit is one id literal in the IN list. The increment moves past the hit, as find would
  // otherwise return the same position forever.
  for (size_t at = 0; (at = turn_queries[0].find("'thread-", at)) != std::string::npos; ++at) ++literals;
  EXPECT_EQ(literals, 100u);
  EXPECT_EQ(loggedQueries("SELECT ti.thread_id").size(), 2u);

  // The script appends to its log, so the earlier queries must go before counting again. This time
  // no batch is blank, and 250 ids make three.
  ASSERT_TRUE(base::Remove(log_));
  std::vector<std::string> all;
  for (int i = 0; i < 250; ++i) all.push_back(fmt::format("thread-{:03}", i));
  EXPECT_EQ(LoadCodexHistoryTurns(db_, all, 0).size(), 250u);
  EXPECT_EQ(loggedQueries("SELECT thread_id, turn_id").size(), 3u);
}

TEST_F(CodexHistoryTest, IdsAreAlwaysStringLiterals) {
  makeDB(turnRow("it's", "t1", 1, "'completed'", "100", "200", "0") +
         turnRow("other", "t1", 1, "'completed'", "100", "200", "0") +
         itemRow("it's", "t1", "userMessage", R"({"content":[{"type":"text","text":"quoted"}]})", 1));
  // Pasted in without quoting, the second id would make the condition true for every row and bring
  // in "other". The explicit length 6 is needed because a string built from the bare literal would
  // end at the NUL.
  CodexHistory history =
      LoadCodexHistoryTurns(db_, {"it's", "x') OR 1=1 OR ('", std::string("nul\0id", 6), " "}, 0);
  ASSERT_EQ(history.size(), 1u);
  ASSERT_EQ(history.at("it's").size(), 1u);
  EXPECT_EQ(history.at("it's")[0].Prompt, "quoted");
  EXPECT_EQ(buildSQLInClause({" a ", "it's", "", std::string("n\0ul", 4)}), "'a','it''s'");
  EXPECT_EQ(buildSQLInClause({" ", ""}), "");
}

TEST_F(CodexHistoryTest, TurnsAtOrAfterTheBoundWithTheirTimesStatusAndDuration) {
  // The rows are inserted out of ordinal order to show that the query sorts them. Against the
  // bound 500 the compared times are 1000, 0, 0, 1500 and 20, so only started-only and interrupted
  // remain, with ordinal 2 before 3.
  makeDB(turnRow("t", "started-only", 3, "NULL", "1000", "NULL", "-5") +
         turnRow("t", "completed-zero", 4, "''", "1000", "0", "7") +
         turnRow("t", "no-times", 5, "''", "NULL", "NULL", "7") +
         turnRow("t", "interrupted", 2, "' interrupted '", "900", "1500", "NULL") +
         turnRow("t", "too-old", 1, "''", "10", "20", "1"));
  CodexHistory history = LoadCodexHistoryTurns(db_, {"t"}, 500);
  ASSERT_EQ(history.size(), 1u);
  const std::vector<CodexSQLiteTurn>& turns = history.at("t");
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].TurnID, "interrupted");
  EXPECT_EQ(turns[0].Status, "interrupted");
  EXPECT_EQ(turns[0].Timestamp, base::FromUnix(1500));
  // The stored duration is NULL; the -5 of the other turn also ends up as 0.
  EXPECT_EQ(turns[0].DurationMs, 0);
  EXPECT_EQ(turns[1].TurnID, "started-only");
  EXPECT_EQ(turns[1].Ordinal, 3);
  EXPECT_EQ(turns[1].Status, "completed");
  EXPECT_EQ(turns[1].Timestamp, base::FromUnix(1000));
  EXPECT_EQ(turns[1].DurationMs, 0);

  // With a bound of 0 a turn without times is included and has no time.
  CodexHistory unbounded = LoadCodexHistoryTurns(db_, {"t"}, 0);
  // Rows without a usable time compare as 0, and 0 >= 0 holds, so all five turns pass.
  ASSERT_EQ(unbounded.at("t").size(), 5u);
  EXPECT_EQ(unbounded.at("t")[4].TurnID, "no-times");
  EXPECT_EQ(unbounded.at("t")[4].Timestamp, base::Time{});
}

// One turn with every kind of item, for the JSON-shaped query and for the fallback.
std::string itemsFixture() {
  // Longer than the 8192 characters that the shaped query lets through, so the "lookup" call below
  // takes the path-only branch while the other calls keep their arguments.
  const std::string big_argument(9000, 'a');
  // The order of the ordinals carries the cases: injected text before the real prompt, a second
  // user message that must not replace it, and commentary both before and after the final answer.
  // The broken documents sit on types that ignore them as well as on types that need them.
  return turnRow("t", "turn", 1, "'completed'", "100", "200", "0") +
         turnRow("t", "commentary-only", 2, "'completed'", "100", "200", "0") +
         itemRow("t", "turn", "userMessage", R"({"content":[{"type":"text","text":"<ENVIRONMENT_CONTEXT>cwd</ENVIRONMENT_CONTEXT>"}]})", 1) +
         itemRow("t", "turn", "userMessage", R"({"text":"Make the build faster"})", 2) +
         itemRow("t", "turn", "userMessage", R"({"text":"a later message"})", 3) +
         itemRow("t", "turn", "agentMessage", R"({"text":"Looking at it","phase":"Commentary"})", 4) +
         itemRow("t", "turn", "agentMessage", R"({"text":"It is faster now","phase":"final_answer"})", 5) +
         itemRow("t", "turn", "agentMessage", R"({"text":"thinking again","phase":"commentary"})", 6) +
         itemRow("t", "turn", "commandExecution", "", 7) + itemRow("t", "turn", "webSearch", "{broken", 8) +
         itemRow("t", "turn", "mcpToolCall", R"({"server":"fs","tool":"read","arguments":{"path":"/src/a.c"}})", 9) +
         itemRow("t", "turn", "mcpToolCall",
                 R"({"name":"lookup","arguments":{"file_path":"/src/big.c","blob":")" + big_argument + R"("}})", 10) +
         itemRow("t", "turn", "mcpToolCall", R"({"server":"git","arguments":"{\"file\":\"/src/text.c\"}"})", 11) +
         itemRow("t", "turn", "mcpToolCall", "not json", 12) +
         itemRow("t", "turn", "fileChange", R"({"changes":[{"path":"/src/b.c"},"stray",{"file_path":"/src/c.c"}]})", 13) +
         itemRow("t", "turn", "fileChange", R"({"changes":[{"path":"/src/b.c","kind":"update"}]})", 14) +
         itemRow("t", "turn", "fileChange", "{broken", 15) +
         itemRow("t", "turn", "collabAgentToolCall", "{}", 16) + itemRow("t", "turn", "reasoning", "{}", 17) +
         itemRow("t", "commentary-only", "agentMessage", R"({"content":[{"text":"only commentary"}],"phase":"commentary"})", 1);
}

void expectCondensed(const CodexHistory& history, const std::string& what) {
  ASSERT_EQ(history.size(), 1u) << what;
  const std::vector<CodexSQLiteTurn>& turns = history.at("t");
  ASSERT_EQ(turns.size(), 2u) << what;
  EXPECT_EQ(turns[0].Prompt, "Make the build faster") << what;
  EXPECT_EQ(turns[0].Response, "It is faster now") << what;
  // Tools appear in order of first use and once each, though fileChange occurs three times. The
  // "not json" call leaves no entry, and "reasoning" is filtered out by the query's type list.
  EXPECT_THAT(turns[0].ToolsUsed,
              ElementsAre("shell", "web_search", "fs:read", "lookup", "git", "fileChange", "collabAgentToolCall"))
      << what;
  // "/src/text.c" comes from arguments stored as a string of JSON, "/src/big.c" from the reduced
  // ones. "/src/b.c" is named by two changes but listed once.
  EXPECT_THAT(turns[0].FilesTouched, ElementsAre("/src/a.c", "/src/big.c", "/src/text.c", "/src/b.c", "/src/c.c"))
      << what;
  EXPECT_EQ(turns[1].Response, "only commentary") << what;
  EXPECT_THAT(turns[1].ToolsUsed, IsEmpty()) << what;
}

TEST_F(CodexHistoryTest, ItemsCondenseIntoPromptAnswerToolsAndFiles) {
  makeDB(itemsFixture());
  expectCondensed(LoadCodexHistoryTurns(db_, {"t"}, 0), "json functions");
}

TEST_F(CodexHistoryTest, ASQLiteWithoutJSONFunctionsFallsBackToTheStoredDocuments) {
  makeDB(itemsFixture());
  wrapSQLite(true);
  expectCondensed(LoadCodexHistoryTurns(db_, {"t"}, 0), "fallback");
  EXPECT_EQ(loggedQueries("SELECT ti.thread_id").size(), 2u);  // the shaped query, then the plain one
}

TEST_F(CodexHistoryTest, LargeToolArgumentsAreReducedToTheirPathsInsideTheDatabase) {
  makeDB(itemsFixture());
  wrapSQLite(false);
  ASSERT_EQ(LoadCodexHistoryTurns(db_, {"t"}, 0).size(), 1u);
  // What crossed the process boundary: ask the same shaped query directly.
  std::vector<std::string> item_queries = loggedQueries("SELECT ti.thread_id");
  ASSERT_EQ(item_queries.size(), 1u);
  base::ProcessOptions direct;
  // The real program is started by its own path, so this run bypasses the script and adds nothing
  // to the log.
  direct.argv = {real_sqlite_, "-readonly", "-json", db_, item_queries[0]};
  auto out = base::RunProcess(direct);
  ASSERT_TRUE(out && out->exit_code == 0);
  // Looks at the raw output, since the condensed turns would be the same whether or not the long
  // argument had been transferred.
  EXPECT_EQ(out->out.find(std::string(9000, 'a')), std::string::npos);
  EXPECT_NE(out->out.find("/src/big.c"), std::string::npos);
}

TEST_F(CodexHistoryTest, NothingReadableGivesAnEmptyMap) {
  EXPECT_THAT(LoadCodexHistoryTurns(db_, {"t"}, 0), IsEmpty());  // no file
  EXPECT_THAT(LoadCodexHistoryTurns("  ", {"t"}, 0), IsEmpty());
  makeDB(turnRow("t", "turn", 1, "'completed'", "100", "200", "0"));
  EXPECT_THAT(LoadCodexHistoryTurns(db_, {}, 0), IsEmpty());
  {
    // The file exists and is valid here, but the lock makes the queries fail; the caller gets an
    // empty map and no error.
    testing::HeldSQLiteLock lock(db_);
    ASSERT_TRUE(lock.held());
    EXPECT_THAT(LoadCodexHistoryTurns(db_, {"t"}, 0), IsEmpty());
  }
  {
    // With PATH pointing at a directory without programs, the lookup of sqlite3 fails before any
    // query is tried.
    ScopedEnv path("PATH", dir_.at("no-bin"));
    EXPECT_THAT(LoadCodexHistoryTurns(db_, {"t"}, 0), IsEmpty());
  }
  // Existence is all that is checked before sqlite3 runs, so this case fails in the query itself.
  // It comes last because it overwrites the database.
  testing::WriteFile(db_, "not a database");
  EXPECT_THAT(LoadCodexHistoryTurns(db_, {"t"}, 0), IsEmpty());
}

// The two tool types are recorded without reading their documents. The user messages add nothing
// because one document is empty and the other is valid JSON but not an object, and an empty type
// leaves no blank tool name.
TEST(ConsumeCodexSQLiteItem, ItemsWithoutADocumentStillCountAsTools) {
  codexTurnAgg agg;
  consumeCodexSQLiteItem(agg, "imageView", "");
  consumeCodexSQLiteItem(agg, "dynamicToolCall", "   ");
  consumeCodexSQLiteItem(agg, "userMessage", "");
  consumeCodexSQLiteItem(agg, "userMessage", "[1]");
  consumeCodexSQLiteItem(agg, "", "{}");
  EXPECT_THAT(agg.turn.ToolsUsed, ElementsAre("imageView", "dynamicToolCall"));
  EXPECT_EQ(agg.turn.Prompt, "");
}

}  // namespace
}  // namespace tavoro::parser
