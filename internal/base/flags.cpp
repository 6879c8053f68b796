/*
 * Parses command-line options by the rules of Go's flag package and writes the values straight
 * into variables of the caller. The defining methods store a default in the target and record its
 * address, so options must be defined before Parse runs and the targets must still exist then.
 * Parse walks the arguments once, converts each value by the type of its target and keeps what
 * follows the options as the rest. A bad argument prints the message and the usage text, then
 * returns the error; targets set by earlier arguments keep their new values.
 */
#include "internal/base/flags.h"

#include <cassert>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "internal/base/text.h"

namespace tavoro::base {

namespace {

enum class NumError { kSyntax, kRange };

// Sets bit 0x20, so 'B' (0x42) becomes 'b' (0x62). Other characters may change too, but only
// letters end up in the range a to z, which is all the comparisons here rely on.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Go's rule for digit-separating underscores in an integer literal.
bool underscoreOK(std::string_view s) {
  // Kind of the last character seen: '^' at the start, '0' for a digit or base prefix, '_' for an
  // underscore, '!' for anything else.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, so "0x_1F" is accepted while "_1" is not.
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (('0' <= s[i] && s[i] <= '9') || (hex && 'a' <= lower(s[i]) && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// strconv.ParseInt(s, 0, 64): optional sign, then 0b/0o/0x or a leading 0 for octal, underscores
// between digits.
std::expected<int64_t, NumError> parseInt(std::string_view s0) {
  // s loses its sign and prefix below; s0 stays whole because underscoreOK needs both.
  std::string_view s = s0;
  if (s.empty()) return std::unexpected(NumError::kSyntax);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(NumError::kSyntax);
  }
  uint64_t base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" falls through to octal and fails
    // there on the 'x'; a bare "0" leaves no digits and gives 0.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base no longer fits in 64 bits. For base 10 it is
  // 1844674407370955162, and ten times that exceeds the maximum 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    uint64_t d = 0;
    if (c == '_') {
      // Skipped here; their placement is checked after the loop.
      underscores = true;
      continue;
    } else if ('0' <= c && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if ('a' <= lower(c) && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return std::unexpected(NumError::kSyntax);
    }
    // Rejects digits too large for the base, such as the 8 in "08" or a letter in a decimal
    // number.
    if (d >= base) return std::unexpected(NumError::kSyntax);
    if (n >= cutoff) return std::unexpected(NumError::kRange);
    n *= base;
    const uint64_t next = n + d;
    // An unsigned sum smaller than one of its parts has wrapped around.
    if (next < n) return std::unexpected(NumError::kRange);
    n = next;
  }
  if (underscores && !underscoreOK(s0)) return std::unexpected(NumError::kSyntax);
  // The magnitude 2^63 fits only as a negative number, hence >= for positive and > for negative
  // values.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && n >= kLimit) return std::unexpected(NumError::kRange);
  if (negative && n > kLimit) return std::unexpected(NumError::kRange);
  // Negating in unsigned arithmetic also works for 2^63, where negating an int64_t would overflow.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

// strconv.ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

std::string_view numErrorText(NumError e) { return e == NumError::kRange ? "value out of range" : "parse error"; }

}  // namespace

// Created on the first call and never destroyed, so the reference stays valid even during program
// exit.
const Error& ErrHelp() {
  static const Error& kErr = *new Error(Error::Sentinel("flag: help requested"));
  return kErr;
}

void FlagSet::define(std::string name, std::string usage, std::string default_text, Target target) {
  // inserted is read only by the assert, which disappears under NDEBUG; emplace then keeps the
  // first definition.
  [[maybe_unused]] bool inserted =
      flags_.emplace(std::move(name), Flag{std::move(usage), std::move(default_text), target}).second;
  assert(inserted && "option defined twice");
}

void FlagSet::String(std::string name, std::string* target, std::string default_value, std::string usage) {
  *target = default_value;
  define(std::move(name), std::move(usage), std::move(default_value), target);
}

void FlagSet::Int(std::string name, int64_t* target, int64_t default_value, std::string usage) {
  *target = default_value;
  define(std::move(name), std::move(usage), std::to_string(default_value), target);
}

void FlagSet::Bool(std::string name, bool* target, bool default_value, std::string usage) {
  *target = default_value;
  define(std::move(name), std::move(usage), default_value ? "true" : "false", target);
}

void FlagSet::Count(std::string name, int64_t* target, int64_t default_value, std::string usage) {
  // name is copied, not moved, because the lookup on the next line still needs it. The limit is
  // applied to parsed values, not to the default.
  Int(name, target, default_value, std::move(usage));
  flags_.find(name)->second.non_negative = true;
}

void FlagSet::printUsage(base::Output& err) const {
  if (name_.empty()) {
    err << "Usage:\n";
  } else {
    err << "Usage of " << name_ << ":\n";
  }
  PrintDefaults(err);
}

// Prints the message and usage and hands the same message back as an error, so callers must not
// print it again.
Error FlagSet::fail(std::string message, base::Output& err) const {
  err << message << '\n';
  printUsage(err);
  return Error(std::move(message));
}

Status FlagSet::Parse(const std::vector<std::string>& args, base::Output& err) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    // A plain word or a lone "-" ends the options and stays in the rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    const std::string_view typed_dashes = std::string_view(arg).substr(0, dashes);
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail(fail("bad flag syntax: " + arg, err));
    ++i;

    bool has_value = false;
    std::string_view value;
    // Splits at the first '=' only: "--out=a=b" gives the name "out" and the value "a=b".
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    // The option as the user wrote it, for the messages.
    auto typed = [&] { return fmt::format("{}{}", typed_dashes, name); };
    auto found = flags_.find(name);
    if (found == flags_.end()) {
      // Reached only when the lookup failed, so a program can define its own help option.
      if (name == "help" || name == "h") {
        printUsage(err);
        return Fail(ErrHelp());
      }
      return Fail(fail(fmt::format("flag provided but not defined: {}", typed()), err));
    }
    const Flag& flag = found->second;

    if (bool* const* target = std::get_if<bool*>(&flag.target)) {
      // A switch never takes the next argument: it needs "--name=false", since in "--name false"
      // the second word ends the options.
      std::optional<bool> parsed = parseBool(has_value ? value : "true");
      if (!parsed) {
        return Fail(fail(fmt::format("invalid boolean value {} for {}: parse error", Quote(value), typed()), err));
      }
      **target = *parsed;
      continue;
    }
    if (!has_value && i < args.size()) {
      has_value = true;
      // The next argument is taken even if it starts with a dash, so "--count -5" reads -5.
      value = args[i++];
    }
    if (!has_value) return Fail(fail(fmt::format("flag needs an argument: {}", typed()), err));
    if (std::string* const* target = std::get_if<std::string*>(&flag.target)) {
      **target = value;
    } else {
      auto parsed = parseInt(value);
      if (!parsed) {
        return Fail(fail(
            fmt::format("invalid value {} for flag {}: {}", Quote(value), typed(), numErrorText(parsed.error())), err));
      }
      if (flag.non_negative && *parsed < 0) {
        return Fail(fail(fmt::format("invalid value {} for flag {}: must not be negative", Quote(value), typed()), err));
      }
      *std::get<int64_t*>(flag.target) = *parsed;
    }
  }
  // i stands just after "--" or at the first argument that is not an option.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // A stray word would otherwise hide every option after it.
  if (!accept_args_ && !rest_.empty()) return Fail(fail(fmt::format("unexpected argument '{}'", rest_.front()), err));
  return {};
}

void FlagSet::PrintDefaults(base::Output& out) const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  --" + name;
    std::string_view type_name;
    // The default that is not worth printing: empty for strings, "0" for integers, "false" for
    // switches. An integer with default 5 gets "(default 5)", one with 0 gets nothing.
    std::string_view zero;
    if (std::holds_alternative<std::string*>(flag.target)) {
      type_name = "string";
    } else if (std::holds_alternative<int64_t*>(flag.target)) {
      type_name = "int";
      zero = "0";
    } else {
      zero = "false";
    }
    if (!type_name.empty()) {
      line += ' ';
      line += type_name;
    }
    // A one-letter switch keeps its help on the same line.
    line += name.size() == 1 && type_name.empty() ? "\t" : "\n    \t";
    for (char c : flag.usage) {
      line += c;
      // Indents continuation lines of a multi-line help text like the first one.
      if (c == '\n') line += "    \t";
    }
    if (flag.default_text != zero) {
      line += " (default ";
      line += std::holds_alternative<std::string*>(flag.target) ? Quote(flag.default_text) : flag.default_text;
      line += ')';
    }
    line += '\n';
    out << line;
  }
}

}  // namespace tavoro::base
