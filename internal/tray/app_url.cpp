/*
 * Builds the console addresses that windows open and checks an address before it goes to a browser
 * or opener. buildAppURL returns "" for a blank base, which callers take as nothing to open.
 * validateAppURL accepts only http and https and returns the trimmed text.
 */
#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

namespace {

// A fragment keeps the characters a URL allows there and escapes the rest.
std::string escapeFragment(std::string_view fragment) {
  // The percent sign is not kept, so an already escaped "%20" comes out as "%2520"; pass fragments
  // unescaped.
  static constexpr std::string_view kKept = "-_.~$&+,/:;=?@!()*'";
  std::string out;
  for (unsigned char c : fragment) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace

std::string buildAppURL(std::string_view base, std::string_view token, std::string_view fragment,
                        std::string_view view, std::string_view session_key) {
  std::string_view trimmed = base::TrimSpace(base);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (trimmed.empty()) return "";
  std::string url = std::string(trimmed) + "/";
  // A base that does not parse is returned without its query, so the token is not appended to it.
  if (!base::ParseURL(url)) return url;

  // Alphabetical key order.
  std::string query;
  // Empty values leave out their key: with no session key, token "t1" and view "consent" give
  // "?token=t1&view=consent".
  auto add = [&query](std::string_view key, std::string_view value) {
    if (value.empty()) return;
    if (!query.empty()) query += '&';
    query += fmt::format("{}={}", key, base::QueryEscape(value));
  };
  add("session_key", session_key);
  add("token", token);
  add("view", view);
  if (!query.empty()) url += "?" + query;
  // The fragment may come with or without its "#"; a second one would be escaped to "%23".
  if (fragment.starts_with('#')) fragment.remove_prefix(1);
  if (!fragment.empty()) url += "#" + escapeFragment(fragment);
  return url;
}

base::Result<std::string> validateAppURL(std::string_view url) {
  std::string trimmed(base::TrimSpace(url));
  if (trimmed.empty()) return base::Fail(base::Error("url must not be empty"));
  auto parsed = base::ParseURL(trimmed);
  if (!parsed) return base::Fail(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return base::Fail(base::Errorf("unsupported url scheme {}", base::Quote(parsed->scheme)));
  }
  return trimmed;
}

}  // namespace tavoro::tray
