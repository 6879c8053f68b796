#include "internal/gui/policy_merge.h"

#include <algorithm>
#include <set>

#include "internal/base/text.h"

namespace tavoro::gui {

namespace {

constexpr int64_t kDefaultPauseMinutes = 60;

bool sent(const policyBody& body, std::string_view key) { return body.present.Find(key) != nullptr; }

bool sentAs(const policyBody& body, std::string_view key, base::json::Kind kind) {
  const base::json::Value* v = body.present.Find(key);
  return v != nullptr && v->kind() == kind;
}

}  // namespace

base::Status decodePolicyBody(const base::json::Value& value, policyBody& out) {
  out = policyBody{};
  out.decoded.UploadMode.clear();
  if (auto st = policy::PolicyFromJSON(value, out.decoded); !st) return st;
  if (value.IsObject()) out.present = value.AsObject();
  return {};
}

base::Status validatePolicyBody(const policyBody& body) {
  const std::string& mode = body.decoded.UploadMode;
  if (mode.empty() || mode == policy::kUploadModeAuto || mode == policy::kUploadModeAsk ||
      mode == policy::kUploadModeManual) {
    return {};
  }
  return base::Fail(base::Error("invalid upload_mode"));
}

void mergePolicyBody(policy::Policy& current, const policyBody& body) {
  const policy::Policy& in = body.decoded;
  current.FrontendEnabled = true;
  if (!in.UploadMode.empty()) current.UploadMode = in.UploadMode;
  if (sent(body, "default_allow_project_box")) current.DefaultAllowProjectBox = in.DefaultAllowProjectBox;
  if (sent(body, "notifications_enabled")) current.NotificationsEnabled = in.NotificationsEnabled;
  // A finished onboarding is never undone from the page.
  if (in.OnboardingCompleted) current.OnboardingCompleted = true;
  // Clearing a pause is the resume route's job.
  if (!in.PausedUntil.empty()) current.PausedUntil = in.PausedUntil;
  if (sentAs(body, "custom_redact_terms", base::json::Kind::kArray)) {
    current.CustomRedactTerms = cleanTerms(in.CustomRedactTerms);
  }
  if (sentAs(body, "project_rules", base::json::Kind::kArray)) current.ProjectRules = in.ProjectRules;
  if (sentAs(body, "session_decisions", base::json::Kind::kObject)) current.SessionDecisions = in.SessionDecisions;
}

std::vector<std::string> cleanTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const std::string& term : terms) {
    std::string trimmed(base::TrimSpace(term));
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

std::string pauseDeadline(base::Time now, int64_t minutes) {
  if (minutes <= 0) minutes = kDefaultPauseMinutes;
  minutes = std::min(minutes, kMaxPauseMinutes);
  return base::FormatRFC3339UTC(now + std::chrono::minutes(minutes));
}

}  // namespace tavoro::gui
