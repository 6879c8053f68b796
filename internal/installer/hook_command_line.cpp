#include "internal/installer/hook_command_line.h"

#include <fmt/format.h>

#include <vector>

#include "internal/base/text.h"

namespace tavoro::installer {

namespace {

bool isASCIILetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool hasBlank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

std::string replaceAll(std::string_view s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Characters a shell never treats specially, so the path needs no quoting.
bool isShellSafe(std::string_view path) {
  for (char c : path) {
    const bool safe = isASCIILetter(c) || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '+' ||
                      c == '-';
    if (!safe) return false;
  }
  return true;
}

// Backslash escapes for the characters a shell still interprets inside double quotes.
std::string shellDoubleQuoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The double-quoted form with backslash escapes where a shell reads it the same way (only `\` and
// `"` escaped, nothing the shell would expand); otherwise single quotes, which the shell takes
// literally; a path holding a single quote as well falls back to shell-escaped double quotes.
std::string quoteUnixPath(std::string_view path) {
  const std::string go_quoted = base::Quote(path);
  const bool shell_reads_same = path.find_first_of("$`") == std::string_view::npos &&
                                go_quoted == shellDoubleQuoted(path);
  if (shell_reads_same) return go_quoted;
  if (path.find('\'') == std::string_view::npos) return fmt::format("'{}'", path);
  return shellDoubleQuoted(path);
}

// The Windows forms leave the path bare or in double quotes, fine for a real Windows path; a path
// that only looks like one (a relative "C:..." given here) and holds characters a POSIX shell acts on
// must not reach the shell that way.
bool hasShellActiveChar(std::string_view path) {
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return true;
    if (std::string_view("$`\"'!;&|<>*?[]{}~#").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Single quotes where possible: a double-quoted token that looks like a Windows path is read back
// without unescaping, a single-quoted one always exactly.
std::string quoteWindowsLookalike(std::string_view path) {
  if (path.find('\'') == std::string_view::npos) return fmt::format("'{}'", path);
  return quoteUnixPath(path);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's strconv.Unquote for a double-quoted string; nullopt when it is not a valid one.
std::optional<std::string> unquoteGo(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\': out += '\\'; continue;
      case '"': out += '"'; continue;
      default: break;
    }
    if (e >= '0' && e <= '7') {
      if (i + 2 > body.size()) return std::nullopt;
      int value = e - '0';
      for (size_t k = 0; k < 2; ++k) {
        const char d = body[i + k];
        if (d < '0' || d > '7') return std::nullopt;
        value = value * 8 + (d - '0');
      }
      if (value > 255) return std::nullopt;
      out += static_cast<char>(value);
      i += 2;
      continue;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || i + digits > body.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t k = 0; k < digits; ++k) {
      const int h = hexValue(body[i + k]);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out += static_cast<char>(value);
      continue;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    base::AppendRune(out, static_cast<char32_t>(value));
  }
  return out;
}

// What a shell makes of the text between double quotes: a backslash before \ " $ ` is dropped.
std::string unescapeShellDoubleQuoted(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && std::string_view("\\\"$`").find(body[i + 1]) != std::string_view::npos) {
      ++i;
    }
    out += body[i];
  }
  return out;
}

std::pair<std::string, std::string> splitDoubleQuoted(std::string_view line) {
  const std::string_view after = line.substr(1);
  if (isWindowsFilePath(after)) {
    const size_t close = after.find('"');
    if (close == std::string_view::npos) return {std::string(line), ""};
    return {std::string(after.substr(0, close)), std::string(base::TrimSpace(after.substr(close + 1)))};
  }
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
      continue;
    }
    if (line[i] != '"') continue;
    const std::string_view body = line.substr(1, i - 1);
    std::string token;
    if (auto unquoted = unquoteGo(line.substr(0, i + 1))) {
      token = std::move(*unquoted);
    } else {
      token = unescapeShellDoubleQuoted(body);
    }
    return {std::move(token), std::string(base::TrimSpace(line.substr(i + 1)))};
  }
  return {std::string(line), ""};
}

std::pair<std::string, std::string> splitSingleQuoted(std::string_view line) {
  std::string token;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] != '\'') {
      token += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == '\'') {
      token += '\'';
      ++i;
      continue;
    }
    return {std::move(token), std::string(base::TrimSpace(line.substr(i + 1)))};
  }
  return {std::string(line), ""};
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && base::ToLowerASCII(s.substr(0, prefix.size())) == prefix;
}

// The command inside `powershell ... -Command "& '<path>' hook ..."`, or the line itself.
std::string_view unwrapPowerShell(std::string_view line) {
  if (!startsWithFold(line, "powershell")) return line;
  const std::string lower = base::ToLowerASCII(line);
  const size_t at = lower.find("-command");
  if (at == std::string::npos) return line;
  std::string_view inner = base::TrimSpace(line.substr(at + std::string_view("-command").size()));
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
    inner = base::TrimSpace(inner.substr(1, inner.size() - 2));
  }
  if (!inner.empty() && inner.front() == '&') inner = base::TrimSpace(inner.substr(1));
  return inner;
}

}  // namespace

bool isWindowsFilePath(std::string_view path) {
  const std::string_view p = base::TrimSpace(path);
  if (p.size() < 2) return false;
  return (isASCIILetter(p[0]) && p[1] == ':') || (p[0] == '\\' && p[1] == '\\');
}

std::string formatHookCommand(std::string_view path, std::string_view target, std::string_view event) {
  std::string shown;
  if (isWindowsFilePath(path) && hasShellActiveChar(path)) {
    shown = quoteWindowsLookalike(path);
  } else if (isWindowsFilePath(path)) {
    if (target == "cursor") {
      const std::string forward = replaceAll(path, '\\', "/");
      if (!hasBlank(forward)) return fmt::format("{} hook --agent {} --event {}", forward, target, event);
      return fmt::format(
          "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"& '{}' hook --agent {} --event {}\"",
          replaceAll(forward, '\'', "''"), target, event);
    }
    shown = (target == "claude-code" || target == "workbuddy") ? replaceAll(path, '\\', "/")
                                                                : replaceAll(path, '/', "\\");
    if (hasBlank(shown)) shown = fmt::format("\"{}\"", shown);
  } else {
    shown = isShellSafe(path) ? std::string(path) : quoteUnixPath(path);
  }
  return fmt::format("{} hook --agent {} --event {}", shown, target, event);
}

std::pair<std::string, std::string> splitLeadingToken(std::string_view raw) {
  const std::string_view line = base::TrimSpace(raw);
  if (line.empty()) return {"", ""};
  if (line.front() == '"') return splitDoubleQuoted(line);
  if (line.front() == '\'') return splitSingleQuoted(line);
  const size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos) return {std::string(line), ""};
  return {std::string(line.substr(0, blank)), std::string(base::TrimSpace(line.substr(blank + 1)))};
}

std::optional<HookCommand> parseTavoroHookCommand(std::string_view raw) {
  std::string_view line = base::TrimSpace(raw);
  if (line.empty()) return std::nullopt;
  line = unwrapPowerShell(line);
  auto [executable, rest] = splitLeadingToken(line);
  const std::vector<std::string_view> fields = base::Fields(rest);
  if (fields.size() < 5 || fields[0] != "hook") return std::nullopt;
  HookCommand command{std::move(executable), "", ""};
  for (size_t i = 1; i + 1 < fields.size(); ++i) {
    if (fields[i] == "--agent") command.Agent = fields[i + 1];
    if (fields[i] == "--event") command.Event = fields[i + 1];
  }
  if (command.Agent.empty() || command.Event.empty()) return std::nullopt;
  return command;
}

bool isTavoroCommand(std::string_view line, std::string_view target, std::string_view event) {
  const auto command = parseTavoroHookCommand(line);
  return command && command->Agent == target && command->Event == event;
}

}  // namespace tavoro::installer
