#include "internal/assistant/line_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/runner.h"

namespace tavoro::assistant {
namespace {

using ::testing::ElementsAre;

// A line cut for length is marked "cut:" here.
lineCallbackWriter::Callback collect(std::vector<std::string>& lines) {
  return [&lines](std::string_view line, bool cut) { lines.push_back((cut ? "cut:" : "") + std::string(line)); };
}

TEST(LineCallbackWriterTest, SplitsPiecesIntoLines) {
  std::vector<std::string> lines;
  lineCallbackWriter w(collect(lines), 8);
  w.Write("ab");
  w.Write("c\r\n\nde");
  w.Write("f\ng");
  EXPECT_THAT(lines, ElementsAre("abc", "", "def"));
  w.Write("123456789");  // over the cap: its head handed on, cut
  EXPECT_THAT(lines, ElementsAre("abc", "", "def", "cut:g123456789"));
  w.Write("more of it");  // the rest of the cut line is dropped up to its line feed
  w.Write("end\r\nnext\nx\r");
  w.CloseAndFlush(true);
  w.Write("late\n");
  EXPECT_THAT(lines, ElementsAre("abc", "", "def", "cut:g123456789", "next", "x"));
}

TEST(LineCallbackWriterTest, CloseWithoutFlushDropsTheRest) {
  std::vector<std::string> lines;
  lineCallbackWriter w(collect(lines));
  w.Write("done\npartial");
  w.CloseAndFlush(false);
  EXPECT_THAT(lines, ElementsAre("done"));
}

TEST(LineCallbackWriterTest, BytesReadIntoItsRoomSplitAsPiecesFromElsewhere) {
  // Lines longer than one read, short ones, CRLF, an over-cap run and an unterminated tail.
  std::string stream = std::string(150000, 'a') + "\r\nshort\n\n" + std::string(70000, 'b') + "\nc\r\n";
  stream += std::string(300000, 'd') + "\n" + std::string(5, 'e') + "\ntail";
  for (size_t piece : {size_t{1000}, size_t{4096}, size_t{50000}, lineCallbackWriter::kRoom}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> outside, inside;
    lineCallbackWriter a(collect(outside), 200000);
    lineCallbackWriter b(collect(inside), 200000);
    size_t count = 0;
    for (size_t at = 0; at < stream.size(); at += piece, ++count) {
      const std::string_view bytes = std::string_view(stream).substr(at, piece);
      a.Write(bytes);
      if (count % 3 == 2) {
        b.Write(bytes);  // now and then a piece from elsewhere in between
        continue;
      }
      std::span<char> room = b.Room();
      ASSERT_GE(room.size(), bytes.size());
      std::copy(bytes.begin(), bytes.end(), room.begin());
      b.Write(std::string_view(room.data(), bytes.size()));
    }
    a.CloseAndFlush(true);
    b.CloseAndFlush(true);
    EXPECT_EQ(inside, outside);
    ASSERT_EQ(outside.size(), 8u);  // the run of d is over the cap: its head only, cut
    EXPECT_EQ(outside[0].size(), 150000u);
    EXPECT_TRUE(outside[5].starts_with("cut:ddd"));
    EXPECT_EQ(outside[6], "eeeee");
    EXPECT_EQ(outside[7], "tail");
  }
}

TEST(BoundedBufferTest, KeepsTheLast8192Bytes) {
  boundedBuffer b;
  b.Write(std::string(8000, 'a'));
  b.Write(std::string(500, 'b'));
  EXPECT_EQ(b.String(), std::string(7692, 'a') + std::string(500, 'b'));
  b.Write(std::string(9000, 'c') + "end");
  EXPECT_EQ(b.String().size(), 8192u);
  EXPECT_TRUE(b.String().ends_with("cend"));
}

TEST(MergeToolEventTest, FoldsStatesIntoTheNewestRunningEntry) {
  std::vector<ToolEvent> tools;
  mergeToolEvent(tools, {"Bash", "", "running", ""});
  mergeToolEvent(tools, {"Bash", "", "running", ""});
  mergeToolEvent(tools, {"Bash", "", "done", "ok"});
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].Status, "running");
  EXPECT_EQ(tools[1].Status, "done");
  EXPECT_EQ(tools[1].Summary, "ok");
  mergeToolEvent(tools, {"Read", "", "running", "file"});
  // Without a name the newest running tool closes, whatever its name, keeping its summary.
  mergeToolEvent(tools, {"", "", "error", "ignored"});
  EXPECT_EQ(tools[2].Status, "error");
  EXPECT_EQ(tools[2].Summary, "file");
  mergeToolEvent(tools, {"", "", "done", ""});
  EXPECT_EQ(tools[0].Status, "done");
  mergeToolEvent(tools, {"", "", "done", ""});  // nothing running: dropped
  EXPECT_EQ(tools.size(), 3u);
  // Another server is another tool.
  mergeToolEvent(tools, {"q", "a", "running", ""});
  mergeToolEvent(tools, {"q", "b", "done", ""});
  EXPECT_EQ(tools.size(), 5u);
}

TEST(EnvironMapTest, SkipsBrokenEntriesAndKeepsTheLast) {
  auto env = environMap({"A=1", "NOEQ", "=x", "B=", "A=2=3"});
  EXPECT_EQ(env.size(), 2u);
  EXPECT_EQ(env["A"], "2=3");
  EXPECT_EQ(env["B"], "");
}

TEST(SessionIDTest, OnlySafeIDsAreResumed) {
  for (std::string_view ok : {"abc", "0f3e-11:22.x_y"}) EXPECT_TRUE(IsSafeSessionID(ok)) << ok;
  for (std::string_view bad : {"", "-x", "--resume", "a b", "a;b", ".a"}) EXPECT_FALSE(IsSafeSessionID(bad)) << bad;
}

}  // namespace
}  // namespace tavoro::assistant
