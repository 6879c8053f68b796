/*
 * Runs the line reader and the quoted-name search against real temporary files and in-memory
 * lines. Most cases go through streamText, which writes the content to a file and passes it to
 * streamFile, where each decoded record is turned back into compact JSON for comparison with the
 * lines put in. The remaining reader cases call streamJSONLLines directly or give streamFile a
 * path that cannot be read as a transcript. The search cases compare hasQuoted with fixed answers
 * first, then with a plain find at every insertion place.
 */
#include "internal/sync/jsonl_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::TempDir;

// Owns its strings, so it stays valid after the file and the reader's buffer are gone.
struct Streamed {
  base::Status status;
  std::vector<std::string> records;  // compact JSON of each handled record
};

// With the default empty filter every non-blank line is decoded. Each record is written out inside
// the handler, because the handler only gets a reference to it.
Streamed streamFile(const std::string& path, const LineFilter& filter = {}) {
  Streamed out;
  out.status = streamJSONLLines(path, filter, [&out](const base::json::Object& record) {
    out.records.push_back(base::json::Write(base::json::Value(record)));
  });
  return out;
}

// The folder needs to live only until streamFile returns, since the result refers to nothing in
// it.
Streamed streamText(std::string_view content, const LineFilter& filter = {}) {
  TempDir dir;
  const std::string path = dir.at("t.jsonl");
  testing::WriteFile(path, content);
  return streamFile(path, filter);
}

TEST(StreamJSONLLines, SkipsWhatIsNotAnObjectAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  // The three bytes of the UTF-8 byte-order mark. The second case puts them before both lines, so
  // stripping them only at the start of the file would lose the second record.
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<Case> cases = {
      {"plain", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"a byte-order mark on every line", bom + "{\"a\":1}\n" + bom + "{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"blank lines and lines of spaces", "\n{\"a\":1}\n   \n\t\n\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"array, null, number and string lines", "[1,2]\nnull\n42\n\"x\"\n{\"a\":1}\n", {"{\"a\":1}"}},
      {"a line that is not JSON", "{\"a\":1}\n{not json}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"a last line cut in the middle", "{\"a\":1}\n{\"b\":\"unfinish", {"{\"a\":1}"}},
      {"a complete last line without line feed", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "{\"b\":2}"}},
      {"CRLF line ends and surrounding blanks", "  {\"a\":1}  \r\n{\"b\":2}\r\n", {"{\"a\":1}", "{\"b\":2}"}},
      {"only noise", "\n\nnull\n[]\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    // The status has to be good even where nothing is handled: a skipped line is not an error, and
    // neither is an empty file.
    Streamed got = streamText(c.content);
    EXPECT_TRUE(got.status) << c.name;
    EXPECT_EQ(got.records, c.want) << c.name;
  }
}

// Covers the carry path of streamJSONLLines, where a line is put together from the ends and starts
// of several reads.
TEST(StreamJSONLLines, LinesLongerThanTheBufferArriveWhole) {
  // Lines that straddle the read buffer, one of them several buffers long.
  const std::string long_text(3 * kStreamBufferBytes + 17, 'x');
  std::string content;
  std::vector<std::string> want;
  // The padding grows by 97 bytes a line, from 4000 to 7783, so buffer ends fall at varying
  // offsets within a line. The forty lines come to about 236,000 bytes, more than three buffers of
  // 65,536.
  for (int i = 0; i < 40; ++i) {
    std::string record = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(4000 + i * 97, 'p') + "\"}";
    content += record + "\n";
    want.push_back(record);
  }
  // Longer than three buffers, so when reads fill the buffer at least two in a row hold no line
  // feed and are only appended to the carry. The short record after it shows that the carry was
  // cleared, and it has no line feed, so the end of the file must hand it over.
  std::string big = "{\"big\":\"" + long_text + "\"}";
  content += big + "\n{\"after\":true}";
  want.push_back(big);
  want.push_back("{\"after\":true}");
  Streamed got = streamText(content);
  ASSERT_TRUE(got.status);
  EXPECT_EQ(got.records, want);
}

TEST(StreamJSONLLines, FiftyMegabyteLine) {
  const std::string text(50 * 1024 * 1024, 'a');
  const std::string content = "{\"first\":1}\n{\"text\":\"" + text + "\"}\n{\"last\":1}\n";
  size_t filtered_bytes = 0;
  int decoded = 0;
  TempDir dir;
  testing::WriteFile(dir.at("t.jsonl"), content);
  // Calls the reader directly, so the huge record is checked in place and not written back to JSON
  // as streamFile would do.
  auto status = streamJSONLLines(
      dir.at("t.jsonl"),
      [&filtered_bytes](std::string_view line) {
        // Keeps the longest line seen. The filter is given the whole line, so this measures the
        // carry after it was put together.
        filtered_bytes = std::max(filtered_bytes, line.size());
        return true;
      },
      [&decoded, &text](const base::json::Object& record) {
        ++decoded;
        // Only the middle record has this key; the first and last pass through and are just
        // counted.
        if (const base::json::Value* v = record.Find("text")) {
          EXPECT_EQ(v->AsString().size(), text.size());
        }
      });
  ASSERT_TRUE(status);
  EXPECT_EQ(decoded, 3);
  // The 11 bytes are the JSON around the text: nine for the brace, the quoted key, the colon and
  // the opening quote, two for the closing quote and brace.
  EXPECT_EQ(filtered_bytes, text.size() + 11);
}

TEST(StreamJSONLLines, TheFilterSeesTrimmedLinesAndRefusedOnesAreNotDecoded) {
  std::vector<std::string> seen;
  Streamed got =
      streamText("\xEF\xBB\xBF  {\"keep\":1}\n{\"drop\":1}\nnot json keep\n", [&seen](std::string_view line) {
        // Copies the line, because the view points into the reader's buffer or carry, which are
        // reused for later lines.
        seen.emplace_back(line);
        return line.find("keep") != std::string_view::npos;
      });
  ASSERT_TRUE(got.status);
  // The third line contains "keep" and passes the filter, but it does not parse, so it is seen
  // here and missing from the records below.
  EXPECT_EQ(seen, (std::vector<std::string>{"{\"keep\":1}", "{\"drop\":1}", "not json keep"}));
  EXPECT_EQ(got.records, std::vector<std::string>{"{\"keep\":1}"});
}

TEST(StreamJSONLLines, FilesThatCannotBeReadAreErrors) {
  TempDir dir;
  EXPECT_FALSE(streamFile(dir.at("missing.jsonl")).status);
  // A directory can be opened for reading, so it is the regular-file check after fstat that
  // refuses it.
  EXPECT_FALSE(streamFile(dir.path()).status) << "a directory";
  // Must succeed before going on: without the FIFO the next check would pass merely because the
  // file is missing. Nothing writes to it, so a blocking open would wait for ever.
  ASSERT_EQ(mkfifo(dir.at("fifo.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(streamFile(dir.at("fifo.jsonl")).status) << "a FIFO is refused, not waited on";
}

// A block needs n + 15 bytes, 21 for this six-byte name, and these lines are all shorter, so the
// plain search answers each of them.
TEST(HasQuoted, MatchesOnlyTheQuotedName) {
  EXPECT_TRUE(hasQuoted(R"({"type":"user"})", "\"user\""));
  EXPECT_FALSE(hasQuoted(R"({"type":"username"})", "\"user\""));
  EXPECT_FALSE(hasQuoted(R"({"user_id":1})", "\"user\""));
  EXPECT_FALSE(hasQuoted("", "\"user\""));
}

// Long lines are searched sixteen places at a time: the name found at every place of a line, in
// the blocks and in the tail, agrees with a plain search, near misses included.
TEST(HasQuoted, AgreesWithAPlainSearchAtEveryPlace) {
  // The last name has three bytes, the shortest that hasQuoted searches in blocks.
  const std::string names[] = {"\"user\"", "\"ai-title\"", "\"tool_result\"", "\"a\""};
  // The second filler holds false candidates. For "user" the bytes at places 5, 6 and 10 are a
  // quote, a u and a quote, so that place passes the three-byte test and only the memcmp turns it
  // down.
  const std::string fillers[] = {std::string(70, 'x'), R"(,"u":"us","user_id":"x")" + std::string(50, ' ')};
  for (const std::string& name : names) {
    // The name with an s before its closing quote, "users" for "user": it differs only at the end.
    const std::string near_miss = name.substr(0, name.size() - 1) + "s\"";
    for (const std::string& filler : fillers) {
      // Runs up to and including the filler's length, so the piece also stands at the very end.
      // With 70 fillers and a six-byte name the line has 76 bytes: blocks cover places 0 to 63,
      // and the tail search takes over from 64.
      for (size_t at = 0; at <= filler.size(); ++at) {
        for (const std::string& piece : {name, near_miss}) {
          const std::string line = filler.substr(0, at) + piece + filler.substr(at);
          SCOPED_TRACE(::testing::Message() << name << " at " << at << " in " << line);
          EXPECT_EQ(hasQuoted(line, name), line.find(name) != std::string::npos);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavoro::sync
