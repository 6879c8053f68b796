#include "internal/policy/decision.h"

#include <algorithm>
#include <vector>

#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::policy {
namespace {

// The non-empty elements of a slash-separated path.
std::vector<std::string_view> elements(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view part : base::Split(path, "/")) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

std::string_view trimTrailingSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// A remembered decision under the key: "allow" or "deny", or nothing when the entry says neither.
std::optional<std::string_view> rememberedDecision(const Policy& policy, std::string_view agent,
                                                   std::string_view session_id) {
  const std::string key = SessionKey(agent, session_id);
  if (key.empty()) return std::nullopt;
  auto it = policy.SessionDecisions.find(key);
  if (it == policy.SessionDecisions.end()) return std::nullopt;
  const SessionDecision& d = it->second;
  if (d.DeletedRemote || d.Decision == kDecisionDeny) return kHookDeny;
  if (d.Decision == kDecisionAllow) return kHookAllow;
  return std::nullopt;
}

}  // namespace

bool isBroadParentRulePath(std::string_view rule_path) {
  const std::string path = cleanRulePath(rule_path);
  if (path.empty()) return false;
  const std::string home = base::Getenv("HOME");
  if (!base::TrimSpace(home).empty() && equalRulePath(path, home)) return true;
  if (isWindowsPath(path)) {
    std::string slashed = base::ToLower(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::vector<std::string_view> parts = elements(trimTrailingSlashes(slashed));
    if (parts.size() == 1) return true;
    return (parts.size() == 2 || parts.size() == 3) && parts[1] == "users";
  }
  const std::vector<std::string_view> parts = elements(trimTrailingSlashes(path));
  if (parts.empty()) return true;
  if (parts.size() == 1) {
    return parts[0] == "home" || parts[0] == "root" || parts[0] == "Users" || parts[0] == "users";
  }
  return parts.size() == 2 && (parts[0] == "home" || parts[0] == "Users" || parts[0] == "users");
}

bool isSameOrChildPath(std::string_view path, std::string_view rule_path) {
  std::string p = cleanRulePath(path);
  std::string rule = cleanRulePath(rule_path);
  if (p.empty() || rule.empty()) return false;
  if (isWindowsPath(p) || isWindowsPath(rule)) {
    p = base::ToLower(p);
    rule = base::ToLower(rule);
    if (p == rule) return true;
    if (rule.ends_with('\\')) return p.starts_with(rule);
    return p.starts_with(rule + "\\");
  }
  if (p == rule) return true;
  if (rule == "/") return p.starts_with("/");
  return p.starts_with(rule + "/");
}

std::optional<ProjectRule> MatchProjectRule(const Policy& policy, std::string_view workspace_path,
                                            std::string_view project_key) {
  const std::string workspace = cleanRulePath(workspace_path);
  const bool temporary_key = isExplicitTemporaryProjectKey(project_key);
  if (!workspace.empty()) {
    const ProjectRule* best = nullptr;
    std::string best_path;
    for (const ProjectRule& rule : policy.ProjectRules) {
      if (base::TrimSpace(rule.Path).empty()) continue;
      std::string rule_path = cleanRulePath(rule.Path);
      const bool exact_only = temporary_key || isBroadParentRulePath(rule_path);
      const bool matches =
          exact_only ? equalRulePath(workspace, rule_path) : isSameOrChildPath(workspace, rule_path);
      if (matches && (best == nullptr || rule_path.size() > best_path.size())) {
        best = &rule;
        best_path = std::move(rule_path);
      }
    }
    if (best != nullptr) {
      ProjectRule found = *best;
      found.Path = std::move(best_path);
      return found;
    }
  }
  const std::string_view key = base::TrimSpace(project_key);
  if (key.empty()) return std::nullopt;
  for (const ProjectRule& rule : policy.ProjectRules) {
    if (base::TrimSpace(rule.Path).empty() && base::TrimSpace(rule.ProjectKey) == key) return rule;
  }
  return std::nullopt;
}

std::string_view EvaluateHookWithParent(std::string_view agent, std::string_view session_id,
                                        std::string_view parent_session_id, std::string_view workspace_path,
                                        const Policy& policy, std::string_view project_key, base::Time now) {
  // A session's own answer wins over its parent's; a sub-agent without one follows its parent.
  if (auto own = rememberedDecision(policy, agent, session_id)) return *own;
  if (auto parent = rememberedDecision(policy, agent, parent_session_id)) return *parent;
  if (IsPaused(policy, now)) return kHookDeny;
  // Without a managing console nothing is ever held.
  if (!policy.FrontendEnabled) return kHookAllow;
  if (policy.UploadMode == kUploadModeManual) return kHookDeny;
  if (auto rule = MatchProjectRule(policy, workspace_path, project_key)) {
    if (rule->Decision == kDecisionDeny) return kHookDeny;
    if (rule->Decision == kDecisionAllow) return kHookAllow;
  }
  if (policy.UploadMode == kUploadModeAuto) return kHookAllow;
  return kHookHoldPending;
}

}  // namespace tavoro::policy
