// The wrapper every console request passes before the route table: loopback Host, an Origin of the
// console itself, and the local token on every API path.
#pragma once

#include <string_view>

#include "internal/base/http_server.h"

namespace tavoro::gui {

inline constexpr std::string_view kTokenCookie = "cv_local_token";
inline constexpr std::string_view kTokenHeader = "X-Local-Token";
inline constexpr std::string_view kAPIPrefix = "/api/local/";

// Sent on every console reply: no page of another origin may frame the console (the token cookie would
// go along), the page runs only its own files, and no reply is read as another type than it says.
base::HeaderList consoleReplyHeaders();

// "localhost" (any case), 127.0.0.0/8, ::1 and their IPv4-mapped forms, with or without a port and
// brackets. Other names are never resolved.
bool isLoopbackHost(std::string_view host);

enum class TokenSource { none, header, cookie, query };

struct Authentication {
  bool valid = false;                      // a candidate equals the server's token
  TokenSource source = TokenSource::none;  // where the first such candidate came from
  bool cookie_alone = false;               // only the cookie's candidate is valid
};

// Tries the X-Local-Token header, the first cv_local_token cookie, then the first `token` query
// value (each trimmed, blanks skipped); the first valid one wins. Comparisons take the same time
// wherever a wrong token differs.
Authentication isAuthenticated(const base::HttpServerRequest& request, std::string_view token);

// The refusals of withSecurity alone: writes the error reply and returns false, or returns true with
// w untouched. Needs only the request's line and headers, so it runs before any body is read.
bool passesSecurity(const base::HttpServerRequest& request, base::ResponseWriter& w, std::string_view token);

// Refuses a foreign Host (403 "forbidden host"), a foreign Origin (403 "forbidden origin"), an
// Origin port other than the Host's (403 "origin port mismatch"), an API path without a valid
// token (401) and an API request carrying the token in its cookie alone that a browser sent for
// another page (403 "forbidden origin"); sets the token cookie when the token came in the query; otherwise calls next.
void withSecurity(const base::HttpServerRequest& request, base::ResponseWriter& w, std::string_view token,
                  const base::Handler& next);

}  // namespace tavoro::gui
