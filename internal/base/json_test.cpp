/*
 * Tests the json reader, writer, value tree, object keys and record helpers, mostly by parsing a
 * text and comparing the tree or what Write makes of it. MustParse and ParseError wrap Parse for
 * its two outcomes. Where a table of cases cannot cover the ground, generated input is held
 * against a second opinion: GoDecodedString for strings, ScanNumberText for numbers,
 * RandomDocument for whole trees. The random engines have fixed seeds, so a failing round comes
 * back on the next run. Record and DecodeRecord near the end give the ObjectReader tests one field
 * of each supported shape.
 */
#include "internal/base/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/json_number.h"
#include "internal/base/text.h"

namespace tavoro::base::json {
namespace {

using ::testing::ElementsAre;
using namespace std::string_view_literals;

// A failed parse is recorded as a non-fatal failure and null is returned, so the test runs on.
// Callers that go straight to AsArray or AsObject count on the parse having worked.
Value MustParse(std::string_view text, const ParseOptions& options = {}) {
  auto v = Parse(text, options);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message());
  return v ? *v : Value();
}

// An unexpected success comes back as "parsed: " and the value, so the comparison with the wanted
// message fails and shows what was read.
std::string ParseError(std::string_view text, const ParseOptions& options = {}) {
  auto v = Parse(text, options);
  return v ? "parsed: " + Write(*v) : v.error().message();
}

// `want` is the exact text that Write must give for `value` with default options.
struct WriteCase {
  Value value;
  std::string want;
};

TEST(JsonWrite, StringEscapes) {
  const std::vector<WriteCase> cases = {
      {Value("plain text"), R"("plain text")"},
      {Value("q\" b\\ n\n r\r t\t"), R"("q\" b\\ n\n r\r t\t")"},
      {Value("nul\0 soh\x01 us\x1f bs\b ff\f"sv), R"("nul\u0000 soh\u0001 us\u001f bs\u0008 ff\u000c")"},
      {Value("<b>Tom & Jerry</b>"), R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {Value("line\xE2\x80\xA8para\xE2\x80\xA9"), R"("line\u2028para\u2029")"},
      {Value("del\x7f slash/ \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xEF\xBF\xBD"),
       "\"del\x7f slash/ \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      // One \ufffd per bad byte: a stray byte, a truncated sequence, an overlong form, a surrogate.
      {Value("a\xFFz"), R"("a\ufffdz")"},
      {Value("cut\xE4\xB8"), R"("cut\ufffd\ufffd")"},
      {Value("over\xC0\xAF"), R"("over\ufffd\ufffd")"},
      {Value("sur\xED\xA0\x80"), R"("sur\ufffd\ufffd\ufffd")"},
      {Value("big\xF4\x90\x80\x80"), R"("big\ufffd\ufffd\ufffd\ufffd")"},
      // Runs of other scripts ended by a line separator, a bad byte, an escape and the end.
      {Value("\xE4\xB8\xAD\xC3\xA9\xE2\x80\xA8\xE6\x96\x87\xFF\xF0\x9F\x98\x80<\xE4\xB8\xAD"),
       "\"\xE4\xB8\xAD\xC3\xA9\\u2028\xE6\x96\x87\\ufffd\xF0\x9F\x98\x80\\u003c\xE4\xB8\xAD\""},
      // Escapes right at eight-byte boundaries of the scan.
      {Value("12345678<2345678\"abcdefg\n"), R"("12345678\u003c2345678\"abcdefg\n")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.value), c.want);
}

// A Number keeps its text if the grammar allows it and is written as null if not, as for "01" or
// "1.". Doubles are written with their shortest digits: in plain form for 1e20 and 1e-6, with an
// exponent from 1e21 up and for 1e-7 and smaller. NaN and the infinities have no JSON form and
// become null.
TEST(JsonWrite, Numbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<WriteCase> cases = {
      {Value::Number("1.50"), "1.50"},
      {Value::Number("12345678901234567890"), "12345678901234567890"},
      {Value::Number("-0"), "-0"},
      {Value::Number("1E+2"), "1E+2"},
      {Value::Number("01"), "null"},
      {Value::Number("1."), "null"},
      {Value::Number(""), "null"},
      {Value(0), "0"},
      {Value(std::numeric_limits<int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value(size_t{42}), "42"},
      {Value(1.5), "1.5"},
      {Value(0.1), "0.1"},
      {Value(100.0), "100"},
      {Value(-2.25), "-2.25"},
      {Value(0.0), "0"},
      {Value(-0.0), "-0"},
      {Value(1e20), "100000000000000000000"},
      {Value(123456789012345678901.0), "123456789012345680000"},
      {Value(1e21), "1e+21"},
      {Value(1.5e300), "1.5e+300"},
      {Value(1e-6), "0.000001"},
      {Value(1.2345e-6), "0.0000012345"},
      {Value(1e-7), "1e-7"},
      {Value(-3e-10), "-3e-10"},
      {Value(1.234e-8), "1.234e-8"},
      {Value(1e-100), "1e-100"},
      {Value(5e-324), "5e-324"},
      {Value(1.7976931348623157e308), "1.7976931348623157e+308"},
      {Value(nan), "null"},
      {Value(inf), "null"},
      {Value(-inf), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(c.value), c.want);
}

// Both objects get their keys out of order, b before a and y before x, so sorting shows at both
// levels. The empty array and the empty object are there for the indented form.
Value SampleTree() {
  Object inner;
  inner.Set("y", Value(Array{}));
  inner.Set("x", Value("s"));
  Object root;
  root.Set("b", Value(Array{Value(1), Value(Object{})}));
  root.Set("a", Value(std::move(inner)));
  return Value(std::move(root));
}

TEST(JsonWrite, CompactAndIndented) {
  Value v = SampleTree();
  // Without sort_keys the members come out in the order they were set.
  EXPECT_EQ(Write(v), R"({"b":[1,{}],"a":{"y":[],"x":"s"}})");
  EXPECT_EQ(Write(v, {.indent = true}),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": {\n"
            "    \"y\": [],\n"
            "    \"x\": \"s\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(Write(v, {.indent = true, .sort_keys = true}),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"s\",\n"
            "    \"y\": []\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {}\n"
            "  ]\n"
            "}");
  // An empty container stays on one line even when indented, also at the top level.
  EXPECT_EQ(Write(Value(Array{}), {.indent = true}), "[]");
  EXPECT_EQ(Write(Value("x"), {.indent = true}), "\"x\"");
}

TEST(JsonWrite, SortKeysByBytesInsideArrays) {
  // Byte order puts B (0x42) before _ (0x5F), a (0x61) and z (0x7A). The key é goes last because
  // its first UTF-8 byte is 0xC3. The object sits inside an array, so the sort has to pass through
  // arrays to reach it.
  Value v = MustParse(R"([{"z":1,"\u00e9":2,"B":3,"_":4,"a":{"d":1,"c":2}}])");
  const std::string want = R"([{"B":3,"_":4,"a":{"c":2,"d":1},"z":1,"é":2}])";
  // This check comes before SortKeysDeep, which reorders v itself: on sorted members the sort_keys
  // option would prove nothing.
  EXPECT_EQ(Write(v, {.sort_keys = true}), want);
  SortKeysDeep(v);
  EXPECT_EQ(Write(v), want);
}

TEST(JsonRead, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"1 2", "invalid character '2' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"[-01]", "invalid character '1' after array element"},
      {"-", "unexpected end of JSON input"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"[1ex]", "invalid character 'x' in exponent of numeric literal"},
      {"+1", "invalid character '+' looking for beginning of value"},
      {".5", "invalid character '.' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {std::string("\0"sv), "invalid character '\\x00' looking for beginning of value"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {R"("\u12)", "unexpected end of JSON input"},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value"},
      {"[\x85]", "invalid character '\\u0085' looking for beginning of value"},
      {"\xFF", "invalid character '\xC3\xBF' looking for beginning of value"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.want) << c.text;
}

TEST(JsonRead, SyntaxErrorCarriesOffset) {
  auto v = Parse(R"({"a": [1, 2,, 3]})");
  ASSERT_FALSE(v.has_value());
  const SyntaxError* detail = As<SyntaxError>(v.error());
  ASSERT_NE(detail, nullptr);
  // Offsets count bytes from zero. `{"a": [1, 2,` takes bytes 0 to 11, so the second comma, the
  // first byte that fits nowhere, is at 12.
  EXPECT_EQ(detail->offset, 12u);
}

TEST(JsonRead, DepthCapIsAnErrorNotACrash) {
  // The text never closes its brackets, so the depth error must come while the reader is still
  // going down, before the end of input is noticed.
  EXPECT_EQ(ParseError(std::string(100000, '[')), "invalid character '[' exceeded max depth");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  EXPECT_EQ(ParseError(objects), "invalid character '{' exceeded max depth");
  // A caller cannot lift the cap past what destroying and writing a value can take.
  EXPECT_EQ(ParseError(std::string(100000, '['), {.max_depth = 1 << 30}),
            "invalid character '[' exceeded max depth");

  // Arrays and objects count alike towards the cap. With a cap of three, `[[[1]]]` passes, and in
  // `{"a":{"b":[{}]}}` the innermost brace is the fourth level and fails.
  ParseOptions three{.max_depth = 3};
  EXPECT_EQ(Write(MustParse("[[[1]]]", three)), "[[[1]]]");
  EXPECT_EQ(ParseError("[[[[]]]]", three), "invalid character '[' exceeded max depth");
  EXPECT_EQ(ParseError(R"({"a":{"b":[{}]}})", three), "invalid character '{' exceeded max depth");

  // A thousand levels are within the default cap and come back unchanged.
  std::string deepest = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(Write(MustParse(deepest)), deepest);
}

TEST(JsonRead, ByteOrderMarkOnlyWhenAllowed) {
  // The option drops one mark at the very start. A mark alone leaves no value to read, and one
  // further in is an invalid character even with the option set.
  ParseOptions bom{.allow_bom = true};
  EXPECT_EQ(Write(MustParse("\xEF\xBB\xBF{\"a\":1}", bom)), R"({"a":1})");
  EXPECT_EQ(Write(MustParse(" {}", bom)), "{}");
  EXPECT_EQ(ParseError("\xEF\xBB\xBF", bom), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("[\xEF\xBB\xBF]", bom), "invalid character 'ï' looking for beginning of value");
  EXPECT_EQ(ParseError("\xEF\xBB\xBF[]"), "invalid character 'ï' looking for beginning of value");
}

TEST(JsonRead, TrailingTextOnlyWhenAllowed) {
  // With this option reading ends after the first value, so "123abc" gives 123. The first value
  // itself must still be whole: "[1" fails as before.
  ParseOptions first{.allow_trailing = true};
  EXPECT_EQ(Write(MustParse("{\"a\":1}\n{\"b\":2}", first)), R"({"a":1})");
  EXPECT_EQ(Write(MustParse(" [1] garbage", first)), "[1]");
  EXPECT_EQ(Write(MustParse("123abc", first)), "123");
  EXPECT_EQ(ParseError("[1", first), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("", first), "unexpected end of JSON input");
  EXPECT_EQ(ParseError("{\"a\":1}\n{\"b\":2}"), "invalid character '{' after top-level value");
  // White space after the value is no trailing text and needs no option.
  EXPECT_EQ(Write(MustParse(" \t\r\n[1] \n")), "[1]");
}

TEST(JsonRead, LastDuplicateKeyWinsAtItsFirstPosition) {
  // The repeated a takes its later value but stays ahead of b, and b likewise ends as null in
  // second place. The object inside the array follows the same rule.
  Value v = MustParse(R"({"a":1,"b":2,"a":{"x":3},"c":[{"k":1,"k":2}],"b":null})");
  EXPECT_EQ(Write(v), R"({"a":{"x":3},"b":null,"c":[{"k":2}]})");

  // Large objects take another path to find duplicates.
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // After k0 to k39 come k3 and k39 once more. The size must stay 40, with the new values at
  // indexes 3 and 39 and the neighbour k38 untouched.
  text += R"("k3":"again","k39":"last"})";
  Value big = MustParse(text);
  const Object& obj = big.AsObject();
  ASSERT_EQ(obj.size(), 40u);
  EXPECT_EQ(obj.members[3].first, "k3");
  EXPECT_EQ(obj.members[3].second, Value("again"));
  EXPECT_EQ(obj.members[39].second, Value("last"));
  EXPECT_EQ(obj.members[38].second, Value(38));
}

TEST(JsonRead, StringsEscapesAndBadUnicode) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4E2D")", "A\xC3\xA9\xE4\xB8\xAD"},
      {R"("\u0000")", std::string("\0"sv)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00x")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83dx\ude00")", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\"", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"cut\xE4\xB8\"", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xE4\xB8\xAD\\n\xFF\"", "\xE4\xB8\xAD\n\xEF\xBF\xBD"},
      {"\"long plain prefix text\\tthen an escape\"", "long plain prefix text\tthen an escape"},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    ASSERT_TRUE(v.IsString()) << c.text;
    EXPECT_EQ(v.AsString(), c.want) << c.text;
  }
  // Keys get the same treatment.
  Value obj = MustParse("{\"k\xFF\":1,\"\\ud800\":2}");
  // Both keys hold an invalid piece, one a raw byte and the other an escaped lone surrogate, and
  // each decodes to U+FFFD.
  EXPECT_EQ(obj.AsObject().members[0].first, "k\xEF\xBF\xBD");
  EXPECT_EQ(obj.AsObject().members[1].first, "\xEF\xBF\xBD");
}

// Non-ASCII text is checked after the scan: a bad byte anywhere in a run, on either side of an
// eight-byte boundary and of an escape, is replaced and nothing around it is lost or repeated.
TEST(JsonRead, BadUTF8AtEveryPositionOfARun) {
  // pieces[i] decodes to decoded[i]. The cut sequence E4 B8 gives two replacement characters, one
  // per byte, while a lone C3 gives one.
  const std::string pieces[] = {"\xE4\xB8\xAD", "\xFF", "\xE4\xB8", "\xF0\x9F\x98\x80", "\xC3"};
  const std::string decoded[] = {"\xE4\xB8\xAD", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD",
                                 "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"};
  for (size_t kind = 0; kind < std::size(pieces); ++kind) {
    // Twenty start positions move the piece across the byte 8 and byte 16 boundaries of the run.
    for (size_t at = 0; at < 20; ++at) {
      for (const std::string_view escape : {"", "\\n", "\\u00e9"}) {
        const std::string before(at, 'a');
        const std::string text = "\"" + before + pieces[kind] + "bcdefghijk" + std::string(escape) + "xyz\"";
        const std::string want = before + decoded[kind] + "bcdefghijk" +
                                 (escape.empty() ? "" : escape == "\\n" ? "\n" : "\xC3\xA9") + "xyz";
        SCOPED_TRACE(testing::Message() << "kind " << kind << " at " << at << " escape " << escape);
        EXPECT_EQ(MustParse(text).AsString(), want);
        // The same string with \t put right after its opening quote; substr(1) drops the old
        // quote. The run now begins behind an escape instead of at the start of the string.
        const std::string escaped_first = "\"\\t" + text.substr(1);
        EXPECT_EQ(MustParse(escaped_first).AsString(), "\t" + want);
      }
    }
  }
}

// Plain runs are scanned 16 and 64 bytes at a time: a bad or a valid non-ASCII byte at any place of
// a long run, as value and as key, is found and decoded as a lone one is.
TEST(JsonRead, NonASCIIAnywhereInALongPlainRun) {
  // With SSE2, ScanPlain tests bytes 0 to 15 of a run and ScanPlainLong bytes 16 to 31, then
  // blocks of 64. Positions 0 to 159 therefore put the piece in both single tests and in two whole
  // blocks, 32 to 95 and 96 to 159.
  for (size_t at = 0; at < 160; ++at) {
    for (const auto& [piece, decoded] : {std::pair{"\xFF", "\xEF\xBF\xBD"}, std::pair{"\xE4\xB8\xAD", "\xE4\xB8\xAD"}}) {
      const std::string before(at, 'a');
      // The filler shrinks as `at` grows, so the run keeps its length and the piece alone moves.
      const std::string after(170 - at, 'z');
      const std::string text = before + piece + after;
      const std::string want = before + decoded + after;
      SCOPED_TRACE(testing::Message() << "at " << at << " piece " << (piece[0] == '\xFF' ? "bad" : "valid"));
      EXPECT_EQ(MustParse("\"" + text + "\"").AsString(), want);
      EXPECT_EQ(MustParse("{\"" + text + "\":1}").AsObject().members[0].first, want);
    }
  }
}

// After an escape the rest of a string is decoded sixteen bytes at a time: a bad or valid non-ASCII
// byte, a further escape or a raw control byte at any place of the following run, on either side of
// a block boundary and near the end of the input, is found as in a short string.
TEST(JsonRead, EscapedStringsDecodeEveryRunAfterTheEscape) {
  // `raw` is the spelling between the quotes, `decoded` the bytes it must turn into.
  struct Piece {
    std::string raw, decoded;
  };
  const Piece pieces[] = {{"\xFF", "\xEF\xBF\xBD"},
                          {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
                          {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                          {"\\t", "\t"},
                          {"\\u00e9", "\xC3\xA9"},
                          {"\\\"", "\""}};
  for (const Piece& piece : pieces) {
    for (size_t at = 0; at < 50; ++at) {
      // The tail sets how much plain text follows the piece: with 0 it touches the closing quote,
      // with 17 or 40 at least one more sixteen-byte block follows.
      for (size_t tail : {0, 3, 17, 40}) {
        const std::string before(at, 'a'), after(tail, 'z');
        const std::string text = "\"q\\n" + before + piece.raw + after + "\"";
        const std::string want = "q\n" + before + piece.decoded + after;
        SCOPED_TRACE(testing::Message() << base::Quote(text));
        // The string ends the input here, is followed by one byte in the array, and stands as a
        // key in the object, so the distance to the end of the input differs as well as the role.
        EXPECT_EQ(MustParse(text).AsString(), want);
        EXPECT_EQ(MustParse("[" + text + "]").AsArray()[0].AsString(), want);
        EXPECT_EQ(MustParse("{" + text + ":0}").AsObject().members[0].first, want);
      }
    }
  }
  // Three ways to go wrong behind an escape: a raw control byte, a missing closing quote and an
  // unknown escape. Each must fail however long the plain run before it is.
  for (size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'a');
    EXPECT_FALSE(Parse("\"\\n" + before + "\x01" + "zz\"").has_value()) << at;
    EXPECT_FALSE(Parse("\"\\n" + before).has_value()) << at;
    EXPECT_FALSE(Parse("\"\\n" + before + "\\x\"").has_value()) << at;
  }
}

// Decodes the bytes between a string's quotes as Go does, one code point at a time: an escape as
// its character, and a byte that begins no valid sequence as U+FFFD. Only the escapes that
// RandomNonASCIITextReadsAsGoDecodesIt writes are known.
std::string GoDecodedString(std::string_view raw) {
  std::string out;
  size_t i = 0;
  // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end of
  // the text fails the test below without reading outside `raw`.
  auto byte = [&raw](size_t at) { return at < raw.size() ? static_cast<unsigned char>(raw[at]) : 0u; };
  while (i < raw.size()) {
    const unsigned c = byte(i);
    if (c == '\\') {
      // Reads the next byte without a bounds test: a backslash in `raw` must be followed by the
      // rest of its escape, as it is in the pieces of the random test.
      const char e = raw[i + 1];
      if (e == 'u') {
        out += "\xC3\xA9";  // \u00e9
        i += 6;
      } else {
        // n stands for a newline; the other escapes used, \" and \\, stand for the character
        // itself.
        out += e == 'n' ? '\n' : e;
        i += 2;
      }
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The first byte gives the length. A stray continuation byte, 0x80 to 0xBF, gets 1 and is
    // refused by the n > 1 test below.
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    uint32_t r = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : c & 0x1F;
    bool ok = n > 1 && c < 0xF8;
    for (size_t k = 1; ok && k < n; ++k) {
      ok = (byte(i + k) & 0xC0) == 0x80;
      r = (r << 6) | (byte(i + k) & 0x3F);
    }
    // The smallest code point that needs n bytes; anything below it is an overlong form. E0 9F BF
    // decodes to 0x7FF, under 0x800, and is refused. The next line likewise refuses ED A0 80, the
    // surrogate 0xD800, and F4 90 80 80, which is 0x110000.
    const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    ok = ok && r >= least && r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF);
    if (ok) {
      out.append(raw.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, so the rest of a broken sequence is looked at again and gives its
      // own replacement characters.
      ++i;
    }
  }
  return out;
}

// Non-ASCII text is checked sixteen bytes at a time and byte by byte where that finds a break:
// random strings of valid and broken sequences at the edges of every range, escapes, and plain
// bytes, placed at the start, the middle and the end of the input (read from a block of the text's
// exact size), read as Go decodes them, as values and as keys.
TEST(JsonRead, RandomNonASCIITextReadsAsGoDecodesIt) {
  // The first five entries are the plain and valid pieces that the pick below favours, so they
  // must stay in front. Many of the others stand in pairs on either side of a limit, such as E0 9F
  // BF and E0 A0 80, or F4 8F BF BF and F4 90 80 80.
  const std::vector<std::string> pieces = {
      "a", "z ", "\xC3\xA9", "\xE6\x95\xB0", "\xF0\x9F\x98\x80", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80",
      "\xE0\x9F\xBF", "\xED\x9F\xBF", "\xED\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80",
      "\xF0\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xC0\xAF", "\xC1\xBF", "\xF5\x80\x80\x80",
      "\xFF", "\x80", "\xBF", "\xE6\x95", "\xF0\x9F\x98", "\xC3", "\\n", "\\\"", "\\u00e9", "\\\\"};
  std::mt19937_64 rng(11);
  for (int round = 0; round < 6000; ++round) {
    std::string raw;
    const size_t count = rng() % 40;
    for (size_t i = 0; i < count; ++i) {
      // Mostly letters and valid text, as prose is, so the blocks that do break stand alone.
      const size_t pick = rng() % 8 < 5 ? rng() % 5 : rng() % pieces.size();
      raw += pieces[pick];
    }
    // Computed from the joined text and not piece by piece, because neighbours can combine: E6 95
    // followed by a stray 80 is one valid character.
    const std::string want = GoDecodedString(raw);
    const std::string quoted = "\"" + raw + "\"";
    const std::string pad(rng() % 20, ' ');
    for (const std::string& text : {quoted, pad + "[" + quoted + "]", "{" + pad + quoted + ":" + quoted + "}"}) {
      // A heap block without a terminator or spare bytes, so a read past the text leaves the
      // allocation, where a memory checker can report it.
      const auto exact = std::make_unique<char[]>(text.size());
      std::memcpy(exact.get(), text.data(), text.size());
      auto v = Parse(std::string_view(exact.get(), text.size()));
      ASSERT_TRUE(v.has_value()) << base::Quote(text);
      // The value under test is the document itself, the array's element or, set below, the
      // object's first member. The pointer leads into v, which stays alive for the comparison.
      const Value* s = v->IsArray() ? &v->AsArray()[0] : &*v;
      if (v->IsObject()) {
        EXPECT_EQ(v->AsObject().members[0].first, want) << base::Quote(text);
        s = &v->AsObject().members[0].second;
      }
      EXPECT_EQ(s->AsString(), want) << base::Quote(text);
    }
  }
}

// Both failures stop with three containers open, the first inside a string as well. The parses
// after them use arrays, objects and escapes again and must show nothing of the abandoned members.
TEST(JsonRead, NothingCarriesOverFromAFailedParse) {
  EXPECT_FALSE(Parse(R"({"a":[1,2,{"b":"x\n)").has_value());
  EXPECT_FALSE(Parse(R"([{"k":1},{"k":[true,)").has_value());
  EXPECT_EQ(Write(MustParse(R"([3,{"c":"\t"}])")), R"([3,{"c":"\t"}])");
  EXPECT_EQ(Write(MustParse(R"({"z":{}})")), R"({"z":{}})");
}

TEST(JsonRead, LongEscapedStrings) {
  // Megabytes of escaped text (a tool's output) grow the decode buffer many times over.
  std::string decoded;
  for (int i = 0; i < 300000; ++i) decoded += "line ä¸­	"" + std::to_string(i) + ""\\n";
  std::string text;
  AppendString(text, decoded);
  // The text stands twice, so the second copy is decoded after the first has made the buffer grow.
  // Both must come out whole.
  Value v = MustParse("[" + text + "," + text + "]");
  ASSERT_EQ(v.AsArray().size(), 2u);
  EXPECT_EQ(v.AsArray()[0].AsString(), decoded);
  EXPECT_EQ(v.AsArray()[1].AsString(), decoded);
}

TEST(JsonRead, NumbersKeepTheirText) {
  Value v = MustParse(R"([1.50,-0,1E+2,12345678901234567890,0.000])");
  EXPECT_EQ(Write(v), R"([1.50,-0,1E+2,12345678901234567890,0.000])");
  // Equality goes by the text of a number, not its value.
  EXPECT_NE(MustParse("1.0"), MustParse("1"));

  struct IntCase {
    std::string text;
    std::optional<int64_t> want;
  };
  // Int64 takes integer literals within range. 1.0 and 1e3 give nothing although their values are
  // whole, and one step past either end of int64 gives nothing instead of wrapping round.
  const std::vector<IntCase> ints = {
      {"0", 0},
      {"-0", 0},
      {"42", 42},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(MustParse(c.text).Int64(), c.want) << c.text;
  EXPECT_EQ(Value("7").Int64(), std::nullopt);

  EXPECT_EQ(MustParse("1.5").Double(), 1.5);
  EXPECT_EQ(MustParse("-12e-1").Double(), -1.2);
  // Too large a number has no double, but one too small to represent reads as zero.
  EXPECT_EQ(MustParse("1e400").Double(), std::nullopt);
  EXPECT_EQ(MustParse("0.0001e-400").Double(), 0.0);
  auto tiny_negative = MustParse("-1e-400").Double();
  ASSERT_TRUE(tiny_negative.has_value());
  // A negative number that vanishes keeps its sign. An equality test would not show that, since
  // -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(*tiny_negative));
  // The exponent alone lies below the range of normal doubles, but the value is about 1.23e-301
  // and has a double.
  EXPECT_EQ(MustParse("123456789e-309").Double().has_value(), true);
}

// The reader takes plain integers on a short path of its own: every number, valid or broken, in
// every place a value can stand, must read as the full number grammar reads it.
TEST(JsonRead, NumbersReadAsTheNumberGrammarSays) {
  // `before` and `after` wrap the number into a document. `context` is how the reader's error goes
  // on when the number has ended and an unwanted byte follows.
  struct Place {
    std::string before, after, context;
  };
  const std::vector<Place> places = {{"", "", "after top-level value"},
                                     {"[", "]", "after array element"},
                                     {"[", ",1]", "after array element"},
                                     {R"({"k":)", "}", "after object key:value pair"},
                                     {"[", "", "after array element"}};
  // What the grammar says of `number` in `place`: its text kept, or the error and its offset.
  auto expected = [](const Place& place, const std::string& number) {
    const std::string text = place.before + number + place.after;
    const char* at = text.data() + place.before.size();
    const char* end = text.data() + text.size();
    NumberScan scan = ScanNumberText(at, end);
    auto error = [&](const char* stop, std::string_view context) {
      // The byte goes into the message as it stands, which is enough for the printable characters
      // used in these numbers.
      std::string message = stop == end ? "unexpected end of JSON input"
                                        : "invalid character '" + std::string(1, *stop) + "' " + std::string(context);
      return message + " at " + std::to_string((stop == end ? end : stop) - text.data());
    };
    if (*at != '-' && (*at < '0' || *at > '9')) return error(at, "looking for beginning of value");
    if (!scan.ok) return error(scan.stop, scan.what);
    if (scan.stop != at + number.size()) return error(scan.stop, place.context);
    // This is the place with an opening bracket and nothing behind the number: even a valid number
    // must fail there, at the end of the input.
    if (place.after.empty() && !place.before.empty()) return error(end, "");
    return "ok " + number;
  };
  auto actual = [](const Place& place, const std::string& number) {
    const std::string text = place.before + number + place.after;
    auto v = Parse(text);
    if (!v) return v.error().message() + " at " + std::to_string(As<SyntaxError>(v.error())->offset);
    // Finds the number again in whichever document the place made: an array's first element, the
    // member k or the value itself.
    const Value* n = v->IsArray() ? &v->AsArray()[0] : v->IsObject() ? v->Get("k") : &*v;
    return "ok " + n->NumberText();
  };

  // The fixed texts gather around limits: 2^53, both ends of int64, the largest and smallest
  // doubles, digit counts of 8 and of 15 to 17, and numbers broken off after each part.
  std::vector<std::string> numbers = {
      "0", "-0", "00", "-00", "01", "-01", "0.0", "-0.0", "0e0", "0E+1", "-0e-1", "7", "-7",
      "9007199254740991", "9007199254740992", "9007199254740993", "-9007199254740993",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551616", "123456789012345678901234567890", "1e308", "1e309", "-1e309", "5e-324",
      "2e-324", "4.9406564584124654e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
      "1.", "-1.", ".5", "-.5", "1e", "1e+", "1E-", "-", "--1", "-a", "1.5e3.2", "1x", "0x10", "1e5e",
      "0.e1", "12345678", "123456789012345", "1234567890123456", "12345678901234567"};
  // Random texts over the bytes of numbers, each starting as a number does.
  std::mt19937_64 rng(20250601);
  // Zero stands four times among the 18 characters, which makes leading zeros and runs of zeros
  // more frequent.
  const std::string alphabet = "0123456789000-+.eE";
  for (int i = 0; i < 4000; ++i) {
    // The first character is a digit or a minus, so these texts get past the test for a value's
    // first byte and reach the number scan.
    std::string n(1, "-0123456789"[rng() % 11]);
    for (size_t len = rng() % 12; len > 0; --len) n += alphabet[rng() % alphabet.size()];
    numbers.push_back(n);
  }
  for (const auto& number : numbers) {
    for (const auto& place : places) {
      EXPECT_EQ(actual(place, number), expected(place, number)) << place.before << number << place.after;
    }
  }
  // A few of them as they read, so the grammar itself is pinned down too.
  EXPECT_EQ(actual(places[1], "-01"), "invalid character '1' after array element at 3");
  EXPECT_EQ(actual(places[1], "1."), "invalid character ']' after decimal point in numeric literal at 3");
  EXPECT_EQ(actual(places[1], ".5"), "invalid character '.' looking for beginning of value at 1");
  EXPECT_EQ(actual(places[0], "1e"), "unexpected end of JSON input at 2");
  EXPECT_EQ(actual(places[3], "-"), "invalid character '}' in numeric literal at 6");
}

// Integers are scanned eight bytes at a time: after every length of digits, every byte ends the
// number where the grammar does.
TEST(JsonRead, IntegersEndAtTheFirstByteThatIsNoDigit) {
  for (size_t len = 1; len <= 20; ++len) {
    std::string digits;
    // The digits begin with 1, so the number does not end early at a leading zero.
    for (size_t i = 0; i < len; ++i) digits += "123456789"[i % 9];
    for (int c = 0; c < 256; ++c) {
      // The eight zeros keep enough input behind the tested byte for an eight-byte load. After a
      // point or an e they also serve as the digits that the grammar then asks for.
      const std::string text = digits + static_cast<char>(c) + "00000000";
      const NumberScan scan = ScanNumberText(text.data(), text.data() + text.size());
      const size_t stop = static_cast<size_t>(scan.stop - text.data());
      // Trailing text is allowed because the tested byte often ends the number, and the rest of
      // the text would otherwise make the parse fail.
      auto v = Parse(text, {.allow_trailing = true});
      SCOPED_TRACE(testing::Message() << len << " digits, then byte " << c);
      if (scan.ok) {
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->NumberText(), text.substr(0, stop));
      } else {
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(As<SyntaxError>(v.error())->offset, stop);
      }
    }
  }
}

TEST(JsonRead, RandomNumbersRoundTrip) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Integers of every length, both signs, and the ends of int64.
    int64_t n = static_cast<int64_t>(rng() >> (rng() % 64));
    if (i % 2 == 1) n = -n;
    // The two ends are set after the sign flip, since round 1 is odd and would turn the maximum
    // into its negative.
    if (i == 0) n = std::numeric_limits<int64_t>::min();
    if (i == 1) n = std::numeric_limits<int64_t>::max();
    const std::string int_text = std::to_string(n);
    Value v = MustParse("[" + int_text + "]").AsArray()[0];
    EXPECT_EQ(v.NumberText(), int_text);
    EXPECT_EQ(v.Int64(), n) << int_text;

    // Doubles from random bits (denormals included), as their shortest text.
    double d = std::bit_cast<double>(rng());
    // Random bits can spell NaN or an infinity, for which JSON has no number.
    if (!std::isfinite(d)) continue;
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back to the same double, so
    // the exact comparison below is right.
    const std::string double_text(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    Value w = MustParse(R"({"d":)" + double_text + "}");
    EXPECT_EQ(w.Get("d")->NumberText(), double_text);
    EXPECT_EQ(w.Get("d")->Double(), d) << double_text;
  }
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
  EXPECT_EQ(MustParse("9007199254740993").Double(), 9007199254740992.0);
  EXPECT_EQ(MustParse("5e-324").Double(), 5e-324);
  EXPECT_EQ(MustParse("1e309").Double(), std::nullopt);
  EXPECT_EQ(MustParse("1e308").Double(), 1e308);
}

// Short keys and values are copied word-wise: every length around the word sizes, as key and value.
TEST(JsonRead, ShortStringsOfEveryLength) {
  for (size_t len = 0; len <= 40; ++len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + i % 26);
    // The word starts with a, so it cannot equal the other key n and both members remain.
    Value v = MustParse("{\"" + text + "\":\"" + text + "\",\"n\":[\"" + text + "\"]}");
    ASSERT_EQ(v.AsObject().members.size(), 2u);
    EXPECT_EQ(v.AsObject().members[0].first, text);
    EXPECT_EQ(v.AsObject().members[0].second.AsString(), text);
    EXPECT_EQ(v.Get("n")->AsArray()[0].AsString(), text);
  }
}

// Short keys, strings and numbers are copied a fixed number of bytes at a time, and only where the
// text goes on that far. Read from a block of exactly the text's size, with every distance from
// such a value to the end of the text, each keeps its own bytes and nothing past the end is read.
TEST(JsonRead, ShortTextsAtEveryDistanceFromTheEnd) {
  for (size_t len = 0; len <= 17; ++len) {
    std::string word;
    for (size_t i = 0; i < len; ++i) word += static_cast<char>('a' + i);
    // One digit more than the word has letters, so the numbers run from 1 to 18 digits.
    const std::string digits = "1" + std::string(len, '7');
    // The document and the tree it must give. The last case puts an escape before the word in both
    // the key and the value, so strings that start with an escape are covered too.
    struct Case {
      std::string text;  // before the trailing space
      Value want;
    };
    const Case cases[] = {
        {"\"" + word + "\"", Value(word)},
        {digits, Value::Number(digits)},
        {"-" + digits + ".5e1", Value::Number("-" + digits + ".5e1")},
        {"{\"" + word + "\":" + digits + "}", Value(Object{{{word, Value::Number(digits)}}})},
        {"[true,\"" + word + "\"]", Value(Array{true, word})},
        {"{\"\\u0041" + word + "\":\"\\n" + word + "\"}", Value(Object{{{"A" + word, "\n" + word}}})},
    };
    for (const Case& c : cases) {
      // Spaces after the value are legal and only move the end of the input. With 0 the document
      // ends on the last byte of the block, with 16 a whole sixteen-byte read still fits behind
      // it.
      for (size_t space = 0; space <= 16; ++space) {
        const std::string text = c.text + std::string(space, ' ');
        const auto exact = std::make_unique<char[]>(text.size());
        std::memcpy(exact.get(), text.data(), text.size());
        auto v = Parse(std::string_view(exact.get(), text.size()));
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_EQ(*v, c.want) << text;
      }
    }
  }
}

// The reader's token and frame buffers grow while a value is read, the keys written ahead of
// their values. A document bigger than the buffers are kept at starts them from empty again, so
// reading it twice crosses every growth: each member must keep its own key and value.
TEST(JsonRead, WideAndDeepDocumentsGrowTheBuffersMidValue) {
  std::string text = "{";
  for (int i = 0; i < 40000; ++i) {
    if (i != 0) text += ',';
    text += "\"key_number_" + std::to_string(i) + "\":";
    // Every third value is an array of its own, so containers open and close between plain members
    // while the outer object is still growing.
    text += i % 3 == 0 ? "[" + std::to_string(i) + "]" : std::to_string(i);
  }
  // Two hundred nested arrays follow once the object is already wide, so depth grows on top of
  // width.
  text += ",\"deep\":" + std::string(200, '[') + "{\"k\":1}" + std::string(200, ']') + "}";
  for (int round = 0; round < 2; ++round) {
    const Value v = MustParse(text);
    EXPECT_EQ(Write(v), text);
  }
}

// Each container closes into its own place whichever kinds hold it, with siblings on either side.
TEST(JsonRead, NestedContainersOfEveryKind) {
  // Arrays and objects hold each other in all four combinations, some of them empty, with plain
  // values before and after.
  const std::string text =
      R"({"a":{"b":{"c":1},"d":[2,{"e":[]}],"f":3},"g":[[4,[5]],{"h":{}},6],"i":[{"j":[{"k":7}]}]})";
  EXPECT_EQ(Write(MustParse(text)), text);
  // The same key stands at several levels. The repeated inner a belongs to the object inside the
  // array, and the later "a":4 replaces that whole array without disturbing b.
  EXPECT_EQ(Write(MustParse(R"([{"a":[1,{"a":2,"a":3}],"a":4,"b":{"x":1,"x":[5]}},{"a":1}])")),
            R"([{"a":4,"b":{"x":[5]}},{"a":1}])");
}

// Random documents written by hand, with the tree they must read as built by Object::Set, which
// keeps a repeated key at its first position with its last value. Keys repeat (some spelled with
// escapes), strings mix plain, escaped and invalid bytes, containers nest and are often empty.
class RandomDocument {
 public:
  explicit RandomDocument(uint64_t seed) : rng_(seed) {}

  // Appends one value to `text` and returns the tree that text must read as. Both are built in the
  // same step, so no parser is needed to know the right answer.
  Value next(std::string& text, int depth) {
    space(text);
    Value v;
    // Cases 0 to 4 are the values without children, so from depth 7 on the nesting ends. Arrays
    // have two of the eight numbers and objects one.
    switch (pick(depth >= 7 ? 5 : 8)) {
      // v stays as constructed, which is null.
      case 0: text += "null"; break;
      case 1: text += "true"; v = Value(true); break;
      case 2: text += "false"; v = Value(false); break;
      case 3: {
        static const char* kNumbers[] = {"0", "-0", "7", "-12", "123456789012345", "1.5", "-2e10", "3E-2", "0.25"};
        const std::string lit = kNumbers[pick(std::size(kNumbers))];
        text += lit;
        v = Value::Number(lit);
        break;
      }
      case 4: v = Value(string(text, false)); break;
      case 5:
      case 6: {
        Array array;
        text += '[';
        for (size_t i = 0, n = pick(6); i < n; ++i) {
          if (i != 0) text += ',';
          array.push_back(next(text, depth + 1));
        }
        space(text);
        text += ']';
        v = Value(std::move(array));
        break;
      }
      default: {
        Object object;
        text += '{';
        for (size_t i = 0, n = pick(7); i < n; ++i) {
          if (i != 0) text += ',';
          space(text);
          // The key is drawn and written before the colon and before the value, so the text has
          // its parts in the right order whatever order the arguments of Set are evaluated in.
          std::string key = string(text, true);
          space(text);
          text += ':';
          object.Set(std::move(key), next(text, depth + 1));
        }
        space(text);
        text += '}';
        v = Value(std::move(object));
      }
    }
    space(text);
    return v;
  }

 private:
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  void space(std::string& text) {
    // One time in four a single white space byte goes in, one of the four kinds that JSON allows.
    if (pick(4) == 0) text += " \n\t\r"[pick(4)];
  }
  // Writes a quoted string and returns its text; keys come from a small set, so they repeat.
  std::string string(std::string& text, bool key) {
    struct Piece {
      const char* raw;
      const char* decoded;
    };
    // a and é are each listed plain and escaped, so repeats must be recognised by the decoded key,
    // not by its spelling. With eight entries and up to six members, repeats are frequent.
    static const Piece kKeys[] = {{"a", "a"}, {"\\u0061", "a"}, {"b", "b"}, {"", ""},
                                  {"cached_input_tokens", "cached_input_tokens"}, {"k\\n", "k\n"},
                                  {"\xC3\xA9", "\xC3\xA9"}, {"\\u00e9", "\xC3\xA9"}};
    // No piece ends in an unfinished sequence or half a surrogate pair, so joining pieces cannot
    // change what each decodes to, and the decoded text is simply their sum.
    static const Piece kPieces[] = {{"abc", "abc"}, {"\\n", "\n"}, {"\\\"", "\""}, {"\\u00e9", "\xC3\xA9"},
                                    {"\xE4\xB8\xAD", "\xE4\xB8\xAD"}, {"\xFF", "\xEF\xBF\xBD"},
                                    {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}, {"2025-06-01T10:00:00.123Z", "2025-06-01T10:00:00.123Z"}};
    std::string decoded;
    text += '"';
    if (key) {
      const Piece& k = kKeys[pick(std::size(kKeys))];
      text += k.raw;
      decoded = k.decoded;
    } else {
      for (size_t i = 0, n = pick(5); i < n; ++i) {
        const Piece& piece = kPieces[pick(std::size(kPieces))];
        text += piece.raw;
        decoded += piece.decoded;
      }
    }
    text += '"';
    return decoded;
  }

  std::mt19937_64 rng_;
};

TEST(JsonRead, RandomDocumentsReadAsTheirTrees) {
  RandomDocument doc(11);
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    const Value want = doc.next(text, 0);
    const Value got = MustParse(text);
    EXPECT_EQ(got, want) << text;
    // Comparing the written texts as well pins down the order of members and the spelling of
    // numbers.
    EXPECT_EQ(Write(got), Write(want)) << text;
  }
}

TEST(JsonRoundTrip, EncoderOutputReadsBackToTheSameBytes) {
  const std::string line =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"\u003cdiv\u003e \u0026 \u2028 中文 \"q\" \\ \n\t\u0001"}],)"
      R"("usage":{"input_tokens":12,"ratio":0.25,"big":1e+21}},"ok":true,"none":null,"empty":{},"list":[]})";
  Value v = MustParse(line);
  EXPECT_EQ(Write(v), line);
  // Indentation adds white space between tokens and nothing else, so the tree must be equal.
  Value again = MustParse(Write(v, {.indent = true}));
  EXPECT_EQ(again, v);
}

TEST(JsonValue, DeepValuesCopyCompareAndDestroyWithoutRecursion) {
  Value deep;
  // Built by hand, because the reader's depth cap refuses such a nesting. Handling it with one
  // call per level could use up the stack. Each level moves the one before it in, which avoids
  // copying the chain at every step.
  for (int i = 0; i < 100000; ++i) {
    Array wrap;
    wrap.push_back(std::move(deep));
    deep = Value(std::move(wrap));
  }
  Value copy = deep;
  EXPECT_EQ(copy, deep);
  // Replacing an element near the top of the copy drops nearly the whole chain below it, and must
  // leave `deep` as it was.
  copy.AsArray()[0].AsArray()[0] = Value(1);
  EXPECT_NE(copy, deep);
}

TEST(JsonValue, AssigningAChildToItsParent) {
  Value arr = MustParse(R"([[1,"two"],3])");
  // The source lives inside the value being overwritten. Assignment has to take the child out
  // before it releases the old array, or it would read freed memory.
  arr = std::move(arr.AsArray()[0]);
  EXPECT_EQ(Write(arr), R"([1,"two"])");
  Value obj = MustParse(R"({"a":{"b":[true]}})");
  // The same with a copy: the member must be copied before the object that holds it goes away.
  obj = *obj.Get("a");
  EXPECT_EQ(Write(obj), R"({"b":[true]})");
}

// Every kind assigned over every kind, copied and moved, and a value moved onto itself.
TEST(JsonValue, AssignmentBetweenEveryPairOfKinds) {
  // Short and long strings, and empty and filled containers, stand side by side, since their
  // storage may be released and taken over in different ways.
  const std::vector<Value> kinds = {
      Value(), Value(true), Value(12), Value("a string too long for the small buffer"), Value("s"),
      MustParse(R"([1,"x",[null]])"), MustParse(R"({"k":{"long key for the heap":"v"},"n":1.5})"),
      Value(Array()), Value(Object())};
  for (const Value& from : kinds) {
    for (const Value& over : kinds) {
      Value copied = over;
      copied = from;
      EXPECT_EQ(copied, from) << Write(from) << " over " << Write(over);
      Value moved = over;
      Value source = from;
      moved = std::move(source);
      EXPECT_EQ(moved, from) << Write(from) << " over " << Write(over);
      EXPECT_EQ(moved.kind(), from.kind());
    }
    // Self-assignment, first by move and then by copy. The value must keep its content both times,
    // which is more than the standard library promises for moves of its own types.
    Value self = from;
    Value& alias = self;
    self = std::move(alias);
    EXPECT_EQ(self, from);
    self = alias;
    EXPECT_EQ(self, from);
  }
}

TEST(JsonValue, MovingAMemberOverItsObject) {
  Value obj = MustParse(R"({"a":{"b":["x",{"c":null}]},"d":2})");
  obj = std::move(obj.AsObject().members[0].second);
  EXPECT_EQ(Write(obj), R"({"b":["x",{"c":null}]})");
  // `inner` refers to the object at index 1 of the array and is overwritten by its own member c,
  // so the change must appear inside obj and the array must keep its length.
  Value& inner = obj.AsObject().members[0].second.AsArray()[1];
  inner = std::move(inner.AsObject().members[0].second);
  EXPECT_EQ(Write(obj), R"({"b":["x",null]})");
}

TEST(JsonValue, DeepObjectsCopyCompareAndDestroyWithoutRecursion) {
  Value deep("leaf");
  for (int i = 0; i < 100000; ++i) {
    Object wrap;
    // The chain goes in first and n second, which is why the walk below can follow members[0] down
    // to the leaf.
    wrap.Set(i % 2 == 0 ? "even" : "odd", std::move(deep));
    wrap.Set("n", Value(i));
    deep = Value(std::move(wrap));
  }
  Value copy = deep;
  EXPECT_EQ(copy, deep);
  // Goes down in a loop to the single string at the bottom. Changing it there shows that
  // comparison really reaches the last of the 100000 levels and that the copy shares nothing with
  // `deep`.
  Value* leaf = &copy;
  while (leaf->IsObject()) leaf = &leaf->AsObject().members[0].second;
  EXPECT_EQ(leaf->AsString(), "leaf");
  *leaf = Value("changed");
  EXPECT_NE(copy, deep);
}

// Container buffers given back on one thread are taken again by trees of the same shape, on that
// thread or after crossing to another; a thread that ends gives back what it kept.
TEST(JsonValue, ContainerBuffersMoveBetweenTreesAndThreads) {
  const std::string line = R"({"a":[1,2,3],"b":{"c":[true,null],"d":{"e":"f"}},"g":[[],{}]})";
  std::vector<Value> made;
  // Built on this thread and destroyed on the other, so the buffers cross over.
  for (int i = 0; i < 200; ++i) made.push_back(MustParse(line));
  std::thread other([&made, &line] {
    for (Value& v : made) EXPECT_EQ(Write(v), line);
    made.clear();  // kept by this thread, which then ends
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Write(MustParse(line)), line);
  });
  // The thread uses `made` and `line` by reference, so it has to end before they do. The loop
  // below then runs after that thread has given back what it kept.
  other.join();
  for (int i = 0; i < 200; ++i) {
    Value v = MustParse(line);
    // Growing the inner array must not touch its neighbours, which show in the text compared next.
    v.AsObject().members[0].second.AsArray().push_back(Value(4));
    EXPECT_EQ(Write(v), R"({"a":[1,2,3,4],"b":{"c":[true,null],"d":{"e":"f"}},"g":[[],{}]})");
  }
}

// Keys up to 31 bytes live inside the key, longer ones in a block of their own: keys of every length
// around that edge, read plain and escaped, copied, moved, assigned over each other, compared and
// sorted, keep their bytes.
TEST(JsonObject, KeysOnBothSidesOfTheInlineLength) {
  // texts[n] is the text of length n. The picks further down, such as texts[31] and texts[32],
  // rely on that.
  std::vector<std::string> texts;
  for (size_t len = 0; len <= 70; ++len) {
    std::string text;
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('a' + (i * 7 + len) % 26);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    Key key(text);
    EXPECT_EQ(key.view(), text);
    Key copy(key);
    Key moved(std::move(copy));
    EXPECT_EQ(moved, text);
    // A key that has been moved from reads as empty, whether its text was inline or in a block.
    EXPECT_TRUE(copy.empty());
    // A short key, the longest inline one, the shortest with its own block and a clearly longer
    // one: together with the outer loop, assignment crosses the edge in both directions.
    for (const std::string& other : {texts[3], texts[31], texts[32], texts[60]}) {
      Key assigned(other);
      assigned = key;
      EXPECT_EQ(assigned, key);
      Key taken(other);
      taken = std::move(assigned);
      EXPECT_EQ(std::string(taken), text);
      EXPECT_EQ(key < Key(other), text < other);
      EXPECT_EQ(key == other, text == other);
    }
    Key& self = key;
    key = self;
    EXPECT_EQ(key, text);

    std::string escaped;
    for (char c : text) escaped += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 0xF];
    for (const std::string& spelled : {text, escaped}) {
      // The text of length one is b, so the member z is not a repeat of the key under test.
      Value v = MustParse("{\"" + spelled + "\":1,\"z\":{\"" + spelled + "\":[2]}}");
      Value copied = v;
      EXPECT_EQ(copied, v);
      EXPECT_EQ(copied.AsObject().members[0].first, text);
      ASSERT_NE(copied.Get("z")->Get(text), nullptr);
      EXPECT_EQ(Write(copied), "{\"" + text + "\":1,\"z\":{\"" + text + "\":[2]}}");
    }
  }
  Object o;
  // Inserted from the longest to the shortest, with the length as value, so after sorting each
  // value tells whether it is still with its own key.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) o.Set(*it, Value(static_cast<int64_t>(it->size())));
  // Takes a copy, since o is used again for Erase and Find below.
  Value sorted(o);
  SortKeysDeep(sorted);
  std::vector<std::string> want = texts;
  // std::string compares its characters as unsigned bytes, which is the order SortKeysDeep has to
  // give.
  std::sort(want.begin(), want.end());
  std::vector<std::string> got;
  for (const auto& [key, value] : sorted.AsObject().members) {
    got.push_back(key);
    EXPECT_EQ(value.Int64(), static_cast<int64_t>(key.size()));
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(o.Erase(texts[50]));
  EXPECT_EQ(o.Find(texts[50]), nullptr);
  EXPECT_NE(o.Find(texts[31]), nullptr);
}

TEST(JsonObject, SetFindErase) {
  Object o;
  o.Set("a", Value(1));
  o.Set("b", Value(2));
  o.Set("a", Value(3));
  // Setting a again changes its value and keeps its first place.
  EXPECT_EQ(Write(Value(o)), R"({"a":3,"b":2})");
  ASSERT_NE(o.Find("b"), nullptr);
  EXPECT_EQ(o.Find("c"), nullptr);
  EXPECT_TRUE(o.Erase("a"));
  // The second Erase finds nothing and says so with false.
  EXPECT_FALSE(o.Erase("a"));
  EXPECT_EQ(Write(Value(o)), R"({"b":2})");

  Value v(std::move(o));
  EXPECT_EQ(v.Get("b")->Int64(), 2);
  // The member exists but is a number: GetString gives nullptr and does not convert. Get on a
  // value that is no object gives nullptr as well.
  EXPECT_EQ(v.GetString("b"), nullptr);
  EXPECT_EQ(Value("x").Get("b"), nullptr);
}

// The defaults "keep" and -1 differ from an empty string and zero, so a field left alone can be
// told from one that was cleared.
struct Record {
  std::string name = "keep";
  int64_t count = -1;
  bool enabled = false;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> scopes;
  std::optional<Value> meta;
  std::string child_name;
};

// The chain runs through to its end even after a mismatch, and the last status() gives the first
// error. The function passed to Nested decodes the child with a reader of its own and returns that
// reader's status, so an error there names "child".
Status DecodeRecord(const Value& v, Record& r) {
  return ObjectReader(v, "record")
      .String("name", r.name)
      .Int64("count", r.count)
      .Bool("enabled", r.enabled)
      .StringList("tags", r.tags)
      .StringList("scopes", r.scopes)
      .Raw("meta", r.meta)
      .Nested("child", [&](const Value& c) { return ObjectReader(c, "child").String("name", r.child_name).status(); })
      .status();
}

TEST(JsonObjectReader, TypeMismatchFailsButOtherMembersStillFill) {
  Record r;
  auto st = DecodeRecord(
      MustParse(R"({"name":"n","count":"7","enabled":true,"tags":["a",1,null,"b"],"meta":{"x":1},"unknown":5})"),
      r);
  ASSERT_FALSE(st.has_value());
  // Two things are wrong here, count and the 1 in tags. The error kept is the one from count,
  // whose call comes first.
  EXPECT_EQ(st.error().message(), "json: cannot unmarshal string into field count of type int64");
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.count, -1);
  EXPECT_TRUE(r.enabled);
  // The number and the null each leave an empty string, so "b" keeps its index.
  EXPECT_THAT(r.tags, ElementsAre("a", "", "", "b"));
  ASSERT_TRUE(r.meta.has_value());
  EXPECT_EQ(Write(*r.meta), R"({"x":1})");
}

TEST(JsonObjectReader, MismatchTexts) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Int64 quotes the text of a number it refuses, while String says just "number". A list of the
  // wrong kind is reported as type []string, a wrong element as type string. If the record or the
  // child is no object, the message has the reader's own name and no field.
  const std::vector<Case> cases = {
      {R"({"name":5})", "json: cannot unmarshal number into field name of type string"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field count of type int64"},
      {R"({"count":99999999999999999999})",
       "json: cannot unmarshal number 99999999999999999999 into field count of type int64"},
      {R"({"enabled":"yes"})", "json: cannot unmarshal string into field enabled of type bool"},
      {R"({"tags":"a"})", "json: cannot unmarshal string into field tags of type []string"},
      {R"({"tags":[{}]})", "json: cannot unmarshal object into field tags of type string"},
      {R"({"scopes":{}})", "json: cannot unmarshal object into field scopes of type []string"},
      {R"({"child":[]})", "json: cannot unmarshal array into child"},
      {R"("text")", "json: cannot unmarshal string into record"},
      {"[]", "json: cannot unmarshal array into record"},
      {"true", "json: cannot unmarshal bool into record"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing carries over from the one before.
    Record r;
    auto st = DecodeRecord(MustParse(c.text), r);
    ASSERT_FALSE(st.has_value()) << c.text;
    EXPECT_EQ(st.error().message(), c.want) << c.text;
  }
}

TEST(JsonObjectReader, MissingAndNullKeepTheirZero) {
  Record r;
  r.tags = {"old"};
  // A null document decodes like an object without members.
  EXPECT_TRUE(DecodeRecord(MustParse("null"), r).has_value());
  EXPECT_TRUE(
      DecodeRecord(MustParse(R"({"name":null,"count":null,"tags":null,"scopes":null,"meta":null,"child":null})"), r)
          .has_value());
  EXPECT_EQ(r.name, "keep");
  EXPECT_EQ(r.count, -1);
  // A null list leaves the old entries standing and does not clear them.
  EXPECT_THAT(r.tags, ElementsAre("old"));
  EXPECT_FALSE(r.scopes.has_value());
  EXPECT_FALSE(r.meta.has_value());

  EXPECT_TRUE(DecodeRecord(MustParse(R"({"scopes":[],"count":-9223372036854775808,"child":{"name":"c"}})"), r)
                  .has_value());
  // An empty array sets the optional to an empty list, unlike the null above, which left it unset.
  // This is how the two stay apart.
  ASSERT_TRUE(r.scopes.has_value());
  EXPECT_TRUE(r.scopes->empty());
  EXPECT_EQ(r.count, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.child_name, "c");
}

TEST(JsonObjectWriter, OmitRulesAndNullLists) {
  std::vector<std::string> tags = {"a", "<b>"};
  // The third argument leaves a member out when it holds its zero: "empty", "zero" and "off" are
  // dropped, while "kept_empty" and "count" are written because the flag is not given. A list that
  // is not there becomes null and an empty one []. The raw value keeps the spelling 1.50.
  Value v = ObjectWriter()
                .String("name", "x")
                .String("empty", "", true)
                .String("kept_empty", "")
                .Int64("zero", 0, true)
                .Int64("count", 0)
                .Bool("off", false, true)
                .Bool("on", true, true)
                .StringList("none", std::nullopt)
                .StringList("tags", tags)
                .StringList("no_tags", std::vector<std::string>{})
                .Field("raw", MustParse(R"({"n":1.50})"))
                .Build();
  EXPECT_EQ(Write(v),
            R"({"name":"x","kept_empty":"","count":0,"on":true,"none":null,"tags":["a","\u003cb\u003e"],)"
            R"("no_tags":[],"raw":{"n":1.50}})");
}

}  // namespace
}  // namespace tavoro::base::json
