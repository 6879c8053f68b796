#include "internal/parser/sqlite.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/context.h"
#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScopedEnv;
using testing::TempDir;

// A sqlite3 stand-in on PATH that records each argument on a line of its own, in brackets.
class FakeSQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.at("bin");
    argv_file_ = dir_.at("argv");
    path_env_.emplace("PATH", bin_ + ":" + base::Getenv("PATH"));
  }

  std::string installFake(const std::string& body) {
    testing::WriteFile(bin_ + "/sqlite3",
                       "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + argv_file_ + "'\n" + body,
                       0700);
    auto found = base::LookPath("sqlite3");
    EXPECT_TRUE(found);
    return found ? *found : "";
  }

  std::vector<std::string> recordedArgs() {
    auto content = base::ReadFile(argv_file_);
    if (!content) return {};
    std::vector<std::string> args;
    for (std::string_view line : base::Split(*content, "\n")) {
      if (line.size() >= 2) args.emplace_back(line.substr(1, line.size() - 2));
    }
    return args;
  }

  TempDir dir_;
  std::string bin_, argv_file_;
  std::optional<ScopedEnv> path_env_;
};

TEST_F(FakeSQLiteTest, PassesExactlyTheArgumentsOfEachMode) {
  std::string fake = installFake("echo '[]'\n");
  ASSERT_EQ(fake, bin_ + "/sqlite3");
  const std::string query = "SELECT id, title FROM t WHERE id = 'a b'";

  auto json = runSQLiteQueryWithTimeout(fake, "/data/state.vscdb", query, true, std::chrono::milliseconds(0));
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_EQ(*json, "[]\n");
  EXPECT_THAT(recordedArgs(), ElementsAre("-init", "/dev/null", "-readonly", "-json", "/data/state.vscdb", query));

  auto list = runSQLiteQueryWithTimeout(fake, "-odd.db", query, false, kSQLiteMetadataTimeout);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_THAT(recordedArgs(), ElementsAre("-init", "/dev/null", "-readonly", "-list", "-noheader", "-separator",
                                          "\t", "./-odd.db", query));
}

TEST_F(FakeSQLiteTest, RefusesArgumentsSQLiteWouldNotTakeAsData) {
  std::string fake = installFake("");
  for (auto [db, query] : std::vector<std::pair<std::string, std::string>>{
           {"x.db", std::string("SELECT 1\0", 9)},
           {"x.db", "-cmd .shell id"},
           {"x.db", ".shell id"},
           {"", "SELECT 1"},
           {std::string("x\0.db", 5), "SELECT 1"},
       }) {
    auto out = runSQLiteQueryWithTimeout(fake, db, query, true, kSQLiteMetadataTimeout);
    EXPECT_FALSE(out) << base::Quote(query);
  }
  EXPECT_FALSE(base::Exists(argv_file_));  // never started
}

TEST_F(FakeSQLiteTest, FailureCarriesStandardError) {
  std::string fake = installFake("echo 'Error: no such table: t' >&2\nexit 1\n");
  auto out = runSQLiteQueryWithTimeout(fake, "x.db", "SELECT 1", true, kSQLiteMetadataTimeout);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().message(), HasSubstr("exit status 1"));
  EXPECT_THAT(out.error().message(), HasSubstr("no such table: t"));
  EXPECT_FALSE(base::Is(out.error(), base::ErrDeadlineExceeded()));
}

TEST_F(FakeSQLiteTest, ASlowQueryIsKilledAtTheDeadline) {
  std::string fake = installFake("exec sleep 30\n");
  auto out = runSQLiteQueryWithTimeout(fake, "x.db", "SELECT 1", true, std::chrono::milliseconds(200));
  ASSERT_FALSE(out);
  EXPECT_TRUE(base::Is(out.error(), base::ErrDeadlineExceeded())) << out.error().message();
}

TEST_F(FakeSQLiteTest, MissingProgramIsAnError) {
  auto out = runSQLiteQueryWithTimeout(bin_ + "/absent-sqlite3", "x.db", "SELECT 1", true, kSQLiteMetadataTimeout);
  EXPECT_FALSE(out);
}

class RealSQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = base::LookPath("sqlite3");
    ASSERT_TRUE(found) << "sqlite3 is missing; the set-up script installs it";
    sqlite_ = *found;
    db_ = dir_.at("agent.db");
    base::ProcessOptions create;
    create.argv = {sqlite_, db_,
                   "CREATE TABLE convo(id TEXT, title TEXT, depth INT);"
                   "INSERT INTO convo VALUES('c1', 'first' || char(9) || 'tab', 2);"
                   "INSERT INTO convo VALUES('it''s', 'quoted', NULL);"};
    auto made = base::RunProcess(create);
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message());
  }

  TempDir dir_;
  std::string sqlite_, db_;
};

TEST_F(RealSQLiteTest, ReadsRowsInBothModes) {
  auto json = runSQLiteQueryWithTimeout(sqlite_, db_, "SELECT id, depth FROM convo ORDER BY id", true,
                                        kSQLiteMetadataTimeout);
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_THAT(*json, HasSubstr(R"("id":"c1","depth":2)"));
  EXPECT_THAT(*json, HasSubstr(R"("id":"it's","depth":null)"));

  auto list = runSQLiteQueryWithTimeout(
      sqlite_, db_,
      "SELECT replace(replace(replace(ifnull(title,''), char(9), ' '), char(10), ' '), char(13), ' '), "
      "ifnull(depth,0) FROM convo ORDER BY id",
      false, kSQLiteMetadataTimeout);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list, "first tab\t2\nquoted\t0\n");
}

TEST_F(RealSQLiteTest, QuotedValuesSelectExactlyTheirRow) {
  auto quoted = sqlQuote("it's");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted, "'it''s'");
  auto out = runSQLiteQueryWithTimeout(sqlite_, db_, "SELECT title FROM convo WHERE id = " + *quoted, false,
                                       kSQLiteMetadataTimeout);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "quoted\n");

  auto injection = sqlQuote("x' OR '1'='1");
  ASSERT_TRUE(injection);
  out = runSQLiteQueryWithTimeout(sqlite_, db_, "SELECT title FROM convo WHERE id = " + *injection, false,
                                  kSQLiteMetadataTimeout);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "");

  EXPECT_FALSE(sqlQuote(std::string("a\0b", 3)));
}

TEST_F(RealSQLiteTest, DatabaseIsOpenedReadOnly) {
  auto out = runSQLiteQueryWithTimeout(sqlite_, db_, "DELETE FROM convo", false, kSQLiteMetadataTimeout);
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().message(), HasSubstr("readonly"));
  auto count = runSQLiteQueryWithTimeout(sqlite_, db_, "SELECT count(*) FROM convo", false, kSQLiteMetadataTimeout);
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, "2\n");
}

}  // namespace
}  // namespace tavoro::parser
