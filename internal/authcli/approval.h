// The server's answer to a poll or a code exchange, and how an approved sign-in is merged into the
// settings.
#pragma once

#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/config/config.h"
#include "internal/model/event.h"

namespace tavoro::authcli {

struct ApprovedConfig {
  std::string ServerURL;
  std::string APIKey;
  std::string Org;
  std::string EnterpriseName;
  model::Employee Employee;
};

// "pending", "approved", "consumed", "expired" or anything else; the configuration comes with
// "approved".
struct PollResponse {
  std::string Status;
  std::optional<ApprovedConfig> Config;
  std::string Error;
};

base::Status FromJSON(const base::json::Value& value, PollResponse& out);

struct LoginResult {
  config::Config MergedConfig;
  std::string EnterpriseName;  // as received
  std::string UserCode;        // the confirmation code shown; empty after a code exchange
};

// The base settings with the approved server, key, organisation and non-blank employee fields
// merged in; `server_url` is the address the sign-in used, kept when the server names none.
base::Result<LoginResult> mergeAuthConfig(const std::string& server_url, const PollResponse& reply,
                                          const std::string& user_code, const config::Config& base_config);

}  // namespace tavoro::authcli
