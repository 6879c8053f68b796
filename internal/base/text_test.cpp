/*
 * Checks UTF-8 text helpers for decoding, trimming, splitting, cutting, quoting, case mapping and
 * padding. One convention runs through the cases: a byte outside a valid sequence counts as one
 * code point of its own and is kept, unless the helper's job is to replace or escape it. Most
 * tests walk a table of inputs and expected results, and many use Quote to keep raw bytes readable
 * in failure messages. Two tests feed random text to a helper and compare it with a second route
 * built from other helpers.
 */
#include "internal/base/text.h"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the views into owned strings, since a vector of string_view has no operator== with a
// vector of string. The iterator-range constructor builds elements in place, so string's explicit
// constructor from string_view works here.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(IsSpace, ExactlyUnicodeWhiteSpace) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                             0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                             0x3000};
  // The cast is needed for printing: since C++20 the operator<< for char32_t on a char stream is
  // deleted.
  for (char32_t r : spaces) EXPECT_TRUE(IsSpace(r)) << std::hex << static_cast<uint32_t>(r);
  // Neighbours and look-alikes that are not White_Space.
  const char32_t others[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                             0x180E, 0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A, 0x205E, 0x2060,
                             0x3001, 0xFEFF, 0xFFFD, 'a'};
  for (char32_t r : others) EXPECT_FALSE(IsSpace(r)) << std::hex << static_cast<uint32_t>(r);
}

struct DecodeCase {
  std::string input;
  std::vector<std::pair<char32_t, size_t>> steps;  // code point and the index after it
};

TEST(DecodeRune, ValidSequencesAndInvalidBytesOneAtATime) {
  // A literal is split in two where a letter such as a or b follows a hex escape, because the
  // escape takes every hex digit after it. In the truncated row, E2 and 82 fail singly and
  // decoding resumes at 'a'.
  const DecodeCase cases[] = {
      {"a", {{'a', 1}}},
      {"\xC3\xA9", {{0xE9, 2}}},
      {"\xE2\x82\xAC", {{0x20AC, 3}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
      {"\xC0\x80", {{0xFFFD, 1}, {0xFFFD, 2}}},                           // overlong NUL
      {"\xE0\x80\xAF", {{0xFFFD, 1}, {0xFFFD, 2}, {0xFFFD, 3}}},          // overlong
      {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 2}, {0xFFFD, 3}}},          // surrogate
      {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 2}, {0xFFFD, 3}, {0xFFFD, 4}}},  // above U+10FFFF
      {"\xE2\x82" "a", {{0xFFFD, 1}, {0xFFFD, 2}, {'a', 3}}},            // truncated
      {"\x80\xBF", {{0xFFFD, 1}, {0xFFFD, 2}}},                           // lone continuations
      {"\xF5\xFF", {{0xFFFD, 1}, {0xFFFD, 2}}},
      {"\xEF\xBF\xBD", {{0xFFFD, 3}}},                                    // a real U+FFFD
  };
  for (const DecodeCase& c : cases) {
    std::vector<std::pair<char32_t, size_t>> got;
    // There is no increment because DecodeRune moves i past what it read. The loop ends only if
    // each call advances by at least one byte.
    for (size_t i = 0; i < c.input.size();) {
      char32_t r = DecodeRune(c.input, i);
      got.emplace_back(r, i);
    }
    EXPECT_EQ(got, c.steps) << Quote(c.input);
  }
}

TEST(AppendRune, EncodesBoundariesAndReplacesNonScalars) {
  // Neighbouring values sit where the encoded length grows: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000. Surrogates and values above 0x10FFFF come out as EF BF BD, which is U+FFFD. NUL
  // uses the count constructor, as a string made from the plain literal would be empty.
  const std::pair<char32_t, std::string> cases[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},         {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},     {0xDFFF, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [r, want] : cases) {
    std::string out = "x";
    AppendRune(out, r);
    EXPECT_EQ(out, "x" + want) << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  // The last two rows test byte boundaries. F0 E3 80 80 must lose only E3 80 80, although F0 is
  // itself a lead byte. In E3 80 80 80 the first three bytes are the space and the fourth is an
  // invalid byte that stays.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00A0\u3000 x y \u2028\t", "x y"},
      {"\u1680\u2000\u200Ax\u202F\u205F\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not white space
      {"\uFEFFx", "\uFEFFx"},
      {"\xFF x \xFE", "\xFF x \xFE"},      // invalid bytes are content
      {"\xF0\u3000", "\xF0"},              // a stray lead byte before a valid space
      {"\u3000\x80", "\x80"},              // a stray continuation after a valid space
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << Quote(in);
  EXPECT_EQ(TrimLeftSpace("\u3000 a \u3000"), "a \u3000");
  EXPECT_EQ(TrimRightSpace("\u3000 a \u3000"), "\u3000 a");
}

TEST(TrimChars, CutSetIsCodePointWise) {
  const std::string_view summary_cut = "#*-\u2022> ";
  EXPECT_EQ(TrimLeftChars("## \u2022 > Title -", summary_cut), "Title -");
  EXPECT_EQ(TrimLeftChars("\u2022\u2022x", summary_cut), "x");
  EXPECT_EQ(TrimLeftChars("#*-\u2022> ", summary_cut), "");
  // U+2023 shares its first two bytes with the bullet U+2022: it must not be cut byte by byte.
  EXPECT_EQ(TrimLeftChars("\u2023x", summary_cut), "\u2023x");
  EXPECT_EQ(TrimLeftChars("\xE2\x80x", summary_cut), "\xE2\x80x");
  EXPECT_EQ(TrimChars("--x--", "-"), "x");
  EXPECT_EQ(TrimChars("\u2022x\u2022", "\u2022"), "x");
  // The extra A2 is an invalid code point outside the set, so trimming from the right stops at
  // once and the bullet before it stays.
  EXPECT_EQ(TrimChars("x\xE2\x80\xA2\xA2", "\u2022"), "x\xE2\x80\xA2\xA2");
  EXPECT_EQ(TrimChars("abc", ""), "abc");
}

TEST(Fields, SplitAtRunsOfWhiteSpace) {
  EXPECT_THAT(strings(Fields("  a\u00A0b\u3000\u3000c\n")), ElementsAre("a", "b", "c"));
  EXPECT_THAT(Fields(""), IsEmpty());
  EXPECT_THAT(Fields("\u2028 \u3000"), IsEmpty());
  EXPECT_THAT(strings(Fields("\xFF \xFE")), ElementsAre("\xFF", "\xFE"));
  EXPECT_THAT(strings(Fields("one")), ElementsAre("one"));
}

TEST(CollapseSpace, JoinsWordsWithOneSpace) {
  EXPECT_EQ(CollapseSpace("\tHello \u00A0 world\u3000"), "Hello world");
  EXPECT_EQ(CollapseSpace("a\n\nb\r\nc"), "a b c");
  EXPECT_EQ(CollapseSpace(" \u3000 "), "");
}

// The cut must equal cutting the whole collapsed text, including a cut that ends on the joining space.
TEST(CollapseSpaceCut, EqualsCollapsingThenCutting) {
  struct Case {
    std::string s;
    size_t n;
    std::string want;
  };
  // For "  ab  cd" the collapsed text is "ab cd", so a cut at 3 keeps the joining space and a cut
  // at 2 does not. A lone byte 85 is content, but C2 85 encodes U+0085 and is white space.
  const Case cases[] = {
      {"\tHello \u00A0 world\u3000", 160, "Hello world"},
      {"  ab  cd", 3, "ab "},
      {"  ab  cd", 2, "ab"},
      {"ab \u3000cd", 4, "ab c"},
      {"\u4E2D\u2028\u4E2D", 2, "\u4E2D "},
      {"\xFF \xFE\x85", 3, "\xFF \xFE"},
      {"x\xC2\x85y", 5, "x y"},
      {" \u3000 ", 10, ""},
      {"abc", 0, ""},
      {"", 4, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CollapseSpaceCut(c.s, c.n), c.want) << Quote(c.s) << " " << c.n;

  // White space of one, two and three bytes is mixed with invalid bytes. No piece starts with a
  // continuation byte, so E2 82 stays truncated whatever follows it.
  const std::string pieces[] = {"a", "abcdefgh", " ", "\t\n", "\u00A0", "\u3000", "\u4E2D", "\xFF", "\xE2\x82", "\xC2\x85"};
  // The fixed seed repeats the same texts on each run. Using raw output with a modulo, not a
  // library distribution, keeps them the same across standard libraries.
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (size_t k = rng() % 40; k > 0; --k) text += pieces[rng() % std::size(pieces)];
    const size_t n = rng() % (text.size() + 3);
    // The expected value must collapse first: cutting the raw text would spend part of n on white
    // space that collapsing removes.
    EXPECT_EQ(CollapseSpaceCut(text, n), std::string(CutRunes(CollapseSpace(text), n))) << Quote(text) << " " << n;
  }
}

TEST(Split, BehavesLikeGoStringsSplit) {
  struct Case {
    std::string s, sep;
    std::vector<std::string> want;
  };
  // With a separator, empty text still gives one empty part; with an empty separator, text splits
  // into code points and empty text gives none. Matches are taken from the left, so in "a--b---c"
  // the third dash of the longer run starts "-c".
  const Case cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"", ",", {""}},
      {"a,", ",", {"a", ""}},
      {",", ",", {"", ""}},
      {"a--b---c", "--", {"a", "b", "-c"}},
      {"abc", "x", {"abc"}},
      {"ab\u00E9", "", {"a", "b", "\u00E9"}},
      {"\u00E9\xFF\xE2\x82", "", {"\u00E9", "\xFF", "\xE2", "\x82"}},
      {"", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(Split(c.s, c.sep)), c.want) << Quote(c.s) << " " << Quote(c.sep);
}

TEST(RuneCount, InvalidByteCountsAsOne) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},        {"abc", 3},          {"h\u00E9llo", 5},        {"\u65E5\u672C\u8A9E", 3},
      {"\U0001F600", 1}, {"a\xFF" "b", 3}, {"\xE2\x82", 2},          {"\xED\xA0\x80", 3},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(RuneCount(s), want) << Quote(s);
}

TEST(CutRunes, KeepsWholeSequences) {
  struct Case {
    std::string s;
    size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"h\u00E9llo", 2, "h\u00E9"},
      {"\u65E5\u672C\u8A9E", 2, "\u65E5\u672C"},
      {"\U0001F600x", 1, "\U0001F600"},
      {"a\xFF" "b", 2, "a\xFF"},
      {"\xE2\x82\xE2\x82\xAC", 2, "\xE2\x82"},  // a truncated sequence is two code points
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CutRunes(c.s, c.n), c.want) << Quote(c.s) << " " << c.n;
}

TEST(CutRunes, EveryCutOfMixedTextIsAPrefixOfWholeCodePoints) {
  // Nine code points: a, U+00E9, U+4E2D, U+1F600, FF, b, U+3000, E2 and 82. The first four form
  // the valid prefix that the loop tests with ValidUTF8.
  const std::string mixed = "a\u00E9\u4E2D\U0001F600\xFF" "b\u3000\xE2\x82";
  const size_t total = RuneCount(mixed);
  ASSERT_EQ(total, 9u);
  size_t previous = 0;
  for (size_t n = 0; n <= total + 1; ++n) {
    std::string_view cut = CutRunes(mixed, n);
    EXPECT_EQ(mixed.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(RuneCount(cut), std::min(n, total));
    EXPECT_GE(cut.size(), previous);
    previous = cut.size();
    if (n <= 4) {
      EXPECT_TRUE(ValidUTF8(cut)) << n;  // the valid prefix is never split
    }
  }
  // Both texts are 600 bytes long, so the limit must count code points: 160 of them take 480 bytes
  // of U+4E2D but 160 bytes of x.
  const std::string long_text(200 * 3, 'x');
  std::string han;
  for (int k = 0; k < 200; ++k) han += "\u4E2D";
  EXPECT_EQ(CutRunes(han, 160).size(), 160u * 3);
  EXPECT_EQ(CutRunes(long_text, 160).size(), 160u);
}

TEST(CutRunes, AgreesWithACodePointAtATimeOnMixedText) {
  const std::string pieces[] = {"a", "abcdefgh", std::string(13, 'x'), "\u00E9", "\u4E2D", "\U0001F600", "\xFF",
                                "\xE2\x82", " "};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (size_t k = rng() % 30; k > 0; --k) text += pieces[rng() % std::size(pieces)];
    const size_t n = rng() % (text.size() + 3);
    size_t want = 0;
    // The expected length comes from DecodeRune alone. Its result is dropped and only its movement
    // of want counts, until n code points are read or the text ends.
    for (size_t count = 0; count < n && want < text.size(); ++count) DecodeRune(text, want);
    EXPECT_EQ(CutRunes(text, n).size(), want) << Quote(text) << " " << n;
  }
}

TEST(ValidUTF8, ReplacesEachInvalidByte) {
  EXPECT_TRUE(ValidUTF8(""));
  EXPECT_TRUE(ValidUTF8("a\u00E9\U0001F600"));
  EXPECT_FALSE(ValidUTF8("a\xFF"));
  EXPECT_FALSE(ValidUTF8("\xED\xA0\x80"));
  EXPECT_EQ(ToValidUTF8("a\xFF" "b"), "a\uFFFD" "b");
  EXPECT_EQ(ToValidUTF8("\xE2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8("\u00E9\U0001F600"), "\u00E9\U0001F600");
}

TEST(Quote, MatchesGoStrconvQuote) {
  // Raw literals hold the escape text itself, while ordinary ones hold characters that Quote
  // leaves as they are. Invalid bytes become \x escapes, which keeps FF distinct from a real
  // U+FFFD. The row of control bytes states its length because it contains a NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"hi there", R"("hi there")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\"\\", R"("\"\\")"},
      {std::string("\x00\x01\x1F\x7F", 4), R"("\x00\x01\x1f\x7f")"},
      {"\xFF", R"("\xff")"},
      {"\xE2\x82", R"("\xe2\x82")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\u00E9\u65E5\u672C\U0001F600\uFFFD", "\"\u00E9\u65E5\u672C\U0001F600\uFFFD\""},
      {"\u0085", R"("\u0085")"},
      {"\u00A0", R"("\u00a0")"},
      {"\u00AD", R"("\u00ad")"},
      {"\u200B\u200F", R"("\u200b\u200f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u3000", R"("\u3000")"},
      {"\uFEFF", R"("\ufeff")"},
      {"\uE000", R"("\ue000")"},
      {"\uFFFF", R"("\uffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"a\u0301", "\"a\u0301\""},  // combining marks are printable
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

TEST(CaseASCII, LeavesOtherBytesAlone) {
  EXPECT_EQ(ToLowerASCII("\u00C0BcZ\xFF"), "\u00C0bcz\xFF");
  EXPECT_EQ(ToUpperASCII("stra\u00DFe\xFF"), "STRA\u00DFE\xFF");
}

TEST(ToLower, SimpleMappingAcrossScripts) {
  // Each code point maps to one code point, but byte lengths may change: U+0130 shrinks from two
  // bytes to one and U+023A grows from two to three.
  const std::pair<std::string, std::string> cases[] = {
      {"HeLLo", "hello"},
      {"\u00C0\u00C9\u00CE\u00D8\u00DE", "\u00E0\u00E9\u00EE\u00F8\u00FE"},
      {"\u00D7\u00DF", "\u00D7\u00DF"},                           // multiplication sign, sharp s
      {"\u0100\u0102\u0104\u0139\u0178\u017D", "\u0101\u0103\u0105\u013A\u00FF\u017E"},
      {"\u0130", "i"},
      {"\u0181\u01C4\u01C5\u01F1\u0220\u023A", "\u0253\u01C6\u01C6\u01F3\u019E\u2C65"},
      {"\u0391\u0392\u03A3\u03A9\u0386\u038F\u03F4", "\u03B1\u03B2\u03C3\u03C9\u03AC\u03CE\u03B8"},
      {"\u03C2", "\u03C2"},                                       // final sigma is already lower case
      {"\u0400\u0410\u042F\u0460\u04C0\u04D0\u0510", "\u0450\u0430\u044F\u0461\u04CF\u04D1\u0511"},
      {"\u0531\u0556", "\u0561\u0586"},
      {"\u10A0\u1C90", "\u2D00\u10D0"},
      {"\u13A0\u13F5", "\uAB70\u13FD"},
      {"\u1E00\u1E9E\u1EF8", "\u1E01\u00DF\u1EF9"},
      {"\u1F08\u1F59\u1FBC\u1FFB", "\u1F00\u1F51\u1FB3\u1F7D"},
      {"\u2126\u212A\u212B\u2160\u24B6", "\u03C9k\u00E5\u2170\u24D0"},
      {"\uFF21\uFF3A", "\uFF41\uFF5A"},
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},
      {"\u017F\u0131", "\u017F\u0131"},                           // long s and dotless i stay
      {"A\xFF" "B\xE2\x82", "a\xFF" "b\xE2\x82"},                 // invalid bytes kept
      {"\u4E2D\u6587", "\u4E2D\u6587"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ToLower(in), want) << Quote(in);
}

TEST(EqualFold, SimpleCaseFolding) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // Folding differs from comparing ToLower results: ToLower turns U+0130 into i, yet these do not
  // fold together, and it leaves U+017F alone, yet that folds with s. FF and U+FFFD also differ,
  // although DecodeRune returns 0xFFFD for both.
  const Case cases[] = {
      {"", "", true},
      {"Go", "GO", true},
      {"general:Proj", "GENERAL:proj", true},
      {"K", "\u212A", true},  // Kelvin sign
      {"k", "\u212A", true},
      {"s", "\u017F", true},  // long s
      {"S", "\u017F", true},
      {"\u00E5", "\u212B", true},  // Angstrom sign
      {"\u03C3", "\u03C2", true},  // final sigma
      {"\u03A3", "\u03C2", true},
      {"\u00B5", "\u039C", true},  // micro sign
      {"\u03B8", "\u03D1", true},
      {"\u03F4", "\u03B8", true},
      {"\u00DF", "\u1E9E", true},
      {"stra\u00DFe", "STRASSE", false},  // no length-changing folds
      {"\u0130", "i", false},             // Turkic forms only under T folding
      {"\u0131", "I", false},
      {"\u01C4", "\u01C5", true},
      {"\u01C5", "\u01C6", true},
      {"\u13A0", "\uAB70", true},
      {"\uFF21\uFF22", "\uFF41\uFF42", true},
      {"\u0414\u041E\u0411\u0420\u041E", "\u0434\u043E\u0431\u0440\u043E", true},
      {"\u1C80", "\u0412", true},
      {"\u0531", "\u0561", true},
      {"\u00E9", "e", false},
      {"a", "ab", false},
      {"ab", "a", false},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"\xFF", "\uFFFD", false},
      {"A\xFF", "a\xFF", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.want) << Quote(c.a) << " " << Quote(c.b);
    // Folding must be symmetric, so the reverse order is checked too.
    EXPECT_EQ(EqualFold(c.b, c.a), c.want) << Quote(c.b) << " " << Quote(c.a);
  }
}

TEST(PadRight, WidthCountsCodePoints) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  EXPECT_EQ(PadRight("\u65E5\u672C", 4), "\u65E5\u672C  ");
  EXPECT_EQ(PadRight("\xFF", 2), "\xFF ");
  EXPECT_EQ(PadRight("abcdef", 3), "abcdef");
  EXPECT_EQ(PadRight("", 0), "");
}

TEST(Join, SeparatorBetweenParts) {
  EXPECT_EQ(Join({}, ", "), "");
  EXPECT_EQ(Join({"a"}, ", "), "a");
  EXPECT_EQ(Join({"a", "", "b"}, ", "), "a, , b");
}

TEST(ReplaceAll, LeftToRightWithoutOverlap) {
  // The first match takes the first two letters, and the one left over is too short for another.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("<x>/mcp and <x>", "<x>", "http://h"), "http://h/mcp and http://h");
  EXPECT_EQ(ReplaceAll("abc", "", "z"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "abc", ""), "");
}

}  // namespace
}  // namespace tavoro::base
