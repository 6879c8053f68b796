// How the remote server describes a session and its events. Members are in wire order; the comment
// "omitted when empty" marks the members that an encoding leaves out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::remote {

struct RemoteSession {
  std::string SessionID;
  std::string EnterpriseID;
  std::string ProjectKey;
  std::string ProjectName;
  std::string WorkspacePath;
  std::string GitRepo;
  std::string GitBranch;
  std::string AgentType;
  std::optional<std::vector<std::string>> AgentsUsed;  // null when absent
  std::string Model;
  std::string EmployeeID;
  std::string EmployeeName;
  std::string EmployeeEmail;  // omitted when empty
  std::string Department;
  std::string Title;
  std::string LatestSummary;
  int64_t TotalEvents = 0;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t TotalTokens = 0;
  double EstimatedCostUSD = 0;
  std::string FirstActivityAt;
  std::string LastActivityAt;
  int64_t ActiveShareCount = 0;
  int64_t ActiveLinkCount = 0;
  bool IsMine = false;  // omitted when false
};

// One stored event; every member is always written.
struct RemoteEvent {
  std::string EventUID;
  std::string AgentType;
  std::string HookEvent;
  std::string SessionID;
  std::string TurnID;
  std::string Timestamp;
  std::string EnterpriseID;
  std::string DepartmentID;
  std::string EmployeeID;
  std::string EmployeeName;
  std::string EmployeeEmail;
  std::string Department;
  std::string ProjectKey;
  std::string ProjectName;
  std::string WorkspacePath;
  std::string GitRepo;
  std::string GitBranch;
  std::string Model;
  std::string Prompt;
  std::string ResponseSummary;
  std::string WorkSummary;
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
  int64_t CacheReadTokens = 0;
  int64_t CacheCreationTokens = 0;
  int64_t ReasoningTokens = 0;
  int64_t TotalTokens = 0;
  double EstimatedCostUSD = 0;
  std::optional<std::vector<std::string>> ToolsUsed;
  std::optional<std::vector<std::string>> FilesTouched;
  int64_t DurationMs = 0;
  std::string Status;
  std::optional<base::json::Object> RawMeta;  // null when absent; written with sorted keys
  std::string CreatedAt;
};

struct RemoteFileTouch {
  std::string Path;
  int64_t TouchCount = 0;
  std::string LastTouchedAt;
  std::optional<std::vector<std::string>> Contributors;
};

struct SubagentSummary {
  std::string SubagentKey;
  std::string SubagentName;
  std::string Model;  // omitted when empty
  int64_t EventCount = 0;
  int64_t TotalTokens = 0;
  std::vector<std::string> ToolsUsed;  // omitted when empty
  std::string LatestSummary;           // omitted when empty
  std::string LastActivityAt;          // omitted when empty
};

base::json::Value ToJSON(const RemoteSession& record);
base::json::Value ToJSON(const RemoteEvent& record);
base::json::Value ToJSON(const RemoteFileTouch& record);
base::json::Value ToJSON(const SubagentSummary& record);
base::Status FromJSON(const base::json::Value& value, RemoteSession& record);
base::Status FromJSON(const base::json::Value& value, RemoteEvent& record);
base::Status FromJSON(const base::json::Value& value, RemoteFileTouch& record);
base::Status FromJSON(const base::json::Value& value, SubagentSummary& record);

}  // namespace tavoro::remote
