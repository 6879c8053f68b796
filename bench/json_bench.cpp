// JSON reader and writer throughput on agent-like transcript lines, beside RapidJSON (when its
// headers are installed) as a fast reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

#if __has_include(<rapidjson/document.h>)
#include <rapidjson/document.h>
// Set only when the header is found: without RapidJSON the comparison benchmarks at the end are
// left out, and the two for the project's own reader and writer still build.
#define TAVORO_HAVE_RAPIDJSON 1
#endif

namespace {

namespace json = tavoro::base::json;

// Deterministic generator of transcript-like content.
class Generator {
 public:
  // A xorshift step. A state of 0 would stay 0 for good, so the seed must be nonzero; the step
  // never turns a nonzero state into 0. A corpus that needs random content makes its own Generator
  // from this same seed, so its lines do not depend on which benchmarks ran before.
  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // n must be above 0, since it is the divisor; the result lies in 0 to n - 1. Callers that index
  // a table pass its entry count, so a table and its bound have to change together.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }

  std::string id(std::string_view prefix) {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out(prefix);
    // sizeof counts the literal's closing zero byte; taking one off leaves the 62 digits and
    // letters, so no zero byte gets into an id.
    for (int i = 0; i < 24; ++i) out += kAlphabet[below(sizeof kAlphabet - 1)];
    return out;
  }

  // Prose mixing English, CJK, punctuation and line breaks, about n bytes.
  std::string prose(size_t n) {
    static const char* kWords[] = {"the", "function", "returns", "error", "when", "file", "is", "missing",
                                   "we", "should", "update", "test", "config", "value", "path", "parser"};
    static const char* kCjk[] = {"修复", "这个", "问题", "测试", "文件", "配置", "函数", "返回", "错误"};
    std::string out;
    // Whole pieces are added until the length is reached, so the result may run a little past n
    // bytes but never ends inside a multi-byte character.
    while (out.size() < n) {
      // Of the 20 picks, 13 give an English word, 4 a pair of CJK words, and one each a line
      // break, a quoted word and a code span. Most of the text is thus copied plainly, with an
      // escape now and then.
      size_t pick = below(20);
      if (pick < 13) {
        out += kWords[below(16)];
      } else if (pick < 17) {
        out += kCjk[below(9)];
        out += kCjk[below(9)];
      } else if (pick == 17) {
        out += "\n";
      } else if (pick == 18) {
        out += "\"quoted\"";
      } else {
        out += "`code`";
      }
      out += below(8) == 0 ? ", " : " ";
    }
    return out;
  }

  // Source code with indentation, quotes, backslashes and the odd CJK comment, about n bytes.
  std::string code(size_t n) {
    static const char* kLines[] = {
        "func (s *Store) Load(path string) (*Config, error) {",
        "\tdata, err := os.ReadFile(path)",
        "\tif err != nil {",
        "\t\treturn nil, fmt.Errorf(\"read %s: %w\", path, err)",
        "\t}",
        "\t// 解析配置文件",
        "\tre := regexp.MustCompile(`\\d+\\.\\d+`)",
        "\tfor i := 0; i < len(items); i++ { total += items[i].Size }",
        "}",
        "const html = \"<div class=\\\"row\\\">&nbsp;</div>\"",
    };
    std::string out;
    while (out.size() < n) {
      out += kLines[below(10)];
      out += '\n';
    }
    return out;
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// A string as JSON.stringify writes it: the agents' own transcripts look like this.
void appendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // The bytes must be read as unsigned: where char is signed, the bytes of UTF-8 text above 0x7F
  // would be negative, pass the test for control characters and index kHex out of range. Read this
  // way they reach the last branch and are copied unescaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Wraps a message in the outer fields of a transcript line. The message goes in as it stands, so
// it must already be valid JSON, while type is quoted here. The line ends with the object's
// closing brace and no line break; toolResult relies on that brace being last.
std::string envelope(Generator& g, std::string_view type, const std::string& message, int turn) {
  std::string line = "{\"parentUuid\":";
  appendQuoted(line, g.id("uuid-"));
  line += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/Users/dev/work/tavoro-app\",\"sessionId\":";
  appendQuoted(line, "5f0c2b7e-8d1a-4c3e-9b62-0d4f7a1e9c33");
  line += ",\"version\":\"1.0.43\",\"gitBranch\":\"main\",\"type\":";
  appendQuoted(line, type);
  line += ",\"message\":" + message + ",\"uuid\":";
  appendQuoted(line, g.id("uuid-"));
  // The minute stays between 10 and 59, so it has two digits without padding: turn 49 gives 59 and
  // turn 50 starts again at 10.
  line += ",\"timestamp\":\"2025-06-01T10:" + std::to_string(10 + turn % 50) + ":00.123Z\"}";
  return line;
}

std::string userPrompt(Generator& g, int turn) {
  std::string msg = "{\"role\":\"user\",\"content\":";
  appendQuoted(msg, g.prose(100 + g.below(2000)));
  msg += "}";
  return envelope(g, "user", msg, turn);
}

std::string assistantTurn(Generator& g, int turn) {
  std::string msg = "{\"id\":";
  appendQuoted(msg, g.id("msg_"));
  msg += ",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4\",\"content\":[";
  msg += "{\"type\":\"text\",\"text\":";
  appendQuoted(msg, g.prose(200 + g.below(6000)));
  msg += "},{\"type\":\"tool_use\",\"id\":";
  appendQuoted(msg, g.id("toolu_"));
  msg += ",\"name\":\"Edit\",\"input\":{\"file_path\":\"/Users/dev/work/tavoro-app/internal/config/store.go\",";
  msg += "\"old_string\":";
  appendQuoted(msg, g.code(200 + g.below(3000)));
  msg += ",\"new_string\":";
  appendQuoted(msg, g.code(200 + g.below(3000)));
  msg += ",\"replace_all\":false}}],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":";
  msg += std::to_string(g.below(5000)) + ",\"cache_creation_input_tokens\":" + std::to_string(g.below(90000));
  msg += ",\"cache_read_input_tokens\":" + std::to_string(g.below(900000)) + ",\"output_tokens\":";
  msg += std::to_string(g.below(4000)) + ",\"service_tier\":\"standard\"}}";
  return envelope(g, "assistant", msg, turn);
}

std::string toolResult(Generator& g, int turn) {
  // The inner draw picks the size class: one result in four or so may ask for up to 200999 bytes,
  // the others for at most 20999. The rare long strings then make up a large share of the corpus,
  // as its throughput is counted in bytes.
  std::string output = g.code(1000 + g.below(g.below(4) == 0 ? 200000 : 20000));
  std::string msg = "{\"role\":\"user\",\"content\":[{\"tool_use_id\":";
  appendQuoted(msg, g.id("toolu_"));
  msg += ",\"type\":\"tool_result\",\"content\":";
  appendQuoted(msg, output);
  msg += ",\"is_error\":false}]}";
  std::string line = envelope(g, "user", msg, turn);
  // Takes off the envelope's closing brace so that toolUseResult can follow as one more member of
  // the same object; the last of the two braces appended at the end closes it again.
  line.pop_back();
  line += ",\"toolUseResult\":{\"stdout\":";
  // The first half of the output is repeated as stdout. UTF-8 continuation bytes have the form
  // 10xxxxxx, so the cut moves back until it stands on the first byte of a character: if a
  // three-byte character starts at 499 and half is 500, the cut becomes 499. A split character
  // would make the line invalid UTF-8.
  size_t half = output.size() / 2;
  while (half > 0 && (static_cast<unsigned char>(output[half]) & 0xC0) == 0x80) --half;  // whole characters
  appendQuoted(line, output.substr(0, half));
  line += ",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}}";
  return line;
}

struct Corpus {
  std::vector<std::string> lines;
  // Sum of the line lengths, without line breaks. The parse benchmarks multiply it by the
  // iterations to get their throughput, so it must be filled in after the last line is added.
  size_t bytes = 0;
};

// A session's worth of lines: prompts, assistant turns with edits, and tool results up to ~200 KB.
const Corpus& transcript() {
  // The static is built once, on first use, and later calls return the same lines. The benchmarks
  // ask for their corpus before their timed loop, so building these 900 lines is not measured.
  static const Corpus corpus = [] {
    Corpus c;
    Generator g;
    for (int turn = 0; turn < 300; ++turn) {
      c.lines.push_back(userPrompt(g, turn));
      c.lines.push_back(assistantTurn(g, turn));
      c.lines.push_back(toolResult(g, turn));
    }
    for (const auto& l : c.lines) c.bytes += l.size();
    return c;
  }();
  return corpus;
}

// Short structured lines (token counts, small events): objects and numbers rather than long text.
std::string tokenCount(Generator& g, int turn) {
  auto usage = [&g] {
    size_t in = g.below(200000), out = g.below(8000);
    return "{\"input_tokens\":" + std::to_string(in) + ",\"cached_input_tokens\":" + std::to_string(in / 2) +
           ",\"output_tokens\":" + std::to_string(out) + ",\"reasoning_output_tokens\":" +
           std::to_string(out / 3) + ",\"total_tokens\":" + std::to_string(in + out) + "}";
  };
  std::string line = "{\"timestamp\":\"2025-06-01T10:" + std::to_string(10 + turn % 50) +
                     ":00.123Z\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{";
  line += "\"total_token_usage\":" + usage() + ",\"last_token_usage\":" + usage();
  // The percentage is put together from a whole part and one digit, so 42 and 7 give 42.7. With
  // the tags at the end, a line holds integers, a fraction, a negative number with an exponent,
  // both booleans and null.
  line += ",\"model_context_window\":272000},\"rate_limits\":{\"primary\":{\"used_percent\":" +
          std::to_string(g.below(100)) + "." + std::to_string(g.below(10)) +
          ",\"window_minutes\":300,\"resets_in_seconds\":" + std::to_string(g.below(18000)) +
          "},\"secondary\":null},\"tags\":[\"cli\",\"exec\",true,false,null,-1.5e-3]}}";
  return line;
}

const Corpus& events() {
  static const Corpus corpus = [] {
    Corpus c;
    Generator g;
    for (int turn = 0; turn < 20000; ++turn) c.lines.push_back(tokenCount(g, turn));
    for (const auto& l : c.lines) c.bytes += l.size();
    return c;
  }();
  return corpus;
}

// A back-filled history's lines: a prompt of a few dozen words, then two streamed copies of the
// answer with a short edit, the shape of the scan benchmark's generated sessions (~1 KB a line).
const Corpus& history() {
  static const Corpus corpus = [] {
    // The last entry is a backslash followed by the letter n, not a line break, so appendQuoted
    // doubles its backslash. With the quoted word and the multi-byte entries, a text mixes plain
    // runs, escapes and UTF-8.
    static const char* kWords[] = {"alpha", "beta", "gamma", "数据", "函数", "refactor", "<div>", "\"quoted\"",
                                   "path/to/file.cpp", "token", "é", "\\n"};
    Corpus c;
    Generator g;
    auto words = [&g](int n) {
      std::string out;
      for (int i = 0; i < n; ++i) {
        if (i > 0) out += ' ';
        out += kWords[g.below(12)];
      }
      return out;
    };
    for (int turn = 0; turn < 6000; ++turn) {
      const std::string session = "0000" + std::to_string(turn / 60) + "-0000-4000-8000-00000000" + std::to_string(turn);
      const std::string project = "/Users/dev/proj" + std::to_string(turn % 40);
      const std::string stamp = "\"2025-06-01T10:" + std::to_string(10 + turn % 50) + ":00.000Z\"";
      const std::string user_id = "u" + std::to_string(turn);
      std::string line = "{\"parentUuid\":null,\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"" + project +
                         "\",\"sessionId\":\"" + session +
                         "\",\"version\":\"2.0.0\",\"gitBranch\":\"main\",\"type\":\"user\",\"message\":{\"role\":\"user\","
                         "\"content\":";
      appendQuoted(line, words(40));
      line += "},\"uuid\":\"" + user_id + "\",\"timestamp\":" + stamp + "}";
      c.lines.push_back(std::move(line));
      // Both copies share the message id, the request id and the parent prompt. They differ in the
      // uuid suffix, in the output tokens (50, then 100) and in their text, which is drawn anew
      // for each. With the prompt that makes three lines a turn, 18000 in all.
      for (int copy = 0; copy < 2; ++copy) {
        std::string a = "{\"parentUuid\":\"" + user_id + "\",\"isSidechain\":false,\"cwd\":\"" + project +
                        "\",\"sessionId\":\"" + session + "\",\"type\":\"assistant\",\"requestId\":\"req_" +
                        std::to_string(turn) + "\",\"message\":{\"id\":\"msg_" + std::to_string(turn) +
                        "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":["
                        "{\"type\":\"text\",\"text\":";
        appendQuoted(a, words(120));
        a += "},{\"type\":\"tool_use\",\"id\":\"t" + std::to_string(turn) +
             "\",\"name\":\"Edit\",\"input\":{\"file_path\":\"" + project + "/src/f" + std::to_string(turn) +
             ".cpp\",\"old_string\":";
        appendQuoted(a, words(30));
        a += ",\"new_string\":";
        appendQuoted(a, words(30));
        a += "}}],\"usage\":{\"input_tokens\":" + std::to_string(10 + turn) +
             ",\"cache_creation_input_tokens\":100,\"cache_read_input_tokens\":2000,\"output_tokens\":" +
             std::to_string(50 * (copy + 1)) + "}},\"uuid\":\"a" + std::to_string(turn) + "-" + std::to_string(copy) +
             "\",\"timestamp\":" + stamp + "}";
        c.lines.push_back(std::move(a));
      }
    }
    for (const auto& l : c.lines) c.bytes += l.size();
    return c;
  }();
  return corpus;
}

// The new part of a transcript a hook reads, as bench/hook_bench.sh writes it: lines of about 2 KB,
// a prompt every eighth line and otherwise an answer with its text and one edit.
const Corpus& hookDelta() {
  static const Corpus corpus = [] {
    std::string pad;
    while (pad.size() < 1500) pad += "lorem ipsum ";
    // Twelve characters repeated 125 times make exactly 1500, so nothing is cut here. The pad
    // holds nothing that JSON must escape and can be pasted into the lines below without
    // appendQuoted.
    pad.resize(1500);
    Corpus c;
    for (int i = 0; i < 2000; ++i) {
      const std::string id = "new-" + std::to_string(i);
      if (i % 8 == 0) {
        c.lines.push_back("{\"type\":\"user\",\"uuid\":\"u" + id +
                          "\",\"message\":{\"role\":\"user\",\"content\":\"please change file " + std::to_string(i) +
                          ": " + pad + "\"}}");
      } else {
        c.lines.push_back("{\"type\":\"assistant\",\"uuid\":\"a" + id + "\",\"message\":{\"id\":\"msg_" + id +
                          "\",\"model\":\"claude-sonnet-4-5\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
                          "\"text\":\"" + pad + "\"},{\"type\":\"tool_use\",\"id\":\"t" + id +
                          "\",\"name\":\"Edit\",\"input\":{\"file_path\":\"/w/src/f" + std::to_string(i % 50) +
                          ".go\",\"old_string\":\"a\",\"new_string\":\"b\"}}],\"usage\":{\"input_tokens\":1200,"
                          "\"output_tokens\":300,\"cache_read_input_tokens\":9000}}}");
      }
    }
    for (const auto& l : c.lines) c.bytes += l.size();
    return c;
  }();
  return corpus;
}

// Argument 0: transcript lines; 1: short structured lines; 2: history lines; 3: a hook's new lines.
const Corpus& corpusFor(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return transcript();
    case 1: return events();
    case 2: return history();
    default: return hookDelta();
  }
}

void BM_TavoroParse(benchmark::State& state) {
  const Corpus& c = corpusFor(state);
  for (auto _ : state) {
    for (const auto& line : c.lines) {
      // The parsed value lives for one pass of the loop, so the time covers freeing it as well as
      // building it.
      auto v = json::Parse(line);
      if (!v) state.SkipWithError(v.error().message().c_str());
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_TavoroParse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_TavoroWrite(benchmark::State& state) {
  const Corpus& c = corpusFor(state);
  // Every line is parsed before the timed loop, so writing alone is measured. The byte count is
  // taken from the writer's own output, not from the corpus, because the same value need not be
  // written with the same number of bytes as it was read from.
  std::vector<json::Value> values;
  size_t bytes = 0;
  for (const auto& line : c.lines) {
    values.push_back(*json::Parse(line));
    bytes += json::Write(values.back()).size();
  }
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(json::Write(v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TavoroWrite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

#ifdef TAVORO_HAVE_RAPIDJSON
template <unsigned kFlags>
void rapidjsonParse(benchmark::State& state) {
  const Corpus& c = corpusFor(state);
  for (auto _ : state) {
    for (const auto& line : c.lines) {
      // A new document for each line means memory is not carried over from one line to the next,
      // which matches the fresh value per line in BM_TavoroParse.
      rapidjson::Document doc;
      doc.Parse<kFlags>(line.data(), line.size());
      if (doc.HasParseError()) state.SkipWithError("rapidjson parse error");
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_RapidJSONParse(benchmark::State& state) { rapidjsonParse<rapidjson::kParseDefaultFlags>(state); }
BENCHMARK(BM_RapidJSONParse)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Checking UTF-8 as the project's reader always does.
void BM_RapidJSONParseValidated(benchmark::State& state) {
  rapidjsonParse<rapidjson::kParseValidateEncodingFlag>(state);
}
BENCHMARK(BM_RapidJSONParseValidated)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Both readers in turns within one run, so load on a shared processor slows them alike: the
// counters give each one's MB/s and the ratio of this reader's speed to RapidJSON's (DOM, and DOM
// with UTF-8 checked as this reader always does).
void BM_ReadSpeedRatio(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  const Corpus& c = corpusFor(state);
  clock::duration ours{}, dom{}, validated{};
  auto timed = [&](clock::duration& total, auto&& parse_all) {
    const clock::time_point start = clock::now();
    parse_all();
    total += clock::now() - start;
  };
  // The parse flags are a template parameter that no argument can supply, so the calls below have
  // to name operator() with the flags.
  auto rapid = [&]<unsigned kFlags>() {
    for (const auto& line : c.lines) {
      rapidjson::Document doc;
      doc.Parse<kFlags>(line.data(), line.size());
      if (doc.HasParseError()) state.SkipWithError("rapidjson parse error");
      benchmark::DoNotOptimize(doc);
    }
  };
  for (auto _ : state) {
    // Every iteration makes three full passes over the corpus, one per reader setup, each added to
    // its own total. The time the library reports for this benchmark is therefore the sum of the
    // three; the counters tell them apart.
    timed(ours, [&] {
      for (const auto& line : c.lines) {
        auto v = json::Parse(line);
        if (!v) state.SkipWithError(v.error().message().c_str());
        benchmark::DoNotOptimize(v);
      }
    });
    timed(dom, [&] { rapid.template operator()<rapidjson::kParseDefaultFlags>(); });
    timed(validated, [&] { rapid.template operator()<rapidjson::kParseValidateEncodingFlag>(); });
  }
  // MB of 10^6 bytes, the unit of the speed goal (bytes_per_second above counts MiB).
  const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(c.bytes) / 1e6;
  auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
  state.counters["ours_MBps"] = megabytes / seconds(ours);
  state.counters["dom_MBps"] = megabytes / seconds(dom);
  // All three passes read the same bytes, so the ratio of speeds is the inverse ratio of times: 3
  // s for RapidJSON against 2 s here gives 1.5, and a value above 1 means this reader is faster.
  state.counters["ratio_dom"] = seconds(dom) / seconds(ours);
  state.counters["ratio_validated"] = seconds(validated) / seconds(ours);
}
BENCHMARK(BM_ReadSpeedRatio)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
