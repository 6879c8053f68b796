// Whether a finished or failed engine run says that the engine wants the user to sign in again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/engines.h"
#include "internal/base/json.h"

namespace tavoro::assistant {

struct AuthRequirement {
  bool Required = false;
  EngineID Engine;
  std::string Reason;  // interface language
  std::string LoginCmd;
  std::string LoginURL;
};
base::json::Value AuthRequirementJSON(const AuthRequirement& auth);

// err: the run's error message (empty on success); output: its final text; stderr: its stderr tail.
AuthRequirement DetectAuthRequired(std::string_view engine, std::string_view err, std::string_view output,
                                   std::string_view stderr_tail);

// The first https address in the texts, in order, with trailing punctuation cut.
std::string extractFirstHTTPSURL(const std::vector<std::string_view>& texts);

}  // namespace tavoro::assistant
