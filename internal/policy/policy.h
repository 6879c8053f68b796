// The consent policy: the user's standing answer to whether captured activity may leave the machine,
// with the console preferences kept beside it in policy.json in the data home.
//
// Every process reads the file when it needs it; nothing is cached. Writers go through Update, which
// holds the advisory lock policy.lock in the data home around load, change and save, so concurrent
// writers in different processes never lose each other's changes.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"

namespace tavoro::policy {

// Upload modes: how events of sessions without a decision are treated. Other texts are kept as read.
inline constexpr std::string_view kUploadModeAuto = "auto";      // uploaded
inline constexpr std::string_view kUploadModeAsk = "ask";        // held until the user answers
inline constexpr std::string_view kUploadModeManual = "manual";  // dropped; history is uploaded by hand

// Rule and session decisions. Other texts are stored as given and have no effect.
inline constexpr std::string_view kDecisionAllow = "allow";
inline constexpr std::string_view kDecisionDeny = "deny";

struct ProjectRule {
  std::string Path;         // cleaned workspace path; empty for a rule by project key alone
  std::string ProjectKey;   // omitted when empty; never a temporary key on a rule with a path
  std::string ProjectName;  // omitted when empty
  std::string Decision;
  std::string UpdatedAt;  // RFC 3339; omitted when empty

  bool operator==(const ProjectRule&) const = default;
};

struct SessionDecision {
  std::string SessionKey;
  std::string AgentType;
  std::string SessionID;
  std::string WorkspacePath;  // omitted when empty
  std::string ProjectName;    // omitted when empty
  std::string Decision;
  bool DeletedRemote = false;  // denied whatever Decision says; omitted when false
  std::string UpdatedAt;       // omitted when empty

  bool operator==(const SessionDecision&) const = default;
};

struct AgentOverride {  // every member omitted when empty
  std::string AppPath;
  std::string ConfigPath;
  bool AutoScan = false;
  std::string UpdatedAt;

  bool operator==(const AgentOverride&) const = default;
};

// A default-constructed Policy is the default record: console management off, mode "auto".
struct Policy {
  bool FrontendEnabled = false;
  std::string UploadMode{kUploadModeAuto};
  bool DefaultAllowProjectBox = true;
  bool NotificationsEnabled = true;
  std::string PausedUntil;  // RFC 3339; omitted when empty
  bool AutoStart = false;
  bool AutoStartConfigured = false;  // the remaining flags are omitted when false
  bool OnboardingCompleted = false;
  bool InitialConnectDone = false;
  std::vector<std::string> CustomRedactTerms;
  std::vector<ProjectRule> ProjectRules;                    // in the user's order
  std::map<std::string, SessionDecision> SessionDecisions;  // by session key
  std::map<std::string, AgentOverride> AgentOverrides;      // by lower-case agent identifier
  std::vector<std::string> DisabledAgents;                  // lower case, sorted, unique

  // Whether the agent (trimmed, lower-cased) is switched off.
  bool IsAgentDisabled(std::string_view agent) const;

  bool operator==(const Policy&) const = default;
};

// The record as policy.json holds it (also the console's replies).
base::json::Value PolicyToJSON(const Policy& policy);
// Fills the record from such an object; a member of the wrong type is the error while the others
// still fill. Nothing is normalised.
base::Status PolicyFromJSON(const base::json::Value& value, Policy& policy);

// Every operation that touches the disk takes a data home override: blank means config::HomeDir(),
// anything else is cleaned lexically and used.
base::Result<std::string> PolicyPath(std::string_view home);
base::Result<std::string> PendingDir(std::string_view home);
// The advisory lock file that serialises writers of policy.json.
base::Result<std::string> PolicyLockPath(std::string_view home);

struct LoadResult {
  Policy policy;        // the default record when status holds an error
  base::Status status;  // an unreadable, undecodable or empty file; a missing or white-space-only one is no error
};

// Reads policy.json without taking the lock (the file is only ever replaced whole). A damaged file is
// reported and left where it is; the defaults are returned with the error.
LoadResult LoadFrom(std::string_view home);

// Writes the normalised policy (mode "auto" for an empty mode, rule paths cleaned, sanitised) under
// the lock. Writers that read first use Update instead. The lock is not re-entrant: never call this
// (or Update) from inside an Update change.
base::Status Save(std::string_view home, const Policy& policy);

// Locked read-modify-write: loads the policy, lets `change` edit it, and saves it when it differs from
// what was read (or sanitising changed it). A load error or an error from `change` is returned and
// nothing is written, so a damaged file is never overwritten. Returns the policy as saved.
using PolicyChange = std::function<base::Status(Policy&)>;
base::Result<Policy> Update(std::string_view home, const PolicyChange& change);

// Loads and saves only when sanitising changed something; true when it wrote.
base::Result<bool> SanitizeAndSave(std::string_view home);

// At the console's start: turns console management on (mode "auto", both default-true switches on,
// start at login unless that choice was made) unless the file already exists with management on.
// A damaged file is returned as an error and left as it is.
base::Result<Policy> EnsureFrontendInitialized(std::string_view home);

// Clears temporary keys on path rules, cleans agent overrides and disabled agents; true when it
// changed anything.
bool SanitizePolicy(Policy& policy);

// "agent:session" of the trimmed parts; the session id alone without an agent; "" without a session id.
std::string SessionKey(std::string_view agent, std::string_view session_id);

// True for a blank key, "general" in any case and keys beginning "general:" in any case.
bool IsTemporaryProjectKey(std::string_view project_key);
// The same without the blank key: the key names a temporary project explicitly.
bool isExplicitTemporaryProjectKey(std::string_view project_key);

// Editing operations change the policy in memory only; the caller saves (through Update).
// A blank UpdatedAt becomes the current time.
void UpsertProjectRule(Policy& policy, const ProjectRule& rule);
bool RemoveProjectRule(Policy& policy, std::string_view path_or_key);
// Remembers sessions deleted on the remote server as denied. A zero `now` is the current time.
void MarkSessionsDeletedRemote(Policy& policy, const std::vector<std::string>& session_keys, base::Time now);
// Both paths empty after cleaning removes the agent's override.
void UpsertAgentOverride(Policy& policy, std::string_view agent, const AgentOverride& override_paths);
bool RemoveAgentOverride(Policy& policy, std::string_view agent);
void SetAgentDisabled(Policy& policy, std::string_view agent, bool disabled);

// Whether a pause is in force at `now` (zero: the current time). Unreadable deadlines are no pause.
bool IsPaused(const Policy& policy, base::Time now);

// Lexical path normalisation of rule, override and workspace paths; Windows-style paths (a drive
// letter, or two leading slashes or backslashes) are cleaned with backslashes. Blank gives "".
std::string cleanRulePath(std::string_view path);
// Equality after cleaning; without regard to case when either path is Windows-style.
bool equalRulePath(std::string_view a, std::string_view b);
bool isWindowsPath(std::string_view path);

}  // namespace tavoro::policy
