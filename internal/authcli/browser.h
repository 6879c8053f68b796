// Opening an address in the user's default browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::authcli {

using BrowserOpener = std::function<base::Status(const std::string& url)>;

// True for an absolute http or https address with a host: the only kind handed to a browser, so a
// server cannot make the machine open a local file, an application or an option of the opener.
bool IsBrowsableURL(std::string_view url);

// Starts the system's `open` with the address as its only argument and does not wait for it; the
// error is a refused address or a failure to start.
base::Status OpenSystemBrowser(const std::string& url);

}  // namespace tavoro::authcli
