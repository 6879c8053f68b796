// Addresses and scripts for the console page in the shell's web views, and which navigations and
// bridge messages the shell lets through.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appshell/shell_platform.h"

namespace tavoro::appshell {

// A place in the console; any member may be empty.
struct NavigationTarget {
  std::string tab{};
  std::string subtab{};
  std::string chat_id{};
  std::string report_id{};
  std::string status{};

  bool empty() const;
  bool operator==(const NavigationTarget&) const = default;
};

// "<console>/?token=..&subtab=..&chat_id=..&report_id=..&status=..#<tab>", each query item only when
// not empty; none when the address does not parse.
std::optional<std::string> MainPageURL(std::string_view console_url, std::string_view token,
                                       const NavigationTarget& target);

// "<console>/?token=..&view=consent&session_key=..&t=<millis>".
std::optional<std::string> ConsentPageURL(std::string_view console_url, std::string_view token,
                                          std::string_view session_key, int64_t unix_millis);

// Calls the page's __tavoroNavigate with all five members, or sets the location hash to the tab when
// the page lacks it. Every value is written by the JSON writer, so none can end its literal.
std::string NavigationScript(const NavigationTarget& target);

// Same scheme, host and port (a missing port is the scheme's default).
bool SameOrigin(std::string_view a, std::string_view b);

// Only http, https and mailto addresses are handed to the system's handler.
bool MayOpenExternally(std::string_view url);

enum class NavigationVerdict { kAllow, kOpenExternally, kCancel };

// Inside the view only the console's origin and about:, blob:, data: load; a clicked link elsewhere
// goes to the system handler when MayOpenExternally allows it, and is cancelled either way. A subframe
// loads only from the console's origin: the console page has none, and a frame of another origin
// (data: included) must not reach the bridge, which on some desktops cannot tell frames apart.
NavigationVerdict DecideNavigation(std::string_view console_url, const NavigationRequest& request);

// A bridge message counts only from the main frame of the console's origin, to the handler "tavoro".
bool AcceptBridgeMessage(std::string_view console_url, const ScriptMessage& message);

}  // namespace tavoro::appshell
