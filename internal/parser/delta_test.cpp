#include "internal/parser/delta.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using testing::AppendFile;
using testing::TempDir;

struct Delta {
  std::vector<std::string> lines;
  int64_t offset = -1;
  bool ok = false;
};

Delta read(const std::string& path, int64_t offset) {
  Delta d;
  auto r = readTranscriptDelta(path, offset, [&](std::string_view line) { d.lines.emplace_back(line); });
  d.ok = r.has_value();
  d.offset = r ? *r : offset;
  return d;
}

class DeltaTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string file_ = dir_.at("t.jsonl");
};

TEST_F(DeltaTest, HalfWrittenLineWaitsUntilFinished) {
  AppendFile(file_, "{\"a\":1}\n{\"b\":");
  Delta first = read(file_, 0);
  EXPECT_THAT(first.lines, ElementsAre("{\"a\":1}"));
  EXPECT_EQ(first.offset, 8);

  AppendFile(file_, "2}\n");
  Delta second = read(file_, first.offset);
  EXPECT_THAT(second.lines, ElementsAre("{\"b\":2}"));
  EXPECT_EQ(second.offset, 16);

  Delta nothing = read(file_, second.offset);
  EXPECT_TRUE(nothing.ok);
  EXPECT_TRUE(nothing.lines.empty());
  EXPECT_EQ(nothing.offset, 16);
}

TEST_F(DeltaTest, CompleteJSONWithoutLineFeedIsConsumed) {
  const std::string content = "{\"a\":1}\n  {\"done\":true}  ";
  AppendFile(file_, content);
  Delta d = read(file_, 0);
  EXPECT_THAT(d.lines, ElementsAre("{\"a\":1}", "{\"done\":true}"));
  EXPECT_EQ(d.offset, static_cast<int64_t>(content.size()));
}

TEST_F(DeltaTest, CarriageReturnsBlankLinesAndMarks) {
  const std::string content = "\xEF\xBB\xBF{\"a\":1}\r\n\r\n   \n{\"b\":2}\r\n\xEF\xBB\xBF\n";
  AppendFile(file_, content);
  Delta d = read(file_, 0);
  EXPECT_THAT(d.lines, ElementsAre("{\"a\":1}", "{\"b\":2}"));
  EXPECT_EQ(d.offset, static_cast<int64_t>(content.size()));
}

TEST_F(DeltaTest, OffsetOutsideTheFileRereadsFromTheStart) {
  AppendFile(file_, "{\"a\":1}\n{\"b\":2}\n{\"c\":");
  for (int64_t offset : {int64_t{500}, int64_t{-4}}) {
    Delta d = read(file_, offset);
    EXPECT_THAT(d.lines, ElementsAre("{\"a\":1}", "{\"b\":2}")) << offset;
    EXPECT_EQ(d.offset, 16) << offset;
  }
  ASSERT_EQ(truncate(file_.c_str(), 0), 0);
  EXPECT_EQ(read(file_, 16).offset, 0);
}

TEST_F(DeltaTest, LinesLongerThanTheReadBuffer) {
  std::string big(300 * 1024, 'x');
  std::string line1 = "{\"big\":\"" + big + "\"}";
  AppendFile(file_, line1 + "\n{\"after\":1}\n{\"cut\":\"" + big);
  Delta d = read(file_, 0);
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0], line1);
  EXPECT_EQ(d.lines[1], "{\"after\":1}");
  EXPECT_EQ(d.offset, static_cast<int64_t>(line1.size() + 1 + 12));
}

TEST_F(DeltaTest, MissingOrBlankPathIsNotAnError) {
  Delta missing = read(dir_.at("nope.jsonl"), 42);
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.offset, 42);
  Delta blank = read("   ", 7);
  EXPECT_TRUE(blank.ok);
  EXPECT_EQ(blank.offset, 7);
}

TEST_F(DeltaTest, OnlyRegularFilesAreRead) {
  std::string fifo = dir_.at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir_.path(), std::string("/dev/zero")}) {
    Delta d = read(path, 3);
    EXPECT_FALSE(d.ok) << path;
    EXPECT_TRUE(d.lines.empty()) << path;
  }
}

}  // namespace
}  // namespace tavoro::parser
