/*
 * Feeds literal lines to a StreamParser, turns the events of each call into short strings, and
 * compares those with hand-written expectations. The tests that go through tables build a new
 * parser for each case, because the gathered answer changes what a later text yields. The tests of
 * carry-over and of repeated texts keep one parser on purpose, so the order of their calls is part
 * of what they check. The last two tests cover an answer cut at kMaxAnswer and an answer ended by
 * a line that was itself cut.
 */
#include "internal/assistant/stream_parser.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using ::testing::ElementsAre;

// One event as a short text: "text:..", "session:..", "tool:<name>:<status>[:<summary>]", "error:..", "done".
std::vector<std::string> describe(std::span<const StreamEvent> events) {
  // One event can give several strings, in the fixed order session, tool, text, error, done, so
  // the order within an event says nothing about the order in the JSON. The tool's Server is left
  // out, so the expectations do not check it.
  std::vector<std::string> out;
  for (const StreamEvent& e : events) {
    if (!e.SessionID.empty()) out.push_back("session:" + e.SessionID);
    if (e.Tool) {
      // The name and status are written even when empty, which is why a nameless tool result reads
      // "tool::done"; the summary and its colon appear when there is one.
      out.push_back("tool:" + e.Tool->Name + ":" + e.Tool->Status + (e.Tool->Summary.empty() ? "" : ":" + e.Tool->Summary));
    }
    if (!e.DeltaText.empty()) out.push_back("text:" + e.DeltaText);
    if (!e.Error.empty()) out.push_back("error:" + e.Error);
    if (e.Done) out.push_back("done");
  }
  return out;
}

// One table row, used for both ParseLine and ParseCutLine; the name appears in failure messages
// through SCOPED_TRACE.
struct LineCase {
  std::string name;
  std::string line;
  std::vector<std::string> events;
};

TEST(StreamParserTest, OneLineOnAFreshParser) {
  // One row expects the English message "CLI returned an error", so the language is set here and
  // the returned value held until the test ends.
  auto lang = i18n::WithLang("en");
  // Some rows pin down easily broken differences. A tool is reported before text that precedes it
  // in the content. The is_error value "true" as a string gives "done", while the boolean true
  // gives "error". A blank delta is dropped inside a stream_event but kept as a generic delta.
  const std::vector<LineCase> cases = {
      {"blank", "   ", {}},
      {"plain text", "hello", {"text:hello\n"}},
      {"brace but not JSON", "{oops", {"text:{oops\n"}},
      {"system with session", R"({"type":"system","session_id":"abc"})", {"session:abc"}},
      {"assistant text then tool", R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hi"},{"type":"tool_use","name":"Bash"}]}})",
       {"tool:Bash:running", "text:Hi"}},
      {"assistant without message", R"({"type":"assistant","text":"plain"})", {"text:plain"}},
      {"result error without message", R"({"type":"result","is_error":true})", {"error:CLI returned an error", "done"}},
      {"user tool_result with text true", R"({"type":"user","message":{"content":[{"type":"TOOL_RESULT","is_error":"true"}]}})",
       {"tool::done"}},
      {"user tool_result error", R"({"type":"user","message":{"content":[{"type":"tool_result","is_error":true}]}})",
       {"tool::error"}},
      {"cursor tool_call started", R"({"type":"tool_call","subtype":"started","tool_call":{"readToolCall":{"args":{}}}})",
       {"tool:readToolCall:running"}},
      {"cursor tool_call completed", R"({"type":"tool_call","subtype":"completed","tool_call":{"id":"1","readToolCall":{}}})",
       {"tool:readToolCall:done"}},
      {"cursor tool_call without name", R"({"type":"tool_call","subtype":"started"})", {}},
      {"codex thread", R"({"type":"thread.started","thread_id":"th_1"})", {"session:th_1"}},
      {"codex command started", R"({"type":"item.started","item":{"type":"command_execution","command":"ls -la"}})",
       {"tool:shell:running:ls -la"}},
      {"codex command completed with failure", R"({"type":"item.completed","item":{"type":"command_execution","exit_code":2}})",
       {"tool:shell:done"}},
      {"codex mcp in progress", R"({"type":"item.updated","item":{"type":"mcp_tool_call","status":"In_Progress","tool":"q","server":"tavoro"}})",
       {"tool:q:in_progress"}},
      {"codex mcp blank completed", R"({"type":"item.completed","item":{"type":"mcp_tool_call","name":"q"}})", {"tool:q:done"}},
      {"codex mcp failed", R"({"type":"item.completed","item":{"type":"mcp_tool_call","status":"failed"}})", {"tool::error"}},
      {"codex turn failed", R"({"type":"turn.failed","error":{"message":"quota"}})", {"error:quota"}},
      {"codex turn completed", R"({"type":"turn.completed"})", {"done"}},
      {"stream_event blank delta dropped", R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":" "}}})", {}},
      {"stream_event tool block", R"({"type":"stream_event","event":{"content_block":{"type":"Tool_Use","name":"Grep"}}})",
       {"tool:Grep:running"}},
      {"generic blank delta kept", R"({"delta":" "})", {"text: "}},
      {"generic delta object", R"({"type":"x","delta":{"content":"c"}})", {"text:c"}},
      {"generic result", R"({"result":"r"})", {"text:r"}},
      {"number type member ignored", R"({"type":5,"text":"t"})", {"text:t"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamParser parser;
    EXPECT_EQ(describe(parser.ParseLine(c.line)), c.events);
  }
}

// Neighbouring lines fill different members: session, error and done first, then a tool, then
// text. A member left over in a reused event would show up as an extra string.
TEST(StreamParserTest, EventsDoNotCarryOverToLaterLines) {
  // The parser keeps its events from line to line: each line's must hold only what it says.
  StreamParser parser;
  EXPECT_THAT(describe(parser.ParseLine(R"({"type":"result","is_error":true,"result":"bad","session_id":"s"})")),
              ElementsAre("session:s", "error:bad", "done"));
  EXPECT_THAT(describe(parser.ParseLine(R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})")),
              ElementsAre("tool:shell:running:ls"));
  EXPECT_THAT(describe(parser.ParseLine(R"({"delta":"d"})")), ElementsAre("text:d"));
  EXPECT_THAT(describe(parser.ParseLine(R"({"type":"turn.completed"})")), ElementsAre("done"));
  EXPECT_THAT(describe(parser.ParseLine("   ")), ElementsAre());
  // The answer already holds "d" here, yet plain text comes out without a blank line before it,
  // unlike a new full text.
  EXPECT_THAT(describe(parser.ParseLine("plain")), ElementsAre("text:plain\n"));
}

TEST(StreamParserTest, FullTextsHandOutOnlyWhatIsNew) {
  StreamParser parser;
  // The text goes into the JSON unescaped, so it must not contain quotes, backslashes or line
  // feeds.
  auto assistant = [](std::string text) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + text + R"("}]}})";
  };
  EXPECT_THAT(describe(parser.ParseLine(assistant("Hello"))), ElementsAre("text:Hello"));
  // The candidate begins with the gathered "Hello", so the 6 bytes after it are new.
  EXPECT_THAT(describe(parser.ParseLine(assistant("Hello world"))), ElementsAre("text: world"));
  // This neither extends the answer nor is contained in it, so it is appended after a blank line,
  // and that separator is part of the delta.
  EXPECT_THAT(describe(parser.ParseLine(assistant("Next step"))), ElementsAre("text:\n\nNext step"));
  // Repeats and contained texts add nothing; the final result only marks the end.
  EXPECT_THAT(describe(parser.ParseLine(assistant("world"))), ElementsAre());
  // In the raw string \n\n is a JSON escape; decoded, the result equals the gathered answer and
  // adds no text.
  EXPECT_THAT(describe(parser.ParseLine(R"({"type":"result","result":"Hello world\n\nNext step"})")), ElementsAre("done"));
  // A completed Codex message that neither repeats nor extends is dropped.
  EXPECT_THAT(describe(parser.ParseLine(R"({"type":"item.completed","item":{"type":"agent_message","text":"Other"}})")),
              ElementsAre());
  EXPECT_EQ(parser.Text(), "Hello world\n\nNext step");
}

TEST(StreamParserTest, ApplyTextCandidateByteForByte) {
  StreamParser parser;
  EXPECT_EQ(parser.applyTextCandidate("", true), "");
  EXPECT_EQ(parser.applyTextCandidate("a\n", true), "a\n");
  EXPECT_EQ(parser.applyTextCandidate("b", true), "b");  // no separator after a line feed
  // The answer is "a\nb" here; a candidate that starts with a line feed gets no further separator.
  EXPECT_EQ(parser.applyTextCandidate("\nc", true), "\nc");
  // With append_allowed false, a text unrelated to the answer is dropped.
  EXPECT_EQ(parser.applyTextCandidate("zzz", false), "");
  // An extension still counts with append_allowed false: the answer is "a\nb\nc", so one space is
  // new.
  EXPECT_EQ(parser.applyTextCandidate("a\nb\nc ", false), " ");
  EXPECT_EQ(parser.Text(), "a\nb\nc ");
}

}  // namespace
}  // namespace tavoro::assistant

namespace tavoro::assistant {
namespace {

// However the text arrives, the answer keeps its first 4 MiB (never half a character) and the
// deltas handed out add up to exactly what it keeps.
TEST(StreamParserTest, TheGatheredAnswerStopsAtItsLimit) {
  // Twenty steps of 300000 bytes make 6000000, past the limit of 4194304. The 14th line crosses
  // it, and the remaining lines check that nothing follows the cut.
  const std::string piece(300000, 'a');
  const std::string wide = "\xe4\xb8\xad";  // one character of three bytes
  auto delta = [](const std::string& text) {
    return R"({"type":"stream_event","event":{"delta":{"type":"text_delta","text":")" + text + "\"}}}";
  };
  struct Case {
    std::string name;
    std::function<std::string(int)> line;  // the i-th line
  };
  const std::vector<Case> cases = {
      {"plain text lines", [&](int) { return piece; }},
      {"text increments", [&](int) { return delta(piece); }},
      {"increments of wide characters", [&](int) {
         std::string text;
         for (int k = 0; k < 100000; ++k) text += wide;
         return delta(text);
       }},
      {"full answers growing line by line", [&](int i) {
         // Each line repeats the whole answer and is 300000 bytes longer than the last, so the
         // limit is reached through full texts instead of increments.
         return R"({"type":"assistant","message":{"content":")" + std::string(static_cast<size_t>(i + 1) * 300000, 'b') + "\"}}";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamParser parser;
    std::string handed_out;
    for (int i = 0; i < 20; ++i) {
      // The deltas are copied out at once because the next ParseLine call reuses the events.
      for (const StreamEvent& e : parser.ParseLine(c.line(i))) handed_out += e.DeltaText;
    }
    EXPECT_TRUE(parser.Cut());
    EXPECT_LE(parser.Text().size(), StreamParser::kMaxAnswer);
    // Stepping back to a character boundary may cost a few bytes: the three-byte characters fit
    // 1398101 times, which is 4194303 bytes, one below the limit.
    EXPECT_GT(parser.Text().size(), StreamParser::kMaxAnswer - 4);
    EXPECT_EQ(handed_out, parser.Text());
    // Where char is signed, the last byte 0xad of the wide character would be negative and pass
    // the test below 0x80, hence the cast.
    const unsigned char last = static_cast<unsigned char>(parser.Text().back());
    EXPECT_TRUE(last < 0x80 || parser.Text().ends_with(wide));
  }
  StreamParser small;
  (void)small.ParseLine(piece);
  EXPECT_FALSE(small.Cut());
}

// The head of a line cut for length: never text as it stands; the object it begins counts, closed
// where it was cut, and text it gives ends the answer there.
TEST(StreamParserTest, TheHeadOfACutLineIsReadAsTheObjectItBegins) {
  // An unfinished escape or UTF-8 sequence at the cut is dropped whole, while text before it
  // stays. Input that begins no object gives no events, not even as plain text.
  const std::vector<LineCase> cases = {
      {"a tool result cut in its content", R"({"type":"user","message":{"content":[{"type":"tool_result","content":"{\"rows\":[1,2)",
       {"tool::done"}},
      {"an answer cut in its text", R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello wor)", {"text:Hello wor"}},
      {"cut inside an escape", R"({"type":"assistant","message":{"content":"say \"hi\" \u00)", {"text:say \"hi\" "}},
      {"cut after a backslash", R"({"type":"assistant","message":{"content":"a\\b\)", {"text:a\\b"}},
      {"cut inside a UTF-8 sequence", "{\"type\":\"assistant\",\"message\":{\"content\":\"\xe4\xbd\xa0\xe5\xa5", {"text:\xe4\xbd\xa0"}},
      {"cut inside a key", R"({"type":"assistant","message":{"content":"kept","ext)", {"text:kept"}},
      {"cut before a value", R"({"type":"assistant","text":"kept","n":12)", {"text:kept"}},
      {"cut after a member", R"({"session_id":"s1","type":"system",)", {"session:s1"}},
      {"plain text", "just a very long line of text", {}},
      {"not an object", R"(["text","x)", {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamParser parser;
    EXPECT_EQ(describe(parser.ParseCutLine(c.line)), c.events);
    const bool gave_text = !parser.Text().empty();
    // Cut() is expected even for a few bytes of text, far below kMaxAnswer; a head that gave no
    // text leaves the answer open.
    EXPECT_EQ(parser.Cut(), gave_text);
    // Nothing is added after a text that was cut short; other lines still count.
    const std::vector<std::string> later =
        gave_text ? std::vector<std::string>{"tool:Read:running"} : std::vector<std::string>{"tool:Read:running", "text:later"};
    // The same line follows each head: its tool event must come through either way, but "later"
    // appears only if the answer was not ended.
    EXPECT_EQ(describe(parser.ParseLine(
                  R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read"},{"type":"text","text":"later"}]}})")),
              later);
  }
}

}  // namespace
}  // namespace tavoro::assistant
