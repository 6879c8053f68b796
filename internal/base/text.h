// UTF-8 text helpers: Unicode white space, code-point cuts, Go-style quoting and case folding.
// Invalid UTF-8 is never an error: each invalid byte counts as one code point (U+FFFD when decoded).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavoro::base {

// Unicode White_Space: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
bool IsSpace(char32_t r);

// Decodes the code point at s[i] and advances i past it. An invalid or truncated sequence, an
// overlong form, a surrogate or a value above U+10FFFF gives U+FFFD and advances one byte.
// Requires i < s.size().
char32_t DecodeRune(std::string_view s, size_t& i);

// Appends the UTF-8 form of r; a surrogate or a value above U+10FFFF appends U+FFFD.
void AppendRune(std::string& out, char32_t r);

std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);

// Drop leading (and, for TrimChars, trailing) code points found in cutset, itself UTF-8.
std::string_view TrimLeftChars(std::string_view s, std::string_view cutset);
std::string_view TrimChars(std::string_view s, std::string_view cutset);

// The pieces between runs of white space; none when s is blank.
std::vector<std::string_view> Fields(std::string_view s);
// Fields joined by one space: inner runs collapse, both ends are trimmed.
std::string CollapseSpace(std::string_view s);
// CutRunes(CollapseSpace(s), n), reading s only as far as the first n code points of the result.
std::string CollapseSpaceCut(std::string_view s, size_t n);

// Go's strings.Split: n separators give n+1 pieces ("" gives one empty piece); an empty sep splits
// after each code point (each invalid byte alone).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

size_t RuneCount(std::string_view s);
// The first n code points of s (all of s when shorter); never ends inside a valid sequence.
std::string_view CutRunes(std::string_view s, size_t n);

bool ValidUTF8(std::string_view s);
// Each invalid byte becomes U+FFFD.
std::string ToValidUTF8(std::string_view s);

// Go's strconv.Quote (the %q verb): double quotes, \a \b \f \n \r \t \v \\ \" escapes, other bytes
// below 0x20 and 0x7F as \xNN, printable code points raw, other code points as \uXXXX or \UXXXXXXXX,
// invalid bytes as \xNN.
std::string Quote(std::string_view s);

std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
// Unicode simple lower-case mapping, code point by code point; invalid bytes are kept as they are.
std::string ToLower(std::string_view s);
// Equal under Unicode simple case folding ("K" = "k" = U+212A). Invalid bytes match only the same byte.
bool EqualFold(std::string_view a, std::string_view b);

// s followed by spaces up to width code points; s unchanged when it is already that wide.
std::string PadRight(std::string_view s, size_t width);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// s with every non-overlapping occurrence of `from` (left to right) replaced by `to`; an empty
// `from` changes nothing.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tavoro::base
