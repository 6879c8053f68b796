/*
 * Extracts a bare file name from a Content-Disposition value and tests whether a name can stand as
 * a single path element. parseDispositionFilename lets parseParams split the value into
 * parameters, then cuts "filename" down to its last element. The consume helpers take the view by
 * reference and move it past what they read, so the parser's position is the view itself. A value
 * that does not parse gives an empty name, not an error. IsSafeFileName is a separate step for the
 * caller, since a name such as ".." comes through the extraction unchanged.
 */
#include "internal/remote/disposition.h"

#include <map>
#include <optional>

#include "internal/base/text.h"

namespace tavoro::remote {

namespace {

// These characters end a token, and they are the ones a backslash can escape inside a quoted
// string.
bool isTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

bool isTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Visible ASCII only: blanks, control characters and bytes from 0x80 up end a token, so a name
  // containing them has to be quoted or percent-encoded.
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

// An empty result means that no token starts here, and s is then unchanged.
std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

// A token or a quoted string; nullopt when neither is there.
std::optional<std::string> consumeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view token = consumeToken(s);
    if (token.empty()) return std::nullopt;
    return std::string(token);
  }
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // s moves only once the closing quote is found, and past that quote.
      s.remove_prefix(i + 1);
      return out;
    }
    // Browsers send unescaped Windows paths ("C:\dir\f.txt"): a backslash escapes only a special.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      // Taken literally, so an escaped quote does not end the string: "a\"b" gives a"b. In
      // "C:\dir\f.txt" the backslashes stay, as d and f are not specials.
      out += s[++i];
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  // The text ended without a closing quote.
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A missing digit counts as a wrong one, so "%4" at the end fails. "%C3" gives 12 * 16 + 3 =
    // 195.
    const int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own step passes the "%" position.
    i += 2;
  }
  return out;
}

// charset'language'percent-encoded text; only US-ASCII and UTF-8 are understood.
std::optional<std::string> decodeExtended(std::string_view value) {
  // In utf-8'en'a%20b the quotes at 5 and 8 separate the parts, and the text is "a b". Later
  // quotes belong to the text.
  const size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = base::ToLowerASCII(value.substr(0, first));
  if (charset != "us-ascii" && charset != "utf-8") return std::nullopt;
  std::string_view encoded = value.substr(second + 1);
  if (encoded.empty()) return std::nullopt;
  return percentUnescape(encoded);
}

// The parameters of a disposition value; nullopt when it does not parse.
std::optional<std::map<std::string, std::string>> parseParams(std::string_view v) {
  v = trimLeft(v);
  // The leading type, such as "attachment", must be there but is not kept. A "/subtype" after it
  // is accepted as well.
  if (consumeToken(v).empty()) return std::nullopt;
  if (!v.empty() && v.front() == '/') {
    v.remove_prefix(1);
    if (consumeToken(v).empty()) return std::nullopt;
  }
  std::map<std::string, std::string> params;
  // name -> pieces of an extended ("name*") or continued ("name*0", "name*1*") parameter
  std::map<std::string, std::map<std::string, std::string>> pieces;
  while (true) {
    v = trimLeft(v);
    if (v.empty()) break;
    if (v.front() != ';') return std::nullopt;
    std::string_view rest = v.substr(1);
    if (base::TrimSpace(rest).empty()) break;  // a trailing ";"
    rest = trimLeft(rest);
    // Lower case makes "FileName" and "filename" the same key. "*" is a token character, so
    // "filename*0" is read as one key.
    const std::string key = base::ToLowerASCII(consumeToken(rest));
    if (key.empty()) return std::nullopt;
    rest = trimLeft(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = trimLeft(rest.substr(1));
    std::optional<std::string> value = consumeValue(rest);
    if (!value) return std::nullopt;
    v = rest;

    std::map<std::string, std::string>* target = &params;
    // "filename*0" is filed under "filename" with its full key, so the pieces can be joined later
    // in any order of arrival.
    if (size_t star = key.find('*'); star != std::string::npos) target = &pieces[key.substr(0, star)];
    // A repeated key is tolerated with the same value; a different value rejects the whole header.
    if (auto it = target->find(key); it != target->end() && it->second != *value) return std::nullopt;
    (*target)[key] = *value;
  }
  // Runs after all parameters are read, so a decoded "filename*" replaces a plain "filename"
  // wherever either stood. If it cannot be decoded, the plain one remains.
  for (const auto& [name, parts] : pieces) {
    if (auto single = parts.find(name + "*"); single != parts.end()) {
      if (auto decoded = decodeExtended(single->second)) params[name] = *decoded;
      continue;
    }
    std::string joined;
    bool any = false;
    // Counts up from 0 and stops at the first gap: with pieces 0, 1 and 3, only 0 and 1 are
    // joined.
    for (int n = 0;; ++n) {
      const std::string plain = name + "*" + std::to_string(n);
      if (auto it = parts.find(plain); it != parts.end()) {
        any = true;
        joined += it->second;
        continue;
      }
      auto it = parts.find(plain + "*");
      if (it == parts.end()) break;
      any = true;
      // Only piece 0 carries the charset and language; later pieces are just percent-encoded.
      if (n == 0) {
        if (auto decoded = decodeExtended(it->second)) joined += *decoded;
      } else if (auto decoded = percentUnescape(it->second)) {
        joined += *decoded;
      }
    }
    // Without a piece 0 nothing was joined, and a plain parameter of that name is kept.
    if (any) params[name] = joined;
  }
  return params;
}

}  // namespace

std::string parseDispositionFilename(std::string_view header) {
  if (base::TrimSpace(header).empty()) return "";
  auto params = parseParams(header);
  if (!params) return "";
  auto it = params->find("filename");
  if (it == params->end()) return "";
  std::string_view name = base::TrimSpace(it->second);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  // Trailing separators are already gone, so "dir/sub/" gives "sub" and not an empty name. Both
  // kinds of slash count, whatever system the name came from.
  if (size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  // The cut can expose new blanks: "a/ b" leaves " b".
  return std::string(base::TrimSpace(name));
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed to include the NUL, at which the literal would otherwise end.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace tavoro::remote
