// Replies of the remote sessions API: the session list, one session's detail and deletions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/remote/session_records.h"
#include "internal/remote/share_records.h"

namespace tavoro::remote {

// Who is asking, as the server sees it; every member is always written.
struct SessionViewer {
  std::string Role;
  bool IsAdmin = false;
  std::string EmployeeID;
  std::string Username;
  std::string DisplayName;
  std::string Email;
};

struct ListSessionsResponse {
  int64_t Days = 0;
  std::string StartDate;
  std::string EndDate;
  int64_t Total = 0;
  std::optional<SessionViewer> Viewer;  // omitted when absent
  std::optional<std::vector<RemoteSession>> Sessions;
};

struct SessionDetailResponse {
  RemoteSession Session;
  std::optional<std::vector<RemoteEvent>> Events;
  int64_t TotalEvents = 0;
  int64_t RawEventCount = 0;  // omitted when zero
  std::optional<std::vector<RemoteFileTouch>> FilesTouched;
  std::optional<std::vector<SessionShare>> Shares;
  std::optional<std::vector<ShareLink>> ShareLinks;
  std::vector<SubagentSummary> SubagentSummaries;  // omitted when empty
};

// Every member is always written.
struct DeleteSessionResponse {
  bool OK = false;
  std::string SessionID;
  int64_t DeletedEvents = 0;
  int64_t RevokedShares = 0;
  int64_t RevokedLinks = 0;
};

struct BatchDeleteResult {
  std::string SessionID;
  bool OK = false;
  int64_t DeletedEvents = 0;  // omitted when zero
  int64_t RevokedShares = 0;  // omitted when zero
  int64_t RevokedLinks = 0;   // omitted when zero
  std::string Error;          // omitted when empty
};

// Every member is always written.
struct BatchDeleteSessionsResponse {
  bool OK = false;
  int64_t DeletedSessions = 0;
  int64_t DeletedEvents = 0;
  std::optional<std::vector<BatchDeleteResult>> Results;
};

base::json::Value ToJSON(const SessionViewer& record);
base::json::Value ToJSON(const ListSessionsResponse& record);
base::json::Value ToJSON(const SessionDetailResponse& record);
base::json::Value ToJSON(const DeleteSessionResponse& record);
base::json::Value ToJSON(const BatchDeleteResult& record);
base::json::Value ToJSON(const BatchDeleteSessionsResponse& record);
base::Status FromJSON(const base::json::Value& value, SessionViewer& record);
base::Status FromJSON(const base::json::Value& value, ListSessionsResponse& record);
base::Status FromJSON(const base::json::Value& value, SessionDetailResponse& record);
base::Status FromJSON(const base::json::Value& value, DeleteSessionResponse& record);
base::Status FromJSON(const base::json::Value& value, BatchDeleteResult& record);
base::Status FromJSON(const base::json::Value& value, BatchDeleteSessionsResponse& record);

}  // namespace tavoro::remote
