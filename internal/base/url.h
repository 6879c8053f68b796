// URL parsing and escaping with the rules of the original program's URL library, so stored and
// exchanged addresses read and print byte for byte the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace tavoro::base {

struct URL {
  std::string scheme;          // lower case
  std::string opaque;          // "mailto:x" -> "x"; set instead of the parts below
  std::string userinfo;        // as written, still escaped ("user:pa%40ss")
  std::string host;            // without port and brackets ("::1"), unescaped
  std::string port;            // digits, may be empty
  std::string path;            // percent-decoded
  std::string raw_path;        // the path as written (still escaped)
  std::string raw_query;       // without '?'
  std::string fragment;        // percent-decoded, without '#'
  bool has_authority = false;  // "//" was present

  // Host and port as written in the authority: "example.com:8080", "[::1]:80".
  std::string HostPort() const;
};

// Parses an absolute or relative URL. Errors read `parse "<url>": <reason>`.
Result<URL> ParseURL(std::string_view raw);

// Query component escaping: space becomes '+', everything but letters, digits and -_.~ is %XX.
std::string QueryEscape(std::string_view s);
// Path segment escaping: '/', ';', ',', '?' and space are escaped, $&+:=@ are kept.
std::string PathEscape(std::string_view s);
// Reverse of QueryEscape ('+' becomes space); a bad escape fails with `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view s);
// Reverse of PathEscape ('+' stays).
Result<std::string> PathUnescape(std::string_view s);

// Decoded "a=1&b=2" form, in the order written; a key may repeat.
struct QueryValues {
  std::vector<std::pair<std::string, std::string>> pairs;
  // The first problem met; the pairs that could be read are kept anyway.
  std::optional<Error> error;

  // First value for key, "" when absent.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
  std::vector<std::string> All(std::string_view key) const;
};
QueryValues ParseQuery(std::string_view raw_query);

// True for an http:// address whose host is loopback: 127.0.0.0/8, localhost, ::1 (and IPv4-mapped
// loopback). Names other than localhost are not resolved.
bool IsLoopbackHTTPURL(std::string_view url);

// True when host (no port, no brackets) names the loopback interface by the rule above.
bool IsLoopbackHostname(std::string_view host);

}  // namespace tavoro::base
