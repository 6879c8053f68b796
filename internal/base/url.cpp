#include "internal/base/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "internal/base/text.h"

namespace tavoro::base {
namespace {

// kPath: a path segment when escaping; paths, user info and fragments when unescaping (they share
// the rules there). kQuery: a query component ('+' is a space).
enum class Mode { kPath, kHost, kQuery };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool inSet(unsigned char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c) || inSet(c, "-_.~")) return false;
  switch (mode) {
    case Mode::kHost:
      return !inSet(c, "!$&'()*+,;=:[]<>\"");
    case Mode::kPath:
      return !inSet(c, "$&+:=@");  // the reserved characters but / ; , ?
    case Mode::kQuery:
      return true;
  }
  return true;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHexUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, mode)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && mode == Mode::kQuery) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

Error escapeError(std::string_view s) { return Errorf("invalid URL escape {}", Quote(s)); }

Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Fail(escapeError(s.substr(i, 3)));
      }
      // In a host only non-ASCII bytes (and the zone's "%25") may be escaped.
      if (mode == Mode::kHost && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Fail(escapeError(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 3;
      continue;
    }
    if (c == '+' && mode == Mode::kQuery) {
      out.push_back(' ');
    } else {
      if (mode == Mode::kHost && c < 0x80 && shouldEscape(c, mode)) {
        return Fail(Errorf("invalid character {} in host name", Quote(s.substr(i, 1))));
      }
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  return out;
}

// ":" followed by digits, or nothing.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (unsigned char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool validUserinfo(std::string_view s) {
  for (unsigned char c : s) {
    if (isAlnum(c)) continue;
    if (!inSet(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

// Splits a scheme off; an error only for a leading ':'.
Result<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("missing protocol scheme"));
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view{}, raw};
}

Status parseHost(std::string_view hostport, URL& u) {
  std::string_view host = hostport;
  std::string_view colon_port;
  if (hostport.starts_with('[')) {
    size_t close = hostport.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    colon_port = hostport.substr(close + 1);
    host = hostport.substr(1, close - 1);
  } else if (size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
    colon_port = hostport.substr(colon);
    host = hostport.substr(0, colon);
  }
  if (!validOptionalPort(colon_port)) {
    return Fail(Errorf("invalid port {} after host", Quote(colon_port)));
  }
  auto unescaped = unescape(host, Mode::kHost);
  if (!unescaped) return Fail(unescaped.error());
  u.host = std::move(*unescaped);
  u.port = colon_port.empty() ? "" : std::string(colon_port.substr(1));
  return {};
}

Status parseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  if (auto st = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), u); !st) {
    return st;
  }
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Fail(Error("net/url: invalid userinfo"));
  auto check = unescape(userinfo, Mode::kPath);
  if (!check) return Fail(check.error());
  u.userinfo = std::string(userinfo);
  return {};
}

Status parseInto(std::string_view raw, URL& u) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return Fail(Error("net/url: invalid control character in URL"));
  }
  if (raw == "*") {
    u.path = u.raw_path = "*";
    return {};
  }
  auto split = splitScheme(raw);
  if (!split) return Fail(split.error());
  u.scheme = ToLowerASCII(split->first);
  std::string_view rest = split->second;

  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return {};
    }
    // "a:b/c" without a scheme would be read as one later; refuse it like the original.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail(Error("first path segment in URL cannot contain colon"));
    }
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view{} : authority.substr(slash);
    authority = authority.substr(0, slash);
    u.has_authority = true;
    if (auto st = parseAuthority(authority, u); !st) return st;
  }

  auto path = unescape(rest, Mode::kPath);
  if (!path) return Fail(path.error());
  u.path = std::move(*path);
  u.raw_path = std::string(rest);
  return {};
}

}  // namespace

std::string URL::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  return out;
}

Result<URL> ParseURL(std::string_view raw) {
  URL u;
  std::string_view before_fragment = raw;
  size_t hash = raw.find('#');
  if (hash != std::string_view::npos) {
    before_fragment = raw.substr(0, hash);
    auto fragment = unescape(raw.substr(hash + 1), Mode::kPath);
    if (!fragment) return Fail(Wrapf(fragment.error(), "parse {}", Quote(raw)));
    u.fragment = std::move(*fragment);
  }
  if (auto st = parseInto(before_fragment, u); !st) {
    return Fail(Wrapf(st.error(), "parse {}", Quote(before_fragment)));
  }
  return u;
}

std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQuery); }

std::string PathEscape(std::string_view s) { return escape(s, Mode::kPath); }

Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::kQuery); }

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::kPath); }

std::string QueryValues::Get(std::string_view key) const {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "";
}

bool QueryValues::Has(std::string_view key) const {
  for (const auto& kv : pairs) {
    if (kv.first == key) return true;
  }
  return false;
}

std::vector<std::string> QueryValues::All(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) {
    if (k == key) out.push_back(v);
  }
  return out;
}

QueryValues ParseQuery(std::string_view raw_query) {
  QueryValues values;
  auto note = [&values](Error e) {
    if (!values.error) values.error = std::move(e);
  };
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view item = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
    if (item.find(';') != std::string_view::npos) {
      note(Error("invalid semicolon separator in query"));
      continue;
    }
    if (item.empty()) continue;
    size_t eq = item.find('=');
    auto key = QueryUnescape(item.substr(0, eq));
    if (!key) {
      note(key.error());
      continue;
    }
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1));
    if (!value) {
      note(value.error());
      continue;
    }
    values.pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return values;
}

bool IsLoopbackHostname(std::string_view host) {
  if (host.empty()) return false;
  if (ToLowerASCII(host) == "localhost") return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsLoopbackHTTPURL(std::string_view url) {
  auto u = ParseURL(url);
  if (!u || u->scheme != "http" || !u->has_authority) return false;
  return IsLoopbackHostname(u->host);
}

}  // namespace tavoro::base
