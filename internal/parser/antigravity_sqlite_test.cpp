/*
 * Checks the two-pass table reader against real databases and against a fake sqlite3 script. The
 * real ones show which answer was used through the values that come back. The fake logs its runs,
 * so a test can count the queries, and prints lines that a real table would hardly produce.
 */
#include "internal/parser/antigravity_sqlite.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/process.h"
#include "internal/parser/antigravity_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// Owns its strings, because the views a TableRow hands out end with the read.
struct Row {
  std::string id, title;
  int64_t depth;
  bool flag;
  bool operator==(const Row&) const = default;
};

// The column order here fixes the indexes 0 to 3 used in readItems, and both queries must select
// in that order.
const SQLiteTable& itemsTable() {
  static const SQLiteTable table{
      .json_query = "SELECT id, title, depth, flag FROM items",
      .tab_query = "SELECT " + tabSafeColumn("id") + ", " + tabSafeColumn("title") +
                   ", ifnull(depth,0), ifnull(flag,0) FROM items",
      .columns = {{"id"}, {"title"}, {"depth", ColumnKind::kInteger}, {"flag", ColumnKind::kFlag}},
  };
  return table;
}

std::vector<Row> readItems(const std::string& sqlite, const std::string& db, std::string_view where = "") {
  std::vector<Row> rows;
  readSQLiteTable(sqlite, db, itemsTable(), where, [&rows](const TableRow& row) {
    rows.push_back({std::string(row.text(0)), std::string(row.text(1)), row.leadingInteger(2), row.flag(3)});
  });
  return rows;
}

class SQLiteTableTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing sqlite3 gives this one
  // message.
  void SetUp() override { ASSERT_FALSE(sqlite_.empty()) << "sqlite3 is missing; the set-up script installs it"; }
  std::string sqlite_ = base::LookPath("sqlite3").value_or("");
  TempDir dir_;
  // Declared after dir_, which its initialiser needs.
  std::string db_ = dir_.at("items.db");
};

TEST_F(SQLiteTableTest, ReadsWellTypedRowsFromTheJSONAnswer) {
  testing::CreateDatabase(db_,
                          "CREATE TABLE items (id TEXT, title TEXT, depth INTEGER, flag INTEGER);"
                          "INSERT INTO items VALUES ('a', 'first', 2, 1), ('b', NULL, NULL, 0);");
  EXPECT_THAT(readItems(sqlite_, db_), ElementsAre(Row{"a", "first", 2, true}, Row{"b", "", 0, false}));
  // The condition is joined directly to the query text, hence its leading space.
  EXPECT_THAT(readItems(sqlite_, db_, " WHERE id = 'b'"), ElementsAre(Row{"b", "", 0, false}));
}

// One row whose column has the wrong type spoils the JSON answer: every row is then read from the
// TAB answer, where line breaks and TABs inside values are spaces and counts are leading digits.
TEST_F(SQLiteTableTest, FallsBackToTheTabAnswerOnAWrongType) {
  // depth and flag have no declared type, so SQLite keeps '4 levels' as text, and that value
  // spoils the JSON answer. The ID 7 is stored as text in its TEXT column, and a flag accepts any
  // JSON value. In the TAB answer "4 levels" reads as 4, and "yes" is not "1", so it is false.
  testing::CreateDatabase(db_,
                          "CREATE TABLE items (id TEXT, title TEXT, depth, flag);"
                          "INSERT INTO items VALUES ('a', 'two' || char(10) || 'lines' || char(9) || 'tab', 3, 1);"
                          "INSERT INTO items VALUES (7, 'numeric id', '4 levels', 'yes');");
  EXPECT_THAT(readItems(sqlite_, db_),
              ElementsAre(Row{"a", "two lines tab", 3, true}, Row{"7", "numeric id", 4, false}));
}

TEST_F(SQLiteTableTest, EmptyTableIsAskedOnce) {
  TempDir bin;
  const std::string log = bin.at("runs");
  // Success with no output is how sqlite3 answers a JSON query without rows, so a second run would
  // be wasted.
  testing::WriteFakeSQLite(bin.path(), log, "exit 0");
  readItems(bin.at("sqlite3"), db_);
  EXPECT_EQ(testing::CountLines(log), 1);
}

TEST_F(SQLiteTableTest, TabAnswerSkipsShortLinesAndStopsAtAnOverlongOne) {
  TempDir bin;
  const std::string log = bin.at("runs");
  // JSON mode fails; list mode prints a good row, a short row, a row whose last field keeps a TAB,
  // an overlong line and a row after it.
  testing::WriteFakeSQLite(bin.path(), log,
                           "case \"$*\" in *-json*) exit 1;; esac\n"
                           "printf 'a\\tA\\t1\\t1\\r\\n'\n"
                           "printf 'short\\tline\\n'\n"
                           "printf 'b\\tB\\t2\\t0\\tmore\\n'\n"
                           "head -c 70000 /dev/zero | tr '\\0' x; printf '\\tT\\t1\\t1\\n'\n"
                           "printf 'c\\tC\\t3\\t1\\n'");
  // The last field of "b" is "0\tmore", which is not exactly "1", so its flag is false. The line
  // of 70000 x's exceeds the limit of 65536, so "c" is never reached.
  EXPECT_THAT(readItems(bin.at("sqlite3"), db_), ElementsAre(Row{"a", "A", 1, true}, Row{"b", "B", 2, false}));
  // One run in JSON mode and one in list mode.
  EXPECT_EQ(testing::CountLines(log), 2);
}

TEST_F(SQLiteTableTest, UnreadableDatabaseGivesNoRows) {
  testing::WriteFile(db_, "this is not a database");
  EXPECT_TRUE(readItems(sqlite_, db_).empty());
  // A missing file, like a damaged one, ends in an empty result after both passes.
  EXPECT_TRUE(readItems(sqlite_, dir_.at("missing.db")).empty());
}

}  // namespace
}  // namespace tavoro::parser
