// Browser sign-in for the command line: ask the server for a sign-in request, show the address and
// the confirmation code, open the browser and poll until the user approves; or redeem a one-time web
// authorisation code. Either way the approved server, key, organisation and employee are merged into
// a copy of the settings; saving them is the caller's business.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internal/authcli/approval.h"
#include "internal/authcli/browser.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/text_io.h"
#include "internal/config/config.h"
#include "internal/remote/http_options.h"

namespace tavoro::authcli {

struct LoginOptions {
  std::string ServerURL;  // blank: BaseConfig.ServerURL, then the built-in default server
  config::Config BaseConfig;
  bool NoBrowser = false;
  BrowserOpener OpenBrowser;                            // empty: OpenSystemBrowser
  std::optional<remote::HTTPClientOptions> HTTPClient;  // absent: 15 seconds per request
  base::Output* Output = nullptr;                       // progress lines; nullptr: discarded
  std::chrono::nanoseconds PollInterval{0};             // below 1 ns: the server's value, else 1.5 seconds
  std::chrono::nanoseconds Timeout{0};                  // below 1 ns: the server's value, else 600 seconds
};

// "auth code consumed": matches the error of an exchange whose code was already used.
const base::Error& ErrAuthCodeConsumed();

// Blocks until the request is approved, fails, times out or ctx ends.
base::Result<LoginResult> Login(const base::Context& ctx, const LoginOptions& options);

// Redeems a one-time web authorisation code.
base::Result<LoginResult> ExchangeCode(const base::Context& ctx, std::string_view server_url, std::string_view code,
                                       std::optional<remote::HTTPClientOptions> http_client,
                                       const config::Config& base_config);

// Server text bound for the terminal: C0, DEL and C1 controls could drive it (escape sequences), so
// they are dropped; invalid UTF-8 becomes U+FFFD, never a stray C1 byte.
std::string TerminalText(std::string_view text);

}  // namespace tavoro::authcli
