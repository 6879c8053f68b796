// Opening a console address in the user's browser without its token on any command line, where
// every user can read the arguments: a private page in the data home forwards the browser to it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::tray {

// How long a forwarding page stays after the opener has returned, so a browser that is still
// starting can read it.
inline constexpr std::chrono::seconds kForwardingPageLife{10};

// The page: a no-referrer document that replaces itself with url.
std::string forwardingPageHTML(std::string_view url);

// Writes the page into data_home (0600, exclusive create), hands its path to the system opener and
// removes it `life` after the opener ended, on a thread of its own. The error is a bad address, a
// page that cannot be written or an opener that cannot be started (the page is then removed).
base::Status openThroughForwardingPage(const std::string& data_home, const std::string& url,
                                       std::chrono::milliseconds life = kForwardingPageLife);

// Removes the pages still waiting for their time (at the console's exit).
void removeForwardingPages();

}  // namespace tavoro::tray
