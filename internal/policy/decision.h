// The consent decision for one captured event: upload it, drop it, or hold its session until the
// user answers. A pure function of the policy, the event's facts and the time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/time.h"
#include "internal/policy/policy.h"

namespace tavoro::policy {

inline constexpr std::string_view kHookAllow = "allow";
inline constexpr std::string_view kHookDeny = "deny";
inline constexpr std::string_view kHookHoldPending = "hold_pending";

// In order: the session's remembered decision, then its parent's; a pause denies; without console
// management everything else is allowed; mode "manual" denies; a matching project rule decides;
// mode "auto" allows and any other mode holds. A zero `now` is the current time.
std::string_view EvaluateHookWithParent(std::string_view agent, std::string_view session_id,
                                        std::string_view parent_session_id, std::string_view workspace_path,
                                        const Policy& policy, std::string_view project_key, base::Time now);

// The rule that governs a workspace: the longest matching rule path (the first of equal length), else
// the first path-less rule with the project key. A rule found by path comes back with its path cleaned.
std::optional<ProjectRule> MatchProjectRule(const Policy& policy, std::string_view workspace_path,
                                            std::string_view project_key);

// Whether path is rule_path or lies below it (never a sibling that only shares a prefix).
bool isSameOrChildPath(std::string_view path, std::string_view rule_path);
// Whether a rule on this path covers only that directory: the user's home, the root, a bare drive,
// and the folders that hold home directories.
bool isBroadParentRulePath(std::string_view rule_path);

}  // namespace tavoro::policy
