/*
 * Feeds chunks of stream text to the parser and compares the events that come out. The table
 * covers line endings, field syntax and cuts at awkward places, and a separate test covers Reset
 * in the middle of an event.
 */
#include "appshell/event_stream_parser.h"

#include <gtest/gtest.h>

namespace tavoro::appshell {
namespace {

// Chunks are fed one by one in order; want lists the events of all of them together.
struct Case {
  std::string name;
  std::vector<std::string> chunks;
  std::vector<StreamEvent> want;
};

TEST(EventStreamParser, Table) {
  const std::vector<Case> cases = {
      {"one event",
       {"event: consent_requested\ndata: {\"session_key\":\"k\"}\n\n"},
       {{"consent_requested", R"({"session_key":"k"})"}}},
      {"data lines joined, one space removed",
       {"event: x\ndata: a\ndata:b\ndata:  c\n\n"},
       {{"x", "a\nb\n c"}}},
      {"CRLF lines", {"event: x\r\ndata: a\r\n\r\n"}, {{"x", "a"}}},
      {"CR alone ends no line", {"data: a\rdata: b\n\n"}, {{"message", "a\rdata: b"}}},
      {"no name or an empty one", {"data: a\n\nevent:\ndata: b\n\n"}, {{"message", "a"}, {"message", "b"}}},
      {"name trimmed of spaces and tabs", {"event: \t x \t\ndata: 1\n\n"}, {{"x", "1"}}},
      {"event without data is dropped and the name resets", {"event: x\n\ndata: 1\n\n"}, {{"message", "1"}}},
      {"comments and other fields", {": connected\n\n: ping\nid: 3\nretry: 10\n{\"error\":1}\ndata: 1\n\n"}, {{"message", "1"}}},
      {"split across chunks", {"eve", "nt: x\nda", "ta: 1", "\n", "\n"}, {{"x", "1"}}},
      {"last line without LF never counts", {"data: 1\n\ndata: 2\n"}, {{"message", "1"}}},
      {"invalid UTF-8 line ends the event", {"event: x\ndata: 1\ndata: \xff\xfe\ndata: 2\n\n"}, {{"x", "1"}, {"message", "2"}}},
  };
  for (const Case& c : cases) {
    // A new parser for each case, so leftovers of one cannot leak into the next.
    EventStreamParser parser;
    std::vector<StreamEvent> got;
    for (const std::string& chunk : c.chunks) {
      for (StreamEvent& e : parser.Feed(chunk)) got.push_back(std::move(e));
    }
    // ASSERT rather than EXPECT, because the loop below indexes both vectors by the same count.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name) << c.name;
      EXPECT_EQ(got[i].data, c.want[i].data) << c.name;
    }
  }
}

TEST(EventStreamParser, ResetDropsPartialLinesAndEvents) {
  EventStreamParser parser;
  // Leaves both kinds of state pending: an event named x with one data line, and the unfinished
  // line "data: par".
  EXPECT_TRUE(parser.Feed("event: x\ndata: 1\ndata: par").empty());
  parser.Reset();
  // Without the Reset this would complete "data: partial" and give event x with three data lines.
  // After it, "tial" is an unknown field and is ignored.
  auto events = parser.Feed("tial\ndata: 2\n\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (StreamEvent{"message", "2"}));
}

}  // namespace
}  // namespace tavoro::appshell
