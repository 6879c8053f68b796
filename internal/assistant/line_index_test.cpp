// The stream parser reads lines through a LineIndex; the full JSON reader is the reference. Both
// must give the same events and the same gathered text for every line, valid or not.
#include "internal/assistant/line_index.h"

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
  StreamParser indexed;
  StreamParser full(/*full_reader=*/true);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    ASSERT_EQ(dump(indexed.ParseLine(line)), dump(full.ParseLine(line)));
    ASSERT_EQ(indexed.Text(), full.Text());
  }
}

std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(LineIndexTest, TrickyLinesReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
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
  auto assistant = [](const std::string& raw) {
    return R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + raw + R"("}]}})";
  };
  std::vector<std::string> lines;
  std::string answer = start + "\\n";
  for (int round = 0; round < 3; ++round) {
    for (const std::string& step : steps) {
      answer += step;
      lines.push_back(assistant(answer));
    }
    lines.push_back(R"({"type":"item.updated","item":{"type":"agent_message","text":")" + answer + R"("}})");
    // A second long text in one line, then a new message that does not extend the answer.
    lines.push_back(R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + answer +
                    R"("},{"type":"text","text":")" + answer + R"("}]}})");
    lines.push_back(assistant("\\n" + start + std::to_string(round)));
  }
  lines.push_back(R"({"type":"result","result":")" + answer + R"( end"})");
  expectSameReading(lines);
}

TEST(LineIndexTest, GrowingPlainAnswersReadAsTheFullReaderReadsThem) {
  // No escapes: the kept bytes are skipped only while valid UTF-8, and the steps cut sequences in
  // two, break them, and end the string in ways the reader rejects.
  const std::string start(LineIndex::kReuseMin, 'a');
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
      lines.push_back(assistant(answer + "\x01"));  // a control byte right after the kept bytes
      lines.push_back(R"({"type":"assistant","text":")" + answer);  // no closing quote
    }
    lines.push_back(assistant(answer + "\\n then escaped"));
    lines.push_back(assistant(answer + "\\n then escaped, longer"));
    lines.push_back(assistant(answer.substr(0, answer.size() - 1)));
  }
  expectSameReading(lines);
}

// Random lines from the members the parser reads, with random damage.
class lineMaker {
 public:
  explicit lineMaker(uint32_t seed) : rng_(seed) {}

  std::string Line() {
    std::string line = object(0);
    if (chance(25)) damage(line);
    if (chance(10)) line = pick({" ", "\t", "\r"}) + line + pick({"", " ", "\r", "\n"});
    return line;
  }

 private:
  bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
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
    const int n = below(depth == 0 ? 6 : 4) + (depth == 0 ? 1 : 0);
    for (int i = 0; i < n; ++i) {
      out += i ? "," : "";
      out += chance(10) ? " " : "";
      out += quoted(key());
      out += ':';
      out += value(depth);
    }
    out += '}';
    return out;
  }

  void damage(std::string& line) {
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
        line += pick({"x", "}", ",1", " "});
    }
  }

  std::mt19937 rng_;
};

TEST(LineIndexTest, RandomLinesReadAsTheFullReaderReadsThem) {
  auto lang = i18n::WithLang("en");
  lineMaker maker(20261227);
  for (int run = 0; run < 400; ++run) {
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) lines.push_back(maker.Line());
    expectSameReading(lines);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tavoro::assistant
