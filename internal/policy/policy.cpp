/*
 * Loads, normalises, edits and saves the consent policy kept as JSON in the data home. Disk
 * operations resolve the home first; those that write then take the lock and keep it until they
 * return. A load decodes into a fresh record, sanitises it and notes whether that altered
 * anything, which decides whether an otherwise unchanged policy is written back. Writes go through
 * saveLocked, which normalises a copy and replaces the file with it. The editing functions touch
 * only the Policy in memory, and shared helpers bring agent names and paths to one form so that
 * edits, lookups and loads agree.
 */
#include "internal/policy/policy.h"

#include <algorithm>
#include <utility>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/config/config.h"

namespace tavoro::policy {
namespace json = base::json;

namespace {

constexpr std::string_view kPolicyFile = "policy.json";
// The lock has a file of its own because saving replaces policy.json by rename: a lock taken on
// the old file would not hold back a writer that opens the new one.
constexpr std::string_view kPolicyLockFile = "policy.lock";
constexpr std::string_view kPendingDir = "pending";

// Only the blank case can fail, when config::HomeDir() does. Trimming serves the blank test alone;
// any other home is passed to Clean untrimmed.
base::Result<std::string> resolveHomeDir(std::string_view home) {
  if (base::TrimSpace(home).empty()) return config::HomeDir();
  return base::Clean(home);
}

base::Result<std::string> homePath(std::string_view home, std::string_view name) {
  auto dir = resolveHomeDir(home);
  if (!dir) return base::Fail(dir.error());
  return base::Join({*dir, name});
}

// The zero time stands for "now", so a caller cannot stamp the zero time itself.
std::string nowText(base::Time now) {
  return base::FormatRFC3339UTC(now == base::Time{} ? base::Now() : now);
}

bool isBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

// The canonical form of an agent identifier. Overrides and disabled agents are both stored and
// looked up in this form, so " Codex " and "codex" are one agent; a lookup that skips it can miss
// a stored entry.
std::string trimmedLower(std::string_view s) { return base::ToLower(base::TrimSpace(s)); }

// --- policy.json encoding ---------------------------------------------------------------------

json::Value stringArray(const std::vector<std::string>& items) {
  json::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.emplace_back(s);
  return json::Value(std::move(out));
}

// A trailing true leaves the member out when it is empty or false. The path and the decision are
// written even when empty, so a rule by project key alone still carries an empty "path".
json::Value ruleToJSON(const ProjectRule& r) {
  return json::ObjectWriter()
      .String("path", r.Path)
      .String("project_key", r.ProjectKey, true)
      .String("project_name", r.ProjectName, true)
      .String("decision", r.Decision)
      .String("updated_at", r.UpdatedAt, true)
      .Build();
}

json::Value sessionDecisionToJSON(const SessionDecision& d) {
  return json::ObjectWriter()
      .String("session_key", d.SessionKey)
      .String("agent_type", d.AgentType)
      .String("session_id", d.SessionID)
      .String("workspace_path", d.WorkspacePath, true)
      .String("project_name", d.ProjectName, true)
      .String("decision", d.Decision)
      .Bool("deleted_remote", d.DeletedRemote, true)
      .String("updated_at", d.UpdatedAt, true)
      .Build();
}

json::Value agentOverrideToJSON(const AgentOverride& o) {
  return json::ObjectWriter()
      .String("app_path", o.AppPath, true)
      .String("config_path", o.ConfigPath, true)
      .Bool("auto_scan", o.AutoScan, true)
      .String("updated_at", o.UpdatedAt, true)
      .Build();
}

// std::map iterates in byte order of its keys, which is the order the file keeps map members in.
template <class T, class Encode>
json::Value mapToJSON(const std::map<std::string, T>& entries, Encode encode) {
  json::Object out;
  for (const auto& [key, value] : entries) out.members.emplace_back(key, encode(value));
  return json::Value(std::move(out));
}

}  // namespace

// A default record yields just five members: frontend_enabled, upload_mode,
// default_allow_project_box, notifications_enabled and auto_start. These are written whatever
// their value, the others only when they hold something.
json::Value PolicyToJSON(const Policy& p) {
  json::ObjectWriter w;
  w.Bool("frontend_enabled", p.FrontendEnabled)
      .String("upload_mode", p.UploadMode)
      .Bool("default_allow_project_box", p.DefaultAllowProjectBox)
      .Bool("notifications_enabled", p.NotificationsEnabled)
      .String("paused_until", p.PausedUntil, true)
      .Bool("auto_start", p.AutoStart)
      .Bool("auto_start_configured", p.AutoStartConfigured, true)
      .Bool("onboarding_completed", p.OnboardingCompleted, true)
      .Bool("initial_connect_done", p.InitialConnectDone, true);
  // Empty collections are skipped here by hand, because Field is given a finished value and no
  // flag to omit it.
  if (!p.CustomRedactTerms.empty()) w.Field("custom_redact_terms", stringArray(p.CustomRedactTerms));
  if (!p.ProjectRules.empty()) {
    json::Array rules;
    for (const ProjectRule& r : p.ProjectRules) rules.push_back(ruleToJSON(r));
    w.Field("project_rules", json::Value(std::move(rules)));
  }
  if (!p.SessionDecisions.empty())
    w.Field("session_decisions", mapToJSON(p.SessionDecisions, sessionDecisionToJSON));
  if (!p.AgentOverrides.empty()) w.Field("agent_overrides", mapToJSON(p.AgentOverrides, agentOverrideToJSON));
  if (!p.DisabledAgents.empty()) w.Field("disabled_agents", stringArray(p.DisabledAgents));
  // Build is called on an rvalue, as at the end of the chained writers above; the named writer has
  // to be moved to allow the same and is not used again.
  return std::move(w).Build();
}

namespace {

std::string encodePolicy(const Policy& p) {
  json::WriteOptions options;
  options.indent = true;
  std::string out = json::Write(PolicyToJSON(p), options);
  out.push_back('\n');
  return out;
}

// --- policy.json decoding ---------------------------------------------------------------------

base::Status decodeRule(const json::Value& v, ProjectRule& r) {
  return json::ObjectReader(v, "policy.ProjectRule")
      .String("path", r.Path)
      .String("project_key", r.ProjectKey)
      .String("project_name", r.ProjectName)
      .String("decision", r.Decision)
      .String("updated_at", r.UpdatedAt)
      .status();
}

base::Status decodeSessionDecision(const json::Value& v, SessionDecision& d) {
  return json::ObjectReader(v, "policy.SessionDecision")
      .String("session_key", d.SessionKey)
      .String("agent_type", d.AgentType)
      .String("session_id", d.SessionID)
      .String("workspace_path", d.WorkspacePath)
      .String("project_name", d.ProjectName)
      .String("decision", d.Decision)
      .Bool("deleted_remote", d.DeletedRemote)
      .String("updated_at", d.UpdatedAt)
      .status();
}

base::Status decodeAgentOverride(const json::Value& v, AgentOverride& o) {
  return json::ObjectReader(v, "policy.AgentOverride")
      .String("app_path", o.AppPath)
      .String("config_path", o.ConfigPath)
      .Bool("auto_scan", o.AutoScan)
      .String("updated_at", o.UpdatedAt)
      .status();
}

// Decodes into a local list and hands it over only when every rule was read, so a bad rule leaves
// `out` as it was.
base::Status decodeRules(const json::Value& v, std::vector<ProjectRule>& out) {
  if (!v.IsArray()) return base::Fail(base::Error("json: project_rules is not an array"));
  std::vector<ProjectRule> rules(v.AsArray().size());
  for (size_t i = 0; i < rules.size(); ++i) {
    if (auto st = decodeRule(v.AsArray()[i], rules[i]); !st) return st;
  }
  out = std::move(rules);
  return {};
}

// Unlike decodeRules this fills `out` directly: entries read before a bad one stay, and entries
// already present are kept unless the same key comes again. A caller that wants exactly what the
// JSON holds must pass an empty map, as loadPolicyInternal does through its fresh Policy.
template <class T, class Decode>
base::Status decodeMap(const json::Value& v, std::string_view field, std::map<std::string, T>& out,
                       Decode decode) {
  if (!v.IsObject()) {
    return base::Fail(base::Errorf("json: {} is not an object", field));
  }
  for (const auto& [key, member] : v.AsObject().members) {
    T entry{};
    if (auto st = decode(member, entry); !st) return st;
    out[key] = std::move(entry);
  }
  return {};
}

// The chain gathers its outcome in status(), so the record may be partly filled when an error
// comes back. Callers must check the status before they use `p`.
base::Status decodePolicy(const json::Value& v, Policy& p) {
  return json::ObjectReader(v, "policy.Policy")
      .Bool("frontend_enabled", p.FrontendEnabled)
      .String("upload_mode", p.UploadMode)
      .Bool("default_allow_project_box", p.DefaultAllowProjectBox)
      .Bool("notifications_enabled", p.NotificationsEnabled)
      .String("paused_until", p.PausedUntil)
      .Bool("auto_start", p.AutoStart)
      .Bool("auto_start_configured", p.AutoStartConfigured)
      .Bool("onboarding_completed", p.OnboardingCompleted)
      .Bool("initial_connect_done", p.InitialConnectDone)
      .StringList("custom_redact_terms", p.CustomRedactTerms)
      .Nested("project_rules", [&](const json::Value& m) { return decodeRules(m, p.ProjectRules); })
      .Nested("session_decisions",
              [&](const json::Value& m) {
                return decodeMap(m, "session_decisions", p.SessionDecisions, decodeSessionDecision);
              })
      .Nested("agent_overrides",
              [&](const json::Value& m) {
                return decodeMap(m, "agent_overrides", p.AgentOverrides, decodeAgentOverride);
              })
      .StringList("disabled_agents", p.DisabledAgents)
      .status();
}

// --- load and save ----------------------------------------------------------------------------

struct InternalLoad {
  Policy policy;
  bool changed = false;  // sanitising altered what was read
  base::Status status;
};

// Reads, decodes and sanitises the file without locking; callers that go on to write must already
// hold the lock. A missing file gives the defaults and no error, while any other read failure is
// reported, so that an unreadable policy is not taken for a first run.
InternalLoad loadPolicyInternal(const std::string& path) {
  InternalLoad out;
  auto content = base::ReadFile(path);
  if (!content) {
    if (!base::Is(content.error(), base::ErrNotExist())) out.status = base::Fail(content.error());
    return out;
  }
  // A file cut to nothing (a crash before its data reached the disk) is damaged, not the defaults:
  // it must never turn consent into "auto".
  if (!content->empty() && isBlank(*content)) return out;
  auto value = json::Parse(*content);
  // Decoding goes into a separate record that is moved to `out` only on success, so half-read
  // fields never reach the caller along with an error.
  Policy decoded;
  base::Status st = value ? decodePolicy(*value, decoded) : base::Fail(value.error());
  if (!st) {
    out.status = base::Fail(base::Wrapf(st.error(), "decode {}", path));
    return out;
  }
  // Filling in an empty mode does not count as a change: a file whose only flaw is "upload_mode":
  // "" is not rewritten for it, but gets "auto" at the next save.
  if (decoded.UploadMode.empty()) decoded.UploadMode = kUploadModeAuto;
  out.changed = SanitizePolicy(decoded);
  out.policy = std::move(decoded);
  return out;
}

// Takes the policy by value, so the caller's record stays as it was; saveLocked returns the
// normalised one instead. Rule paths are cleaned here and not in SanitizePolicy, so a load leaves
// them as the file has them and equalRulePath has to clean both sides.
Policy normalizedForSave(Policy p) {
  if (p.UploadMode.empty()) p.UploadMode = kUploadModeAuto;
  for (ProjectRule& r : p.ProjectRules) {
    if (!isBlank(r.Path)) r.Path = cleanRulePath(r.Path);
  }
  SanitizePolicy(p);
  return p;
}

// The body of every save; the caller holds the policy lock.
base::Result<Policy> saveLocked(const std::string& path, const Policy& policy) {
  if (auto st = base::MkdirAll(base::Dir(path), 0700); !st) return base::Fail(st.error());
  Policy normalized = normalizedForSave(policy);
  // Consent must survive a crash of the machine: an unsynced rename could leave an empty file.
  base::WriteOptions options;
  // The file is readable and writable by its owner alone, matching the 0700 directory above.
  options.mode = 0600;
  options.sync = true;
  if (auto st = base::WriteFileAtomic(path, encodePolicy(normalized), options); !st)
    return base::Fail(st.error());
  return normalized;
}

// The policy file's path with the policy lock held. The data home is created so the lock file has a place.
struct LockedPolicy {
  std::string path;
  base::FileLock lock;
};

// Blocks until the lock is free, so a writer waits for its turn instead of failing. The directory
// must be created first, because the lock file is opened inside it.
base::Result<LockedPolicy> lockPolicy(std::string_view home) {
  auto dir = resolveHomeDir(home);
  if (!dir) return base::Fail(dir.error());
  if (auto st = base::MkdirAll(*dir, 0700); !st) return base::Fail(st.error());
  auto lock = base::FileLock::BlockingLock(base::Join({*dir, kPolicyLockFile}));
  if (!lock) return base::Fail(base::Wrapf(lock.error(), "lock policy"));
  return LockedPolicy{base::Join({*dir, kPolicyFile}), std::move(*lock)};
}

// --- sanitising -------------------------------------------------------------------------------

bool cleanAgentOverrides(Policy& p) {
  bool changed = false;
  std::map<std::string, AgentOverride> cleaned;
  for (const auto& [key, entry] : p.AgentOverrides) {
    const std::string agent = trimmedLower(key);
    AgentOverride moved = entry;
    moved.AppPath = cleanRulePath(entry.AppPath);
    moved.ConfigPath = cleanRulePath(entry.ConfigPath);
    // An override without a name or without both paths is dropped, even if AutoScan is set,
    // because the flag alone overrides no location.
    if (agent.empty() || (moved.AppPath.empty() && moved.ConfigPath.empty())) {
      changed = true;
      continue;
    }
    if (agent != key || moved.AppPath != entry.AppPath || moved.ConfigPath != entry.ConfigPath)
      changed = true;
    cleaned[agent] = std::move(moved);
  }
  p.AgentOverrides = std::move(cleaned);
  return changed;
}

// Returns the canonical names without blanks, duplicates and `drop`. The order of first appearance
// is kept, so callers that store the result sort it themselves.
std::vector<std::string> cleanAgentList(const std::vector<std::string>& agents, std::string_view drop) {
  std::vector<std::string> out;
  for (const std::string& raw : agents) {
    std::string agent = trimmedLower(raw);
    if (agent.empty() || agent == drop) continue;
    if (std::find(out.begin(), out.end(), agent) != out.end()) continue;
    out.push_back(std::move(agent));
  }
  return out;
}

bool cleanDisabledAgents(Policy& p) {
  std::vector<std::string> cleaned = cleanAgentList(p.DisabledAgents, "");
  std::sort(cleaned.begin(), cleaned.end());
  // Compared after sorting, so a list that is merely out of order counts as changed: ["b", "a"]
  // becomes ["a", "b"] and returns true.
  const bool changed = cleaned != p.DisabledAgents;
  p.DisabledAgents = std::move(cleaned);
  return changed;
}

std::string replaceAll(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

// Plain ranges keep the test independent of the locale and valid for negative char values, for
// which std::isalpha is undefined.
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

base::Status PolicyFromJSON(const json::Value& value, Policy& policy) { return decodePolicy(value, policy); }

// --- paths ------------------------------------------------------------------------------------

base::Result<std::string> PolicyPath(std::string_view home) { return homePath(home, kPolicyFile); }
base::Result<std::string> PendingDir(std::string_view home) { return homePath(home, kPendingDir); }
base::Result<std::string> PolicyLockPath(std::string_view home) { return homePath(home, kPolicyLockFile); }

bool isWindowsPath(std::string_view path) {
  const std::string_view p = base::TrimSpace(path);
  // Keeps p[1] in range below. Two characters are enough: "C:" is a Windows path, while "/" alone
  // is not.
  if (p.size() < 2) return false;
  return (isASCIILetter(p[0]) && p[1] == ':') || p.starts_with("\\\\") || p.starts_with("//");
}

std::string cleanRulePath(std::string_view path) {
  const std::string_view p = base::TrimSpace(path);
  if (p.empty()) return "";
  // Clean is given forward slashes and the result is turned back, so mixed spellings meet:
  // "C:/a\b" goes in as "C:/a/b" and comes out as "C:\a\b". The style is judged from the text and
  // not from the platform, so the same rule is cleaned alike everywhere.
  if (isWindowsPath(p)) return replaceAll(base::Clean(replaceAll(std::string(p), '\\', '/')), '/', '\\');
  return base::Clean(p);
}

// Two blank paths compare equal, so callers matching rules must rule out blank paths first, as the
// editing functions below do.
bool equalRulePath(std::string_view a, std::string_view b) {
  const std::string ca = cleanRulePath(a);
  const std::string cb = cleanRulePath(b);
  if (!ca.empty() && !cb.empty() && (isWindowsPath(ca) || isWindowsPath(cb))) return base::EqualFold(ca, cb);
  return ca == cb;
}

// --- load, save, update -----------------------------------------------------------------------

LoadResult LoadFrom(std::string_view home) {
  auto path = PolicyPath(home);
  if (!path) return {Policy{}, base::Fail(path.error())};
  InternalLoad loaded = loadPolicyInternal(*path);
  return {std::move(loaded.policy), std::move(loaded.status)};
}

// Replaces the file without reading it, so changes saved since the caller's load are lost. The
// normalised record is dropped here, and the file may therefore differ from the `policy` passed
// in.
base::Status Save(std::string_view home, const Policy& policy) {
  auto locked = lockPolicy(home);
  if (!locked) return base::Fail(locked.error());
  if (auto saved = saveLocked(locked->path, policy); !saved) return base::Fail(saved.error());
  return {};
}

base::Result<Policy> Update(std::string_view home, const PolicyChange& change) {
  auto locked = lockPolicy(home);
  if (!locked) return base::Fail(locked.error());
  InternalLoad loaded = loadPolicyInternal(locked->path);
  if (!loaded.status) return base::Fail(loaded.status.error());
  // A copy is edited so that the loaded record remains for the comparison below.
  Policy policy = loaded.policy;
  if (auto st = change(policy); !st) return base::Fail(st.error());
  // The loaded record is already sanitised, so comparing alone would miss a repair. If the file
  // lists "Codex" as disabled, both records hold "codex" and are equal, but `changed` is true and
  // the file is still written.
  if (policy == loaded.policy && !loaded.changed) return policy;
  return saveLocked(locked->path, policy);
}

base::Result<bool> SanitizeAndSave(std::string_view home) {
  auto locked = lockPolicy(home);
  if (!locked) return base::Fail(locked.error());
  InternalLoad loaded = loadPolicyInternal(locked->path);
  if (!loaded.status) return base::Fail(loaded.status.error());
  if (!loaded.changed) return false;
  if (auto saved = saveLocked(locked->path, loaded.policy); !saved) return base::Fail(saved.error());
  return true;
}

base::Result<Policy> EnsureFrontendInitialized(std::string_view home) {
  auto locked = lockPolicy(home);
  if (!locked) return base::Fail(locked.error());
  // Checked under the lock, so no other writer that takes it can create the file between this test
  // and the save.
  const bool existed = base::Exists(locked->path);
  InternalLoad loaded = loadPolicyInternal(locked->path);
  if (!loaded.status) return base::Fail(loaded.status.error());
  Policy policy = std::move(loaded.policy);
  // An existing setup is returned untouched, which keeps a chosen mode such as "ask". Past this
  // point the mode and both switches are overwritten whatever the file held, while rules,
  // decisions and agent settings carry over.
  if (existed && policy.FrontendEnabled) return policy;
  policy.FrontendEnabled = true;
  policy.UploadMode = kUploadModeAuto;
  policy.DefaultAllowProjectBox = true;
  policy.NotificationsEnabled = true;
  // AutoStartConfigured is left false here, so this default can still be told apart from a choice
  // that was made.
  if (!policy.AutoStartConfigured) policy.AutoStart = true;
  return saveLocked(locked->path, policy);
}

// --- sanitising and keys ----------------------------------------------------------------------

bool SanitizePolicy(Policy& policy) {
  bool changed = false;
  for (ProjectRule& r : policy.ProjectRules) {
    // A blank key also counts as temporary, so the last test is what stops an already empty key
    // from being reported as a change. A key of spaces only is still cleared and reported.
    if (!isBlank(r.Path) && IsTemporaryProjectKey(r.ProjectKey) && !r.ProjectKey.empty()) {
      r.ProjectKey.clear();
      changed = true;
    }
  }
  // `|=` calls both cleaners whatever `changed` holds; a short-circuiting `||` would skip them
  // once a rule had been altered.
  changed |= cleanAgentOverrides(policy);
  changed |= cleanDisabledAgents(policy);
  return changed;
}

// Trims but does not change case, unlike agent override keys: (" Codex ", "42") gives "Codex:42",
// which is a different key from "codex:42".
std::string SessionKey(std::string_view agent, std::string_view session_id) {
  const std::string_view a = base::TrimSpace(agent);
  const std::string_view id = base::TrimSpace(session_id);
  if (id.empty()) return "";
  if (a.empty()) return std::string(id);
  std::string key(a);
  key.push_back(':');
  key.append(id);
  return key;
}

bool isExplicitTemporaryProjectKey(std::string_view project_key) {
  const std::string lower = base::ToLowerASCII(base::TrimSpace(project_key));
  // The colon matters: "General:abc" is temporary, but "generalist" is an ordinary key.
  return lower == "general" || lower.starts_with("general:");
}

bool IsTemporaryProjectKey(std::string_view project_key) {
  return isBlank(project_key) || isExplicitTemporaryProjectKey(project_key);
}

// --- editing ----------------------------------------------------------------------------------

void UpsertProjectRule(Policy& policy, const ProjectRule& rule) {
  ProjectRule next;
  next.Path = cleanRulePath(rule.Path);
  next.ProjectKey = std::string(base::TrimSpace(rule.ProjectKey));
  next.ProjectName = std::string(base::TrimSpace(rule.ProjectName));
  next.Decision = rule.Decision;
  next.UpdatedAt = isBlank(rule.UpdatedAt) ? nowText(base::Time{}) : rule.UpdatedAt;
  // A rule with a path is identified by that path, so a temporary key on it is dropped. A rule
  // without a path keeps such a key, since it has no other identity.
  if (!next.Path.empty() && IsTemporaryProjectKey(next.ProjectKey)) next.ProjectKey.clear();
  SanitizePolicy(policy);
  // Path rules match by path only, and key rules match only rules that have no path, so adding a
  // rule for a key never overwrites a path rule with the same key. A rule with neither matches
  // nothing and is appended. The lambda reads `next` by reference, so the search must finish
  // before `next` is moved.
  auto same = [&](const ProjectRule& r) {
    if (!next.Path.empty()) return !isBlank(r.Path) && equalRulePath(r.Path, next.Path);
    return !next.ProjectKey.empty() && isBlank(r.Path) && base::TrimSpace(r.ProjectKey) == next.ProjectKey;
  };
  auto it = std::find_if(policy.ProjectRules.begin(), policy.ProjectRules.end(), same);
  if (it == policy.ProjectRules.end()) {
    policy.ProjectRules.push_back(std::move(next));
  } else {
    *it = std::move(next);
  }
}

// Removes every rule that matches, not just the first, and tries the text both as a path and as a
// key. A key therefore also removes path rules that carry it.
bool RemoveProjectRule(Policy& policy, std::string_view path_or_key) {
  const std::string_view value = base::TrimSpace(path_or_key);
  if (value.empty()) return false;
  const size_t before = policy.ProjectRules.size();
  std::erase_if(policy.ProjectRules, [&](const ProjectRule& r) {
    const std::string_view key = base::TrimSpace(r.ProjectKey);
    return (!isBlank(r.Path) && equalRulePath(r.Path, value)) || (!key.empty() && key == value);
  });
  return policy.ProjectRules.size() != before;
}

void MarkSessionsDeletedRemote(Policy& policy, const std::vector<std::string>& session_keys, base::Time now) {
  // Taken once, so all sessions of one call share the same time.
  const std::string stamp = nowText(now);
  for (const std::string& raw : session_keys) {
    const std::string key(base::TrimSpace(raw));
    if (key.empty()) continue;
    // Starts from the existing decision if there is one, so its workspace path and project name
    // survive while the verdict is overwritten.
    SessionDecision d =
        policy.SessionDecisions.count(key) != 0 ? policy.SessionDecisions[key] : SessionDecision{};
    d.SessionKey = key;
    // Splits at the first colon, the one SessionKey puts in: "codex:a:b" gives agent "codex" and
    // session "a:b". Fields already filled are kept, and a key without a colon leaves both as they
    // are.
    if (const size_t colon = key.find(':'); colon != std::string::npos) {
      if (d.AgentType.empty()) d.AgentType = key.substr(0, colon);
      if (d.SessionID.empty()) d.SessionID = key.substr(colon + 1);
    }
    d.Decision = kDecisionDeny;
    d.DeletedRemote = true;
    d.UpdatedAt = stamp;
    policy.SessionDecisions[key] = std::move(d);
  }
}

void UpsertAgentOverride(Policy& policy, std::string_view agent, const AgentOverride& override_paths) {
  const std::string key = trimmedLower(agent);
  if (key.empty()) return;
  AgentOverride entry;
  entry.AppPath = cleanRulePath(override_paths.AppPath);
  entry.ConfigPath = cleanRulePath(override_paths.ConfigPath);
  if (entry.AppPath.empty() && entry.ConfigPath.empty()) {
    RemoveAgentOverride(policy, key);
    return;
  }
  entry.AutoScan = override_paths.AutoScan;
  // A caller's own timestamp is kept as given; it is not checked for being a valid time.
  entry.UpdatedAt = isBlank(override_paths.UpdatedAt) ? nowText(base::Time{}) : override_paths.UpdatedAt;
  policy.AgentOverrides[key] = std::move(entry);
}

bool RemoveAgentOverride(Policy& policy, std::string_view agent) {
  const std::string key = trimmedLower(agent);
  if (key.empty()) return false;
  return policy.AgentOverrides.erase(key) != 0;
}

bool Policy::IsAgentDisabled(std::string_view agent) const {
  const std::string key = trimmedLower(agent);
  if (key.empty()) return false;
  // Entries are normalised again here because the list may not have been sanitised yet, for
  // instance after PolicyFromJSON.
  return std::any_of(DisabledAgents.begin(), DisabledAgents.end(),
                     [&](const std::string& entry) { return trimmedLower(entry) == key; });
}

void SetAgentDisabled(Policy& policy, std::string_view agent, bool disabled) {
  const std::string key = trimmedLower(agent);
  if (key.empty()) return;
  // The agent is taken out first in both cases and added back only when disabling, so repeated
  // calls never duplicate it. Disabling "A" in ["b", "a"] gives ["b"], then ["b", "a"], and sorted
  // ["a", "b"].
  std::vector<std::string> agents = cleanAgentList(policy.DisabledAgents, key);
  if (disabled) agents.push_back(key);
  std::sort(agents.begin(), agents.end());
  policy.DisabledAgents = std::move(agents);
}

bool IsPaused(const Policy& policy, base::Time now) {
  const std::string_view until_text = base::TrimSpace(policy.PausedUntil);
  if (until_text.empty()) return false;
  auto until = base::ParseRFC3339(until_text);
  if (!until) return false;
  // The deadline itself is no longer paused: with a pause until 12:00:00, 11:59:59 is paused and
  // 12:00:00 is not.
  return (now == base::Time{} ? base::Now() : now) < *until;
}

}  // namespace tavoro::policy
