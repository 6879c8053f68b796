#include "internal/redact/builtin.h"

#include <initializer_list>

#include "internal/redact/redact.h"

namespace tavoro::redact {
namespace {

// Built-in patterns work on bytes (Latin-1 mode): a secret with a stray invalid UTF-8 byte in it
// must still be masked, and every pattern is ASCII anyway.
RE2::Options builtinOptions(bool case_insensitive) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(!case_insensitive);
  options.set_log_errors(false);
  return options;
}

// Name tails that make a JSON member or a key=value name secret; any prefix of word characters may
// come before them.
constexpr std::string_view kSecretName =
    "[A-Za-z0-9_]*(?:password|passwd|secret|api_?key|access_?token|auth_?token|refresh_?token|"
    "private_?key|client_?secret|credential|bearer_?token|token)";
// Names of the same form that end in access_key or secret_key.
constexpr std::string_view kKeyName = "[A-Za-z0-9_]*(?:access_?key|secret_?key)";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// A value between two `quote`s: no raw quote or line feed, backslash escapes taken whole so that
// an escaped quote cannot end the value early and leave the rest of the secret behind. A value
// whose last quote is escaped has no end in that form; it then ends at that quote.
std::string quotedValue(char quote) {
  const std::string q(1, quote);
  return concat({q, "(?:(?:[^", q, R"re(\\\n]|\\[^\n])*|[^)re", q, R"re(\n]*))re", q});
}

// A single-quoted value, as above, but a backslash and quote before a blank, a quote or a
// backslash closes it: shell words and Windows paths (`'C:\dir\'`) end in a backslash, and taking
// that quote as escaped would run the value into the next pair and leave its secret unmasked.
std::string singleQuotedValue() {
  return R"re('(?:(?:[^'\\\n]|\\[^'\n]|\\'[^\s'\\])*|[^'\n]*)')re";
}

// A quoted name, colon and spacing, then a double-quoted value. A string that does not close on its
// line (a prompt cut at a limit, half a pasted file) still opens a secret: its run of non-space
// characters is the value, as for a pair.
std::string jsonMember(std::string_view name) {
  return concat({R"re(")re", name, R"re("\s*:\s*(?:)re", quotedValue('"'), R"re(|"[^\s]*))re"});
}

// A name, separator and spacing, then a double-quoted, single-quoted or bare value. A quote that
// does not close on its line still opens a secret: its run of non-space characters is the value.
std::string keyValue(std::string_view name) {
  return concat({R"re(\b)re", name, R"re(\s*[:=]\s*(?:)re", quotedValue('"'), "|", singleQuotedValue(),
                 R"re(|[^\s,;"']+|["'][^\s]*))re"});
}

struct BuiltinPatterns {
  RE2 private_key_block{R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?s:.*?)-----END [A-Z0-9 ]*PRIVATE KEY-----)",
                        builtinOptions(false)};
  RE2 private_key_open{R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----(?s:.*))", builtinOptions(false)};
  RE2 bearer{R"(\bbearer\s+[A-Za-z0-9._~+/=\-]{8,})", builtinOptions(true)};
  RE2 anthropic{R"(\bsk-ant-[A-Za-z0-9_\-]{12,})", builtinOptions(false)};
  RE2 openai{R"(\bsk-[A-Za-z0-9_\-]{16,})", builtinOptions(false)};
  RE2 google{R"(\bAIza[A-Za-z0-9_\-]{20,})", builtinOptions(false)};
  RE2 github{R"(\b(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,}))", builtinOptions(false)};
  RE2 slack{R"(\bxox[baprs]-[A-Za-z0-9\-]{10,})", builtinOptions(false)};
  RE2 aws{R"(\bAKIA[A-Z0-9]{16}\b)", builtinOptions(false)};
  RE2 json_member{jsonMember(kSecretName), builtinOptions(true)};
  RE2 key_value{keyValue(kSecretName), builtinOptions(true)};
  // scheme://user:password@ with the user possibly empty.
  RE2 url_password{R"(\b[A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#@:]*:[^\s/?#@]+@)", builtinOptions(false)};
  // Three base64url parts, the first a JSON object's encoding.
  RE2 jwt{R"(\beyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+)", builtinOptions(false)};
  RE2 key_name_json{jsonMember(kKeyName), builtinOptions(true)};
  RE2 key_name_pair{keyValue(kKeyName), builtinOptions(true)};
  RE2 live_key{R"(\b[sr]k_live_[A-Za-z0-9]{10,})", builtinOptions(false)};
};

const BuiltinPatterns& builtins() {
  static const BuiltinPatterns patterns;
  return patterns;
}

bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Where the value of a matched member or pair begins: past the first separator (names hold none)
// and the spacing after it.
size_t valueStart(std::string_view match, bool equals_too) {
  size_t i = 0;
  while (match[i] != ':' && !(equals_too && match[i] == '=')) ++i;
  ++i;
  while (i < match.size() && isPatternSpace(match[i])) ++i;
  return i;
}

// A quoted value that is empty or already masked stays as it is.
bool keepValue(std::string_view inner) { return inner.empty() || inner == kRedacted; }

void rewriteJSONMember(std::string_view match, std::string& out) {
  const size_t value = valueStart(match, false);
  // Only the unclosed alternative leaves the string without its last quote.
  const bool closed = match.size() - value >= 2 && match.back() == '"';
  if (keepValue(match.substr(value + 1, match.size() - value - (closed ? 2 : 1)))) {
    out.append(match);
    return;
  }
  out.append(match.substr(0, value + 1));
  out.append(kRedacted);
  if (closed) out.push_back('"');
}

void rewriteKeyValue(std::string_view match, std::string& out) {
  const size_t start = valueStart(match, true);
  const std::string_view value = match.substr(start);
  const char quote = value.front();
  const bool quoted = quote == '"' || quote == '\'';
  // Only the last alternative leaves a quote open: a closed value ends in its own quote.
  const bool closed = quoted && value.size() >= 2 && value.back() == quote;
  const std::string_view inner = !quoted ? value : value.substr(1, value.size() - (closed ? 2 : 1));
  if ((quoted && keepValue(inner)) || (!quoted && inner == kRedacted)) {
    out.append(match);
    return;
  }
  out.append(match.substr(0, start));
  if (quoted) out.push_back(quote);
  out.append(kRedacted);
  if (closed) out.push_back(quote);
}

// Keeps the scheme, the user and the "@"; the password becomes the marker.
void rewriteURLPassword(std::string_view match, std::string& out) {
  const size_t colon = match.find(':', match.find("://") + 3);
  const std::string_view password = match.substr(colon + 1, match.size() - colon - 2);
  out.append(match.substr(0, colon + 1));
  out.append(password == kRedacted ? password : kRedacted);
  out.push_back('@');
}

}  // namespace

const RE2& BuiltinPattern(Stage stage) {
  const BuiltinPatterns& re = builtins();
  switch (stage) {
    case kStageBearer:
      return re.bearer;
    case kStageAnthropic:
      return re.anthropic;
    case kStageOpenAI:
      return re.openai;
    case kStageGoogle:
      return re.google;
    case kStageGitHub:
      return re.github;
    case kStageSlack:
      return re.slack;
    case kStageAWS:
      return re.aws;
    case kStageJSONMember:
      return re.json_member;
    case kStageKeyValue:
      return re.key_value;
    case kStageURLPassword:
      return re.url_password;
    case kStageJWT:
      return re.jwt;
    case kStageKeyNameJSON:
      return re.key_name_json;
    case kStageKeyNamePair:
      return re.key_name_pair;
    case kStageLiveKey:
      return re.live_key;
    case kStagePrivateKey:
    case kStageCount:
      break;
  }
  return re.private_key_block;
}

const RE2& UnterminatedPrivateKeyPattern() { return builtins().private_key_open; }

void RewriteMatch(Stage stage, std::string_view match, std::string& out) {
  switch (stage) {
    case kStagePrivateKey:
      out.append(kRedactedPrivateKey);
      return;
    case kStageBearer:
      out.append(kRedactedBearer);
      return;
    case kStageJSONMember:
    case kStageKeyNameJSON:
      rewriteJSONMember(match, out);
      return;
    case kStageKeyValue:
    case kStageKeyNamePair:
      rewriteKeyValue(match, out);
      return;
    case kStageURLPassword:
      rewriteURLPassword(match, out);
      return;
    default:
      out.append(kRedacted);
      return;
  }
}

}  // namespace tavoro::redact
