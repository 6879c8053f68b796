// Opening an address in the user's default browser.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tavoro::authcli {

using BrowserOpener = std::function<base::Status(const std::string& url)>;

// True for an absolute http or https address with a host: the only kind handed to a browser, so a
// server cannot make the machine open a local file, an application or an option of the opener.
bool IsBrowsableURL(std::string_view url);

// Starts the system's opener (`open` on macOS, `xdg-open` on Linux) with the address as its only
// argument and does not wait for it; the error is a refused address or a failure to start.
base::Status OpenSystemBrowser(const std::string& url);

// The opener's argument vector for an address or a local file.
std::vector<std::string> systemOpenArgv(const std::string& target);
// Hands target to the system's opener unchecked: only for what this program made itself.
base::Status openWithSystem(const std::string& target);

}  // namespace tavoro::authcli
