/*
 * Scans JSON number text and converts between text and doubles. The scan only finds where a number
 * stops, so a caller can keep the original text and convert it later. Formatting takes the
 * shortest digits and the exponent from std::to_chars and lays them out anew. Parsing relies on
 * std::from_chars and works out by hand only whether an out-of-range number was too large or too
 * small.
 */
#include "internal/base/json_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace tavoro::base::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

NumberScan ScanNumberText(const char* p, const char* end) {
  const char* q = p;
  if (q < end && *q == '-') ++q;
  if (q == end) return {q, false, "in numeric literal"};
  // A leading zero is the whole integer part: "012" scans as "0" with ok true and stop at the 1,
  // left for the caller to judge.
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q < end && isDigit(*q)) ++q;
  } else {
    return {q, false, "in numeric literal"};
  }
  if (q < end && *q == '.') {
    ++q;
    if (q == end || !isDigit(*q)) return {q, false, "after decimal point in numeric literal"};
    while (q < end && isDigit(*q)) ++q;
  }
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (q == end || !isDigit(*q)) return {q, false, "in exponent of numeric literal"};
    while (q < end && isDigit(*q)) ++q;
  }
  return {q, true, ""};
}

std::string FormatDouble(double v) {
  // Zero is below 1e-6 and would otherwise come out in exponent form.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Shortest round-trip digits come from the scientific form "-d.ddde+XX"; the layout is Go's.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr);
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  // The copy gives atoi the terminating null that the view lacks.
  int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out;
  if (negative) out += '-';
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int abs_exp = exp < 0 ? -exp : exp;
    // Go prints two exponent digits at least, then shortens a negative "e-0X" to "e-X".
    if (abs_exp < 10 && exp >= 0) out += '0';
    out += std::to_string(abs_exp);
    return out;
  }
  // Digits "12345" with exp 2 give "123.45"; "15" with exp 3 is padded to "1500".
  if (exp >= 0) {
    size_t int_digits = static_cast<size_t>(exp) + 1;
    if (digits.size() <= int_digits) {
      out += digits;
      out.append(int_digits - digits.size(), '0');
    } else {
      out.append(digits, 0, int_digits);
      out += '.';
      out.append(digits, int_digits);
    }
  } else {
    // Digits "15" with exp -4 get three zeros after the point: "0.00015".
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

std::optional<double> ParseDouble(std::string_view text) {
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc()) return v;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range either way: find the decimal position of the first significant digit.
  size_t i = 0;
  bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  // The power of ten just above the number before its exponent is applied: 3 for "123.4", -2 for
  // "0.001".
  int64_t position = 0;
  bool significant = false;
  while (i < text.size() && isDigit(text[i])) {
    if (text[i] != '0') significant = true;
    if (significant) ++position;
    ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      if (!significant) {
        if (text[i] != '0') {
          significant = true;
        } else {
          --position;
        }
      }
      ++i;
    }
  }
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && isDigit(text[i])) {
      // Growth stops at ten digits, so a very long exponent cannot overflow.
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
      ++i;
    }
    if (exp_negative) exp = -exp;
  }
  // The sign is enough, as out-of-range numbers lie far from 1: "1e400" gives 401, too large;
  // "1e-400" gives -399, so zero.
  if (position + exp > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

}  // namespace tavoro::base::json
