#include "internal/gui/security.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/gui/reply.h"

namespace tavoro::gui {

namespace {

// Host and port of "host:port" or "[v6]:port"; nullopt when the text carries no port.
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = text.substr(1, close - 1);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // a bare IPv6 address
  }
  return std::pair{host, port};
}

// Equal-length texts are compared over every byte.
bool equalToken(std::string_view candidate, std::string_view token) {
  if (token.empty() || candidate.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    diff |= static_cast<unsigned char>(candidate[i]) ^ static_cast<unsigned char>(token[i]);
  }
  return diff == 0;
}

// The first cookie of that name over every Cookie header, quotes around the value removed.
std::string firstCookie(const base::HttpServerRequest& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (base::ToLowerASCII(header) != "cookie") continue;
    for (std::string_view part : base::Split(value, ";")) {
      part = base::TrimSpace(part);
      size_t eq = part.find('=');
      if (eq == std::string_view::npos || base::TrimSpace(part.substr(0, eq)) != name) continue;
      std::string_view cookie = part.substr(eq + 1);
      if (cookie.size() >= 2 && cookie.front() == '"' && cookie.back() == '"') cookie = cookie.substr(1, cookie.size() - 2);
      return std::string(cookie);
    }
  }
  return "";
}

// Whether a browser sent the request for a page other than the console: after a redirect from
// another origin the Origin is "null", and Sec-Fetch-Site names any initiator that is not the console
// itself or the user. Every port of 127.0.0.1 is one site, so the SameSite cookie goes along then.
bool sentForAnotherPage(const base::HttpServerRequest& request) {
  if (base::TrimSpace(request.Header("Origin")) == "null") return true;
  const std::string fetch_site_header = request.Header("Sec-Fetch-Site");
  const std::string_view fetch_site = base::TrimSpace(fetch_site_header);
  if (fetch_site.empty()) return false;
  return fetch_site != "same-origin" && fetch_site != "none";
}

}  // namespace

base::HeaderList consoleReplyHeaders() {
  // data: only for the page's empty icon, which keeps the browser from asking for /favicon.ico.
  return {
      {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; base-uri 'none'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
  };
}

bool isLoopbackHost(std::string_view host) {
  std::string_view text = base::TrimSpace(host);
  if (text.empty()) return false;
  if (auto split = splitHostPort(text)) text = split->first;
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  return base::IsLoopbackHostname(text);
}

Authentication isAuthenticated(const base::HttpServerRequest& request, std::string_view token) {
  const std::pair<std::string, TokenSource> candidates[] = {
      {std::string(base::TrimSpace(request.Header(kTokenHeader))), TokenSource::header},
      {std::string(base::TrimSpace(firstCookie(request, kTokenCookie))), TokenSource::cookie},
      {std::string(base::TrimSpace(request.Query("token"))), TokenSource::query},
  };
  Authentication auth;
  bool others_valid = false;
  for (const auto& [candidate, source] : candidates) {
    if (candidate.empty() || !equalToken(candidate, token)) continue;
    if (!auth.valid) auth = Authentication{.valid = true, .source = source};
    if (source != TokenSource::cookie) others_valid = true;
  }
  auth.cookie_alone = auth.valid && !others_valid;
  return auth;
}

bool passesSecurity(const base::HttpServerRequest& request, base::ResponseWriter& w, std::string_view token) {
  const std::string host = request.Header("Host");
  if (!host.empty() && !isLoopbackHost(host)) {
    writeError(w, 403, "forbidden host");
    return false;
  }
  const std::string origin_header = request.Header("Origin");
  if (std::string_view origin = base::TrimSpace(origin_header); !origin.empty() && origin != "null") {
    auto parsed = base::ParseURL(origin);
    const std::string origin_host = parsed ? parsed->HostPort() : "";
    if (!parsed || !isLoopbackHost(origin_host)) {
      writeError(w, 403, "forbidden origin");
      return false;
    }
    if (!host.empty()) {
      auto host_parts = splitHostPort(host);
      // An Origin without a port is on its scheme's default one: a page on http://127.0.0.1 shares
      // the console's cookie (cookies ignore ports) but is another origin.
      std::string origin_port = parsed->port;
      if (origin_port.empty()) origin_port = parsed->scheme == "https" ? "443" : "80";
      if (host_parts && !host_parts->second.empty() && host_parts->second != origin_port) {
        writeError(w, 403, "origin port mismatch");
        return false;
      }
    }
  }
  if (!request.path.starts_with(kAPIPrefix)) return true;
  const Authentication auth = isAuthenticated(request, token);
  if (!auth.valid) {
    writeError(w, 401, "unauthorized: missing or invalid local token");
    return false;
  }
  if (auth.cookie_alone && sentForAnotherPage(request)) {
    writeError(w, 403, "forbidden origin");
    return false;
  }
  return true;
}

void withSecurity(const base::HttpServerRequest& request, base::ResponseWriter& w, std::string_view token,
                  const base::Handler& next) {
  if (!passesSecurity(request, w, token)) return;
  if (const Authentication auth = isAuthenticated(request, token); auth.valid && auth.source == TokenSource::query) {
    // Later requests of the page then carry the token without it showing in an address.
    w.AddHeader("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kTokenCookie, token));
  }
  next(request, w);
}

}  // namespace tavoro::gui
