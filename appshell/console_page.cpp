/*
 * Builds the console's page addresses and the navigation script, and judges navigations and bridge
 * messages by origin. Both page addresses go through pageURL, which escapes the values, while the
 * script gets its values from the JSON writer. The verdicts rest on originOf, which yields nothing
 * for an address without a scheme or host, so such an address matches no other. No state is kept
 * here: the console address comes in with each call.
 */
#include "appshell/console_page.h"

#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::appshell {
namespace {

using Items = std::vector<std::pair<std::string_view, std::string_view>>;

std::optional<std::string> pageURL(std::string_view console_url, const Items& items, std::string_view fragment) {
  // The slash is added here, so console_url is expected without one at its end.
  std::string url = std::string(console_url) + "/";
  auto parsed = base::ParseURL(url);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return std::nullopt;
  // The first item written takes '?', and later ones '&'. Skipped items leave sep alone, so an
  // empty token still gives a query that starts with '?'.
  char sep = '?';
  for (const auto& [key, value] : items) {
    if (value.empty()) continue;
    url += sep;
    url += key;
    url += '=';
    url += base::QueryEscape(value);
    sep = '&';
  }
  if (!fragment.empty()) url += "#" + base::PathEscape(fragment);
  return url;
}

std::string defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return "";
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
  auto parsed = base::ParseURL(url);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return std::nullopt;
  Origin origin{parsed->scheme, base::ToLowerASCII(parsed->host), parsed->port};
  // Schemes other than http and https keep an empty port, which equals another empty port but no
  // explicit one.
  if (origin.port.empty()) origin.port = defaultPort(origin.scheme);
  return origin;
}

std::string schemeOf(std::string_view url) {
  auto parsed = base::ParseURL(url);
  return parsed ? parsed->scheme : "";
}

}  // namespace

bool NavigationTarget::empty() const {
  return tab.empty() && subtab.empty() && chat_id.empty() && report_id.empty() && status.empty();
}

std::optional<std::string> MainPageURL(std::string_view console_url, std::string_view token,
                                       const NavigationTarget& target) {
  // The tab travels as the fragment, the same place NavigationScript writes it when the page has
  // no navigation function.
  return pageURL(console_url,
                 {{"token", token},
                  {"subtab", target.subtab},
                  {"chat_id", target.chat_id},
                  {"report_id", target.report_id},
                  {"status", target.status}},
                 target.tab);
}

std::optional<std::string> ConsentPageURL(std::string_view console_url, std::string_view token,
                                          std::string_view session_key, int64_t unix_millis) {
  // Items holds string views, so the digits need a string that lives until pageURL returns.
  const std::string t = std::to_string(unix_millis);
  return pageURL(console_url, {{"token", token}, {"view", "consent"}, {"session_key", session_key}, {"t", t}}, "");
}

std::string NavigationScript(const NavigationTarget& target) {
  const std::string object = base::json::Write(base::json::ObjectWriter()
                                                   .String("tab", target.tab)
                                                   .String("subtab", target.subtab)
                                                   .String("chat_id", target.chat_id)
                                                   .String("report_id", target.report_id)
                                                   .String("status", target.status)
                                                   .Build());
  // The tab is written a second time as a literal of its own for the fallback branch; an empty one
  // is falsy in the script, which then leaves the hash alone.
  std::string tab;
  base::json::AppendString(tab, target.tab);
  return "(function(){var target=" + object + ";var tab=" + tab +
         ";if(typeof window.__tavoroNavigate==='function'){window.__tavoroNavigate(target);}"
         "else if(tab){window.location.hash='#'+tab;}})();";
}

bool SameOrigin(std::string_view a, std::string_view b) {
  auto oa = originOf(a);
  auto ob = originOf(b);
  // Two addresses without an origin do not count as the same.
  return oa && ob && *oa == *ob;
}

bool MayOpenExternally(std::string_view url) {
  const std::string scheme = schemeOf(url);
  // Decided before the origin test, since a mailto address has no host and would fail it.
  if (scheme == "mailto") return true;
  return (scheme == "http" || scheme == "https") && originOf(url).has_value();
}

NavigationVerdict DecideNavigation(std::string_view console_url, const NavigationRequest& request) {
  // Subframes are settled first, so they reach neither the about, blob and data allowance nor the
  // external handler.
  if (!request.main_frame) {
    return !console_url.empty() && SameOrigin(request.url, console_url) ? NavigationVerdict::kAllow
                                                                        : NavigationVerdict::kCancel;
  }
  const std::string scheme = schemeOf(request.url);
  if (scheme == "about" || scheme == "blob" || scheme == "data") return NavigationVerdict::kAllow;
  // Comes before the link test, so a clicked console link stays in the view although
  // MayOpenExternally would accept it.
  if (!console_url.empty() && SameOrigin(request.url, console_url)) return NavigationVerdict::kAllow;
  if (request.link_click && MayOpenExternally(request.url)) return NavigationVerdict::kOpenExternally;
  return NavigationVerdict::kCancel;
}

bool AcceptBridgeMessage(std::string_view console_url, const ScriptMessage& message) {
  return message.handler == "tavoro" && message.main_frame && !console_url.empty() &&
         SameOrigin(message.frame_url, console_url);
}

}  // namespace tavoro::appshell
