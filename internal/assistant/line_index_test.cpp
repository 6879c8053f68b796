// The stream parser reads lines through a LineIndex; the full JSON reader is the reference. Both
// must give the same events and the same gathered text for every line, valid or not.
#include "internal/assistant/line_index.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/assistant/stream_parser.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

// Every field of every event.
std::string dump(std::span<const StreamEvent> events) {
  // Each event is closed in brackets, so one event with "ab" and two with "a" and "b" give
  // different dumps. The done mark and the tool group appear only when set: a finished event with
  // the text Hi gives [text=Hi|session=|error=|done].
  std::string out;
  for (const StreamEvent& e : events) {
    out += "[text=" + e.DeltaText + "|session=" + e.SessionID + "|error=" + e.Error + (e.Done ? "|done" : "");
    if (e.Tool) out += "|tool=" + e.Tool->Name + "," + e.Tool->Server + "," + e.Tool->Status + "," + e.Tool->Summary;
    out += "]";
  }
  return out;
}

// Feeds the lines to an indexed parser and a full-reader parser and compares them line by line.
void expectSameReading(const std::vector<std::string>& lines) {
  // Both parsers live through the whole list, so state carried from one line to the next is
  // compared too. A caller that wants a line judged without history passes it alone.
  StreamParser indexed;
  StreamParser full(/*full_reader=*/true);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // A fatal assertion returns from this helper, not from the test that called it, which is why
    // the loops in the tests ask HasFatalFailure() after calling it.
    ASSERT_EQ(dump(indexed.ParseLine(line)), dump(full.ParseLine(line)));
    // The gathered text is compared after each line and not once at the end, so the trace names
    // the first line where the two readings part.
    ASSERT_EQ(indexed.Text(), full.Text());
  }
}

// Reads before and then after through one index, and after through a fresh one: the two must agree
// entry by entry, and the strings the first does not list as changed must read as they did in
// before.
void expectSameIndex(const std::string& before, const std::string& after) {
  SCOPED_TRACE(before + "  ->  " + after);
  LineIndex index;
  const bool before_ok = index.Read(before);
  // A second index keeps before readable: the next Read on the first one replaces its line and
  // moves its entries.
  LineIndex old_index;
  ASSERT_EQ(old_index.Read(before), before_ok);
  LineIndex fresh;
  const bool ok = index.Read(after);
  ASSERT_EQ(ok, fresh.Read(after));
  // When the line was refused there is nothing to compare. When Reused() is false, the index read
  // the line in full, as the fresh one did, so the checks of a taken-over structure do not apply.
  if (!ok || !index.Reused()) return;
  // A refused line leaves no structure behind, so reuse after one would mean that stale entries
  // were used.
  ASSERT_TRUE(before_ok);
  // The value after the root is one past the last entry, so next(0) is the number of entries.
  // {"a":"x"} has the object, the key and the value at 0, 1 and 2, and next(0) is 3.
  const uint32_t count = fresh.next(0);
  ASSERT_EQ(index.next(0), count);
  ASSERT_EQ(old_index.next(0), count);
  std::vector<bool> changed(count, false);
  for (uint32_t i : index.Changed()) {
    // This has to come before the write below, which would otherwise go outside the vector on a
    // bad index.
    ASSERT_LT(i, count);
    changed[i] = true;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(index.kind(i), fresh.kind(i)) << i;
    ASSERT_EQ(index.next(i), fresh.next(i)) << i;
    ASSERT_EQ(index.IsKey(i), fresh.IsKey(i)) << i;
    ASSERT_EQ(index.kind(i), old_index.kind(i)) << i;
    // Other kinds hold 0 for begin and end and are not plain, so text() on them would try to
    // decode from the byte before begin.
    if (index.kind(i) != LineIndex::Kind::kString) continue;
    ASSERT_EQ(index.text(i), fresh.text(i)) << i;
    if (!changed[i]) {
      // This is the promise behind Changed(): what a caller worked out from an unlisted string on
      // the line before still holds, even when the string has moved to another offset.
      ASSERT_EQ(index.text(i), old_index.text(i)) << i;
    }
  }
}

// nested(2, "1") gives [[1]], and an empty inner leaves the innermost array empty. depth must not
// be negative, since it becomes a string length.
std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(LineIndexTest, TrickyLinesReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
  // In the raw literals a backslash reaches the JSON reader as an escape, while \x in the ordinary
  // ones puts that very byte in the line. For the depth cases the outer object counts as one
  // level: with kMaxDepth - 1 arrays inside it the line has 64 containers and fits, and with
  // kMaxDepth + 5 it has 70 and the index refuses it at the 65th.
  const std::vector<std::string> lines = {
      // Escapes, \u sequences, surrogate pairs and lone halves, in texts and in keys.
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"a\"b\\c\/d\b\f\n\r\t"}]}})",
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"\u00e9\u4e2d\ud83d\ude00 \ud83d x \ude00 \ud83d\u0041 \uD83D\uDE00"}]}})",
      R"({"t\u0079pe":"result","r\u0065sult":"escaped keys"})",
      R"({"delta":"\u0000nul"})",
      // UTF-8 cut short or invalid, and valid non-ASCII.
      "{\"delta\":\"cut \xE4\xB8\"}",
      "{\"delta\":\"\xC3\"}",
      "{\"delta\":\"\xED\xA0\x80 \xC0\xAF \xF4\x90\x80\x80 \xFF\"}",
      "{\"type\":\"assistant\",\"text\":\"\xE4\xB8\xAD\xE6\x96\x87\"}",
      // The same past the first sixteen bytes of a long string.
      "{\"delta\":\"sixteen plain bytes, then \xE4\xB8 cut, then more text after it\"}",
      "{\"delta\":\"0123456789abcdef0123456789abcdef\xC3\xA9 valid, then \xFF and a long tail of text\"}",
      "{\"delta\":\"0123456789abcdef0123456789abcdef\x1F control in a long string, rejected\"}",
      "{\"type\":\"\xC3\x84ssistant\",\"text\":\"non-ASCII type\"}",
      // The same member names in nested objects, members in any order, keys given twice.
      R"({"type":"stream_event","event":{"type":"x","text":"no","delta":{"type":"text_delta","text":"yes","delta":{"text":"inner"}}}})",
      R"({"nested":{"delta":"inner","text":"t"},"type":"other","delta":"outer"})",
      R"({"message":{"content":[{"text":"later type","type":"text"}]},"type":"assistant"})",
      R"({"type":"assistant","type":"result","result":"last wins"})",
      R"({"session_id":"s1","session_id":" ","thread_id":"t1"})",
      R"({"chat_id":"c1","thread_id":"t1","sess\u0069on_id":"s1","conversation_id":7})",
      R"({"type":"tool_call","tool_call":{"id":"1","readToolCall":{},"readToolCall":{"x":1},"editToolCall":{}}})",
      R"({"type":"tool_call","subtype":"COMPLETED","tool_call":{"status":"s","na\u006de":"named"}})",
      // White space inside and around.
      " \t{ \"type\" : \"assistant\" ,\n\"message\" :{\"content\":[ {\"type\":\"text\" , \"text\":\"spaced\"} ] } }\r",
      "\t{\"delta\":\"x\"}",
      "{\"delta\":\"x\"}\r",
      "\xEF\xBB\xBF{\"delta\":\"bom\"}",
      // Members of unexpected kinds.
      R"({"type":["assistant"],"text":"t"})",
      R"({"type":"assistant","message":{"content":"content as a text"}})",
      R"({"type":"assistant","message":{"content":[1,null,"s",{"type":"TEXT","text":"a"},{"text":"b"},{"type":"image","text":"no"}]}})",
      R"({"type":"assistant","message":"not an object","content":"fallback"})",
      R"({"type":"user","message":{"content":[{"type":"Tool_Result","is_error":true,"tool_name":"t"},{"type":"tool_result","is_error":1}]}})",
      R"({"type":"result","is_error":true,"error":{"message":"object"},"message":"m"})",
      R"({"type":"error","error":{"message":" ","error":"inner"}})",
      R"({"type":"item.started","item":{"type":"command_execution","command":["ls"]}})",
      R"({"type":"item.updated","item":{"type":"mcp_tool_call","status":" ","tool":7,"name":"n"}})",
      R"({"delta":{"content":"c","text":" "}})",
      R"({"delta":[],"result":"r"})",
      R"({"delta":""})",
      R"({})",
      // Unicode blanks.
      R"({"type":"result","result":"\u00a0\u2003"})",
      R"({"type":"result","result":"\u2003x"})",
      // Numbers and literals at the edges of the grammar.
      R"({"n":[0,-0,1.5,-1e10,2E+3,1e-7,123456789012345678901234567890],"b":[true,false,null],"text":"numbers"})",
      // Invalid JSON: read as text.
      R"({"type":"assistant",})",
      R"({"a":01})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":-})",
      R"({"a":1.})",
      R"({"a":1e})",
      R"({"a":[1,]})",
      R"({"a" 1})",
      R"({"a":1}x)",
      R"({"a":1}{"b":2})",
      R"({"a":"\q"})",
      R"({"a":"\u12G4"})",
      R"({"a":"\u12"})",
      "{\"a\":\"raw \x01 control\"}",
      "{\"a\":\"tab\tinside\"}",
      R"({"a":"unterminated)",
      R"({"a":"ends in escape\)",
      R"({"a":)",
      R"({)",
      R"({"a":[})",
      R"({"a":{]})",
      // Deep nesting: past the index's depth the full reader decides, past the reader's it is text.
      R"({"type":"assistant","x":)" + nested(LineIndex::kMaxDepth + 5, "1") + R"(,"text":"deep"})",
      R"({"type":"assistant","x":)" + nested(LineIndex::kMaxDepth - 1, "1") + R"(,"text":"just fits"})",
      R"({"x":)" + nested(1200, "") + R"(,"text":"too deep"})",
      // Plain lines.
      "plain text",
      "   ",
      "",
  };
  // First each line goes through new parsers, then all of them through one pair. The second pass
  // catches a line that reads well alone but not after what an earlier line left in the index.
  for (const std::string& line : lines) expectSameReading({line});
  expectSameReading(lines);
}

TEST(LineIndexTest, GrowingEscapedAnswersReadAsTheFullReaderReadsThem) {
  // Long enough for the index to keep the decoded text from line to line; the steps cut UTF-8
  // sequences and surrogate pairs in two, end in escapes and in what looks like one.
  const std::string start(LineIndex::kReuseMin, 'a');
  const std::vector<std::string> steps = {"line\\n",   "\xE4",   "\xB8\xAD", "\\ud83d", "\\ude00", "\\\\",   "ud83d",
                                          "\\\\ud83d", "\\u4e2d", "\\\"q\\\" ", "\xC3",    "x",       "\\t",   "\xF0\x9F",
                                          "\x98\x80",  "\x80",    "\\uD83D",  "\\uDE00", "\\ud800", "\\u0041"};
  // raw goes between the quotes as it is, so the steps are JSON source and not text: an escape in
  // them stays an escape, and a cut sequence stays cut.
  auto assistant = [](const std::string& raw) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + raw + R"("}]}})";
  };
  std::vector<std::string> lines;
  // The escape at the start means that no later answer is plain, so reading its text goes through
  // decode(). With 1026 bytes it is also past kReuseMin from the first line on.
  std::string answer = start + "\\n";
  // From the second round on, the first line follows a message that does not begin with the
  // answer, so a text kept from that message has to be dropped and the longer answer decoded from
  // its start.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& step : steps) {
      answer += step;
      lines.push_back(assistant(answer));
    }
    // The same answer under another member and another type: kept bytes are matched by content,
    // not by their place in the line.
    lines.push_back(R"({"type":"item.updated","item":{"type":"agent_message","text":")" + answer + R"("}})");
    // A second long text in one line, then a new message that does not extend the answer.
    lines.push_back(R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + answer +
                    R"("},{"type":"text","text":")" + answer + R"("}]}})");
    lines.push_back(assistant("\\n" + start + std::to_string(round)));
  }
  lines.push_back(R"({"type":"result","result":")" + answer + R"( end"})");
  // The lines must go in as one list, since what is kept from line to line is the subject here.
  expectSameReading(lines);
}

TEST(LineIndexTest, GrowingPlainAnswersReadAsTheFullReaderReadsThem) {
  // No escapes: the kept bytes are skipped only while valid UTF-8, and the steps cut sequences in
  // two, break them, and end the string in ways the reader rejects.
  const std::string start(LineIndex::kReuseMin, 'a');
  // The cut sequences are completed by the step after them, but the lone \x80 is not: from there
  // on the answer stays invalid UTF-8, through the second round too. readString then drops its
  // kept bytes, and later lines have to be scanned in full until an escaped string is kept.
  const std::vector<std::string> steps = {"x", "\xE4", "\xB8\xAD", "\xC3", "\xA9", "\xF0\x9F", "\x98\x80", "\x80", "y", "\xE4\xB8\xAD"};
  auto assistant = [](const std::string& raw) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + raw + R"("}]}})";
  };
  std::vector<std::string> lines;
  std::string answer = start;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& step : steps) {
      answer += step;
      lines.push_back(assistant(answer));
      // A refused line also clears haveLast_, so the next line cannot take over a structure and
      // goes through readAll and readString, where the kept bytes are tried.
      lines.push_back(assistant(answer + "\x01"));  // a control byte right after the kept bytes
      // When the kept bytes are the whole answer, they reach to the end of this line. readString
      // wants at least one byte after them, so it scans from the start and finds no closing quote.
      lines.push_back(R"({"type":"assistant","text":")" + answer);  // no closing quote
    }
    lines.push_back(assistant(answer + "\\n then escaped"));
    // The difference from the line before is at its closing quote, so the part scanned again holds
    // no escape. That the string still needs decoding is known only from the old entry not being
    // plain.
    lines.push_back(assistant(answer + "\\n then escaped, longer"));
    // The answer ends in a three-byte character, so one byte less leaves \xE4\xB8 before the
    // closing quote, in a string shorter than the one before.
    lines.push_back(assistant(answer.substr(0, answer.size() - 1)));
  }
  expectSameReading(lines);
}

// A false in reused covers two outcomes: after is refused, or it is accepted but had to be read in
// full, as when a number or the space between members changes.
struct repeatCase {
  std::string before;
  std::string after;
  bool reused;  // whether the index takes the structure of before
};

// Both arguments are put in as JSON source, so a quote or a bad escape in text damages the line on
// purpose. A text of another length also moves the strings after it, whose offsets the index must
// then shift.
std::string claudeDelta(const std::string& text, const std::string& uuid = "u-1") {
  return R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
         text + R"("}},"session_id":"s-1","parent_tool_use_id":null,"uuid":")" + uuid + R"("})";
}

TEST(LineIndexTest, LinesThatRepeatTheLastOneReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
  const std::string hello = claudeDelta("Hello");
  const std::string x200(200, 'x');
  // Replaces the first match, and from must occur in hello: a failed find would make replace
  // throw. The quotes and the colon in some arguments pick the key "text" and not the value
  // text_delta.
  auto inHello = [&](std::string_view from, std::string_view to) {
    std::string line = hello;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Two changes in one line, traced: from {"a":"x","b":"y"} to {"a":"xq","c":"y"} the first
  // difference is at 7, the closing quote of x. The new string ends at 8, so the shift is 1, and
  // the comparison goes on from old 7 and new 8. It stops at old 10, inside the key b, which is
  // scanned at new 11. The rest is equal, and Changed() lists entries 2 and 3.
  const std::vector<repeatCase> cases = {
      // The text alone changes, or nothing does.
      {hello, hello, true},
      {hello, claudeDelta("Hello world"), true},
      {hello, claudeDelta("Hell"), true},
      {hello, claudeDelta("HelloHello"), true},
      {hello, claudeDelta("Jello"), true},
      {hello, claudeDelta(""), true},
      {hello, claudeDelta(" "), true},
      {hello, claudeDelta("\\u00a0"), true},
      {hello, claudeDelta("\xC2\xA0"), true},
      {hello, claudeDelta("\xE2\x80\x83x"), true},
      {claudeDelta(""), hello, true},
      {claudeDelta(" "), hello, true},
      {claudeDelta("\\n"), hello, true},
      // The new text gains an escape, a quote, a control byte, bad or cut UTF-8.
      {hello, claudeDelta("He\\\\llo"), true},
      {hello, claudeDelta("He\\\"llo"), true},
      {hello, claudeDelta("He\\nllo"), true},
      {hello, claudeDelta("He\\u00e9llo"), true},
      {hello, claudeDelta("He\\ud83dllo"), true},
      {hello, claudeDelta("He\\qllo"), false},
      {hello, claudeDelta("He\\u00zllo"), false},
      {hello, claudeDelta("He\\"), false},
      {hello, claudeDelta("He\\\\\\"), false},
      {hello, claudeDelta("He\\u00e"), false},
      {hello, claudeDelta("He\\u00e\\\\"), false},
      {hello, claudeDelta("He\"llo"), false},
      {hello, claudeDelta("He\x01llo"), false},
      {hello, claudeDelta("He\tllo"), false},
      {hello, claudeDelta("He\xC3llo"), true},
      {hello, claudeDelta("He\xE4\xB8llo"), true},
      {hello, claudeDelta("He\xE4\xB8\xADllo"), true},
      {hello, claudeDelta("He\xED\xA0\x80llo"), true},
      {claudeDelta("He\xE4\xB8\xADllo"), claudeDelta("He\xE4\xB8\xAEllo"), true},
      {claudeDelta("He\xE4\xB8\xADllo"), claudeDelta("He\xE4\xB8llo"), true},
      {claudeDelta("He\xE4\xB8\xADllo"), claudeDelta("He\xE4llo"), true},
      {claudeDelta("He\xC3llo"), hello, true},
      {claudeDelta("He\\nllo"), hello, true},
      {claudeDelta("He\\u00e9llo"), claudeDelta("He\\u00f9llo"), true},
      {claudeDelta("He\\u00e9llo"), claudeDelta("He\\u00gllo"), false},
      {claudeDelta("He\\nllo"), claudeDelta("He\\xllo"), false},
      {claudeDelta("He\\\\nllo"), claudeDelta("He\\\\xllo"), true},
      {claudeDelta("He\\\\\\nllo"), claudeDelta("He\\\\\\xllo"), false},
      // The same far into a long text, where only its end is scanned again.
      {claudeDelta(x200 + "\\n" + x200), claudeDelta(x200 + "\\n" + x200 + "more"), true},
      {claudeDelta(x200 + "\\n" + x200), claudeDelta(x200 + "\\n" + x200.substr(1)), true},
      {claudeDelta(x200 + "\\u00e9" + x200), claudeDelta(x200 + "\\u00f9" + x200), true},
      {claudeDelta(x200 + "\\u00e9" + x200), claudeDelta(x200 + "\\u00g9" + x200), false},
      {claudeDelta(x200 + "\\n" + x200), claudeDelta(x200 + "\\q" + x200), false},
      {claudeDelta(x200 + "\\\\n" + x200), claudeDelta(x200 + "\\\\q" + x200), true},
      {claudeDelta(x200 + "\\\\\\n" + x200), claudeDelta(x200 + "\\\\\\q" + x200), false},
      {claudeDelta(x200 + "\\\\"), claudeDelta(x200 + "\\\\\\"), false},
      {claudeDelta(x200 + "\\n"), claudeDelta(x200), true},
      {claudeDelta(x200 + "\xE4\xB8\xAD" + x200), claudeDelta(x200 + "\xE4\xB8\xAE" + x200), true},
      {claudeDelta(x200 + "\xE4\xB8\xAD" + x200), claudeDelta(x200 + "\xE4\xB8" + x200), true},
      {claudeDelta(x200 + "\xE4\xB8\xAD"), claudeDelta(x200 + "\xE4\xB8\xAD\xE4\xB8"), true},
      {claudeDelta(x200 + "\xE4\xB8"), claudeDelta(x200 + "\xE4\xB8\xAD"), true},
      {claudeDelta(x200 + "\xE4"), claudeDelta(x200 + "\xE4\xB8\xAD"), true},
      {claudeDelta(x200 + "\xC3"), claudeDelta(x200 + "\xC3\xA9"), true},
      {claudeDelta(x200), claudeDelta(x200 + "\x01"), false},
      {claudeDelta(x200), claudeDelta(x200 + "\"}}"), false},
      // Two strings change, or the change spans two strings and what lies between them.
      {hello, claudeDelta("Bye", "u-2"), true},
      {hello, inHello("s-1", "s-2"), true},
      {hello, inHello("s-1", ""), true},
      {R"({"a":"x","b":"y"})", R"({"a":"xq","c":"y"})", true},
      {R"({"a":"x","b":"y"})", R"({"a":"x\",\"b\":\"y"})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":"y","c":"z"})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":"y"} )", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x"})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x", "b":"y"})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":"y)", false},
      {R"({"a":"x","b":"y"})", "{\"a\":\"x\",\"b\":\"y\"}\r", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":1})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":"y","b":"z"})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":"y"}})", false},
      {R"({"a":"x","b":"y"})", R"({"a":"x","b":""})", true},
      {R"({"a":"","b":""})", R"({"a":"","b":"y"})", true},
      {R"(["a","b"])", R"(["a","bb"])", true},
      {R"("a")", R"("ab")", true},
      {R"("a")", R"("a"x)", false},
      // A key, a type or a number changes.
      {hello, inHello(R"("text":)", R"("texu":)"), true},
      {hello, inHello(R"({"type":)", R"({"typf":)"), true},
      {hello, inHello("text_delta", "TEXT_DELTA"), true},
      {hello, inHello("text_delta", "input_json_delta"), true},
      {hello, inHello("text_delta", " "), true},
      {hello, inHello("stream_event", "Stream_Event"), true},
      {hello, inHello("stream_event", "assistant"), true},
      {hello, inHello(R"("index":0)", R"("index":1)"), false},
      // The other engines' lines.
      {R"({"type":"item.updated","item":{"id":"i1","type":"agent_message","text":"Hello"}})",
       R"({"type":"item.updated","item":{"id":"i1","type":"agent_message","text":"Hello world"}})", true},
      {R"({"type":"item.updated","item":{"id":"i1","type":"agent_message","text":"Hello world"}})",
       R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Hello world"}})", true},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]},"session_id":"c1"})",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello world"}]},"session_id":"c1"})", true},
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":"Hello"}]},"session_id":"c1"})",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"Next step"}]},"session_id":"c1"})", true},
      {R"({"type":"tool_call","subtype":"started","tool_call":{"readToolCall":{"args":{"path":"a"}}}})",
       R"({"type":"tool_call","subtype":"completed","tool_call":{"readToolCall":{"args":{"path":"a"}}}})", true},
      {R"({"type":"tool_call","subtype":"started","tool_call":{"readToolCall":{"args":{"path":"a"}}}})",
       R"({"type":"tool_call","subtype":"started","tool_call":{"editToolCall":{"args":{"path":"a"}}}})", true},
      {R"({"delta":"Hello"})", R"({"delta":"Hello world"})", true},
      {R"({"delta":"Hello"})", R"({"delta":" "})", true},
      {R"({"delta":" "})", R"({"delta":"Hello"})", true},
      {R"({"delta":"Hello"})", R"({"delta":""})", true},
      {R"({"delta":""})", R"({"delta":"x"})", true},
      {R"({"delta":{"text":" ","content":"c"}})", R"({"delta":{"text":" ","content":"cc"}})", true},
      {R"({"delta":{"text":" ","content":"c"}})", R"({"delta":{"text":"t","content":"c"}})", true},
      {R"({"delta":{"text":"t","content":"c"}})", R"({"delta":{"text":" ","content":"c"}})", true},
      {R"({"delta":{"text":"t","content":"c"}})", R"({"delta":{"text":"t","content":"cc"}})", true},
      {R"({"type":"result","result":"Hello"})", R"({"type":"result","result":"Hello world"})", true},
      {R"({"type":"result","is_error":true,"error":""})", R"({"type":"result","is_error":true,"error":"e"})", true},
      {R"({"type":"result","is_error":true,"error":"e"})", R"({"type":"result","is_error":true,"error":""})", true},
      {R"({"type":"thread.started","thread_id":"t1"})", R"({"type":"thread.started","thread_id":"t2"})", true},
      {R"({"type":"stream_event","event":{"content_block":{"type":"tool_use","name":"Bash"}}})",
       R"({"type":"stream_event","event":{"content_block":{"type":"tool_use","name":"Grep"}}})", true},
  };
  for (const repeatCase& c : cases) {
    expectSameIndex(c.before, c.after);
    // expectSameIndex returns quietly when nothing was reused, so whether the structure was taken
    // over needs a check of its own, on an index with no other history.
    LineIndex index;
    index.Read(c.before);
    // Read comes first because Reused() describes the last Read. A mismatch here does not end the
    // loop, so the other pairs are still tried.
    EXPECT_EQ(index.Read(c.after) && index.Reused(), c.reused) << c.before << "  ->  " << c.after;
    // Each pair both ways and repeated, then with lines of other kinds between them.
    expectSameReading({c.before, c.after, c.after, c.before, c.after});
    // The system line replaces the kept structure with another one, while the text, the empty line
    // and {oops are refused and leave none. The case lines must read the same after either.
    expectSameReading({R"({"type":"system"})", c.before, "text", c.after, "", c.before, "{oops", c.after});
    if (HasFatalFailure()) return;
  }
  // Putting the pairs one after the other also makes the second line of each meet the first line
  // of the next, pairs that the table does not list.
  std::vector<std::string> all;
  for (const repeatCase& c : cases) {
    all.push_back(c.before);
    all.push_back(c.after);
  }
  expectSameReading(all);
}

// Random lines from the members the parser reads, with random damage.
class lineMaker {
 public:
  // The generator is seeded by the caller and is the only source of chance, so a failing test sees
  // the same lines when it is run again.
  explicit lineMaker(uint32_t seed) : rng_(seed) {}

  std::string Line() {
    // The outermost object has at least one member, so the line is not empty when damage() picks a
    // position in it.
    std::string line = object(0);
    if (chance(25)) damage(line);
    if (chance(10)) line = pick({" ", "\t", "\r"}) + line + pick({"", " ", "\r", "\n"});
    return line;
  }

  // The line with a few bytes replaced, mostly inside strings as most bytes are: a new text, an
  // escape or a quote, a key or a type renamed, now and then damage outside the strings too.
  std::string Mutated(std::string line) {
    const int edits = 1 + below(3);
    // An edit can remove the last bytes, and below(0) would divide by zero, hence the check before
    // each round.
    for (int i = 0; i < edits && !line.empty(); ++i) {
      const size_t at = static_cast<size_t>(below(static_cast<int>(line.size())));
      // From 0 to 3 bytes are replaced, cut to what is left of the line. With 0 the edit is an
      // insertion, and with an empty new string a removal.
      const size_t len = std::min(line.size() - at, static_cast<size_t>(below(4)));
      line.replace(at, len, chance(80) ? stringBody() : pick({"\"", "\\", "\x01", "}", ",", ":", "\xE4", "\xB8", "\xAD", "x"}));
    }
    return line;
  }

 private:
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
  // Gives 0 to n - 1; n must be above 0. The slight bias of the remainder does not matter here.
  int below(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  std::string pick(std::initializer_list<const char*> options) { return *(options.begin() + below(static_cast<int>(options.size()))); }

  static std::string quoted(const std::string& body) {
    std::string out = "\"";
    out += body;
    out += '"';
    return out;
  }

  std::string key() {
    return pick({"type", "text", "content", "message", "delta", "event", "item", "session_id", "thread_id", "chat_id",
                 "conversation_id", "is_error", "result", "name", "tool_call", "tool_name", "tool", "status", "subtype",
                 "server", "command", "error", "id", "content_block", "t\\u0065xt", "other"});
  }

  std::string stringBody() {
    std::string s;
    const int pieces = below(4);
    for (int i = 0; i < pieces; ++i) {
      s += pick({"assistant", "stream_event", "text_delta", "result", "user", "tool_result", "tool_use", "item.started",
                 "item.updated", "item.completed", "agent_message", "mcp_tool_call", "command_execution", "tool_call",
                 "error", "turn.failed", "turn.completed", "system", "thread.started", "text", "TEXT_DELTA", "Assistant",
                 "completed", "failed", "done", "started", " ", "Hello", " world", "\\n", "\\\"", "\\\\", "\\u00e9",
                 "\\ud83d\\ude00", "\\ud83d", "\\ude00", "\xE4\xB8\xAD", "\xE4\xB8", "\xC3", "\\u00a0", "\t"});
    }
    return s;
  }

  std::string value(int depth) {
    // Below depth 3 the draw stops at case 4, which leaves strings, literals and numbers and ends
    // the recursion. A line thus has at most five containers inside one another, far from
    // kMaxDepth.
    switch (depth > 3 ? below(5) : below(8)) {
      case 0:
      case 1:
      case 2:
        return quoted(stringBody());
      case 3:
        return pick({"true", "false", "null"});
      case 4:
        return pick({"0", "-1.5e3", "42"});
      case 5:
      case 6:
        return object(depth + 1);
      default: {
        std::string out = "[";
        const int n = below(4);
        for (int i = 0; i < n; ++i) {
          if (i != 0) out += ',';
          out += value(depth + 1);
        }
        out += ']';
        return out;
      }
    }
  }

  std::string object(int depth) {
    std::string out = "{";
    // One to six members at the top, none to three further in, so empty objects occur too.
    const int n = below(depth == 0 ? 6 : 4) + (depth == 0 ? 1 : 0);
    for (int i = 0; i < n; ++i) {
      out += i ? "," : "";
      out += chance(10) ? " " : "";
      out += quoted(key());
      out += ':';
      // The depth is passed on unchanged, because value() adds the one for a container that it
      // opens.
      out += value(depth);
    }
    out += '}';
    return out;
  }

  void damage(std::string& line) {
    // line must not be empty. As at is below its size, the cut in case 2 removes at least one byte
    // and can leave an empty line.
    const size_t at = static_cast<size_t>(below(static_cast<int>(line.size())));
    switch (below(4)) {
      case 0:
        line.erase(at, 1);
        break;
      case 1:
        line.insert(at, 1, pick({",", "\"", "\\", "{", "]", "\x01", ":"})[0]);
        break;
      case 2:
        line.resize(at);
        break;
      default:
        // Not all of these do harm: a space at the end keeps a valid line valid, while the other
        // three leave something after the value.
        line += pick({"x", "}", ",1", " "});
    }
  }

  std::mt19937 rng_;
};

TEST(LineIndexTest, RandomLinesReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
  lineMaker maker(20261227);
  // New parsers for each twelve lines keep the history behind a failure short, while still letting
  // lines follow one another.
  for (int run = 0; run < 400; ++run) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back(maker.Line());
    expectSameReading(lines);
    if (HasFatalFailure()) return;
  }
}

TEST(LineIndexTest, RandomlyChangedLinesReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
  lineMaker maker(20261228);
  for (int run = 0; run < 300; ++run) {
    // One run in three starts from a well-formed delta line, so that many changes fall on a
    // structure the index has accepted; the others start from a random line, which may be damaged
    // already.
    std::vector<std::string> lines = {run % 3 == 0 ? claudeDelta("Hello") : maker.Line()};
    for (int i = 0; i < 15; ++i) {
      // Changes of the last line, of the one before it, and repeats.
      const std::string from = lines[lines.size() - (i % 2 == 1 && lines.size() > 1 ? 2 : 1)];
      // Repeats come at i = 4, 9 and 14. At 4 and 14 the source is the last line, so the same line
      // is sent twice; at 9 it is the one before, so the index goes back to an earlier line. from
      // is a copy, as push_back can move the strings.
      lines.push_back(i % 5 == 4 ? from : maker.Mutated(from));
      // Checks each step on indexes of its own, while the call after the loop takes all sixteen
      // lines through one pair of parsers, where what is kept builds up.
      expectSameIndex(lines[lines.size() - 2], lines.back());
    }
    expectSameReading(lines);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tavoro::assistant
