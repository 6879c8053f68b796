// How the console's policy routes change the consent policy: a partial update that touches only the
// members a request carries, the cleaning of custom redaction terms, and the end of a pause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

// A request body as the policy route reads it: the decoded record and the members that were sent.
struct policyBody {
  policy::Policy decoded;
  base::json::Object present;
};

// Reads a request body: the record (nothing filled in that was not sent, so a missing mode stays
// empty) and the members present. A member of the wrong type is the error.
base::Status decodePolicyBody(const base::json::Value& value, policyBody& out);

// Fails with "invalid upload_mode" for a non-empty mode other than "auto", "ask" or "manual".
base::Status validatePolicyBody(const policyBody& body);

// Merges the body into `current`: console management on, and each member replaced only when the
// body carries it (lists and maps only when sent as a list or an object, an empty one too). Never
// touches start at login, the first-run mark, agent locations or switched-off agents.
void mergePolicyBody(policy::Policy& current, const policyBody& body);

// Trimmed, blank terms and repeats dropped, first-seen order kept.
std::vector<std::string> cleanTerms(const std::vector<std::string>& terms);

// The longest pause, so that no count of minutes can run the deadline past the clock's range.
inline constexpr int64_t kMaxPauseMinutes = int64_t{10} * 365 * 24 * 60;

// `now` plus the minutes (60 for zero or less, at most kMaxPauseMinutes), RFC 3339 UTC.
std::string pauseDeadline(base::Time now, int64_t minutes);

}  // namespace tavoro::gui
