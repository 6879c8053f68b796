// How the remote server describes colleagues, shares, share links and artifacts, and the request
// bodies that create them. Members are in wire order; "omitted when empty" marks the members an
// encoding leaves out when empty. Request bodies leave out every empty member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/remote/session_records.h"

namespace tavoro::remote {

// Colleagues.

struct EnterpriseInfo {
  std::string ID;
  std::string Name;
  std::string Slug;
};

struct DepartmentInfo {
  std::string ID;
  std::string EnterpriseID;
  std::string ParentID;  // omitted when empty
  std::string Name;
  std::string Code;  // omitted when empty
  int64_t SortOrder = 0;
};

// A possible share recipient.
struct ColleagueUser {
  int64_t ID = 0;
  std::string Username;
  std::string DisplayName;
  std::string Role;
  std::string DepartmentID;    // omitted when empty
  std::string DepartmentName;  // omitted when empty
  std::string EmployeeID;      // omitted when empty
  std::string Email;           // omitted when empty
};

struct ColleaguesResponse {
  std::optional<EnterpriseInfo> Enterprise;  // null when absent
  std::optional<std::vector<DepartmentInfo>> Departments;
  std::optional<std::vector<ColleagueUser>> Users;
};

// Artifacts.

// A file attached to a share or a share link. Every member but ID, FileName, MIMEType and FileSize
// is omitted when empty.
struct ShareArtifact {
  std::string ID;
  std::string EnterpriseID;
  std::string ShareID;
  std::string RootShareID;
  std::string LinkID;
  std::string SessionID;
  std::string Stage;
  std::string StageLabel;
  int64_t RoundNumber = 0;
  std::string FileName;
  std::string MIMEType;
  int64_t FileSize = 0;  // bytes
  std::string SHA256;
  std::string Note;
  std::optional<int64_t> UploadedByUserID;
  std::string UploadedByUsername;
  std::string UploadedByName;
  std::string UploadedByDepartment;
  std::string ShareTitle;
  bool CanDelete = false;
  std::string DownloadPath;
  std::string DownloadURL;
  std::string TextPreview;
  std::string Status;
  std::string CreatedAt;
};

struct UploadShareArtifactResult {
  std::optional<ShareArtifact> Artifact;  // null when absent
  std::string MCPPrompt;                  // omitted when empty
};

// Shares.

struct ShareTarget {
  std::string TargetType;
  std::string TargetID;
  std::string TargetName;
  std::string TargetSublabel;  // omitted when empty
};

// One recipient's view and acknowledgement.
struct ShareReceipt {
  int64_t UserID = 0;
  std::string Username;
  std::string DisplayName;
  std::string Status;
  std::string MemoryNote;
  std::string LinkedSessionID;
  int64_t ViewCount = 0;
  std::string FirstViewedAt;
  std::string LastViewedAt;
  std::optional<std::string> AcknowledgedAt;  // omitted when absent
};

struct ShareSessionStats {
  int64_t TotalEvents = 0;
  int64_t TotalTokens = 0;
  std::string AgentType;
  std::string Model;
  std::optional<std::string> FirstActivityAt;  // omitted when absent
  std::optional<std::string> LastActivityAt;   // omitted when absent
};

// A hand-over of sessions, or of a project, to colleagues.
struct SessionShare {
  std::string ID;
  std::string EnterpriseID;
  std::string SessionID;
  std::string ShareScope;               // omitted when empty
  std::vector<std::string> SessionIDs;  // omitted when empty
  int64_t SessionCount = 0;             // omitted when zero
  std::vector<std::string> AgentTypes;  // omitted when empty
  std::string ProjectKey;
  std::string ProjectName;
  std::string Title;
  std::string Stage;
  std::string StageLabel;
  std::string NextStage;  // omitted when empty
  std::string HandoffNote;
  std::optional<std::string> ParentShareID;  // omitted when absent
  std::string RootShareID;
  int64_t RelayDepth = 0;
  std::optional<int64_t> SharedByUserID;  // omitted when absent
  std::string SharedByUsername;
  std::string SharedByName;
  std::string SharedByDepartment;
  std::string Status;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::optional<std::vector<ShareTarget>> Targets;
  std::optional<std::vector<ShareReceipt>> Receipts;
  int64_t AcknowledgedCount = 0;
  int64_t HandedOffCount = 0;   // omitted when zero
  int64_t IgnoredCount = 0;     // omitted when zero
  int64_t DownstreamCount = 0;  // omitted when zero
  int64_t ViewedCount = 0;
  std::optional<ShareReceipt> MyReceipt;  // omitted when absent
  std::string MyStatus;
  bool IsSharer = false;
  bool IsRecipient = false;
  bool CanManage = false;
  std::string MCPPrompt;                 // omitted when empty
  int64_t ArtifactCount = 0;             // omitted when zero
  int64_t ChainArtifactCount = 0;        // omitted when zero
  std::vector<ShareArtifact> Artifacts;  // omitted when empty
  ShareSessionStats SessionStats;        // always an object
};

struct ListSharesResponse {
  std::string Box;
  int64_t Total = 0;
  int64_t ReceivedCount = 0;
  int64_t UnacknowledgedCount = 0;
  int64_t SentCount = 0;
  std::optional<std::vector<SessionShare>> Shares;
};

// One session inside a share of several.
struct BundledSharedSession {
  RemoteSession Session;
  std::optional<std::vector<RemoteEvent>> Events;
  int64_t TotalEvents = 0;
  std::vector<SubagentSummary> SubagentSummaries;  // omitted when empty
};

struct ShareDetailResponse {
  SessionShare Share;
  RemoteSession Session;
  std::vector<BundledSharedSession> Sessions;  // omitted when empty
  std::optional<std::vector<RemoteEvent>> Events;
  int64_t TotalEventsInSession = 0;
  std::optional<std::vector<RemoteFileTouch>> FilesTouched;
  std::optional<std::vector<base::json::Value>> Contributors;  // free-form objects
  std::optional<std::vector<base::json::Value>> RelayChain;    // free-form objects
  std::optional<std::vector<ShareReceipt>> Receipts;
  std::vector<ShareArtifact> Artifacts;       // omitted when empty
  std::vector<ShareArtifact> ChainArtifacts;  // omitted when empty
  std::string MemoryBrief;
  std::string MCPPrompt;
};

struct CreateShareRequest {
  std::string SessionID{};
  std::vector<std::string> SessionIDs{};
  std::string ShareScope{};  // "project" shares a whole project
  std::string ProjectKey{};
  std::string ProjectName{};
  std::vector<std::string> AgentTypes{};
  std::string Title{};
  std::string Stage{};
  std::string HandoffNote{};
  std::string ParentShareID{};
  std::vector<int64_t> UserIDs{};
  std::vector<std::string> DepartmentIDs{};
};

struct AckShareRequest {
  std::string MemoryNote{};
  std::string LinkedSessionID{};
  std::string Status{};
};

struct AckShareResponse {
  bool OK = false;
  std::string ShareID;
  std::optional<ShareReceipt> Receipt;  // omitted when absent
};

// Reply of revoking a share or a share link.
struct RevokeResponse {
  bool OK = false;
  std::string ID;
  std::string Status;
  std::string UpdatedAt;
};

// Share links.

struct CreateShareLinkRequest {
  std::string SessionID{};
  std::vector<std::string> SessionIDs{};
  std::string ShareScope{};
  std::string ProjectKey{};
  std::string ProjectName{};
  std::vector<std::string> AgentTypes{};
  std::string Title{};
  std::string Note{};
  std::optional<int64_t> ExpiresInHours{};  // left out only when absent: an explicit 0 is sent
};

// A public link to shared sessions.
struct ShareLink {
  std::string ID;
  std::string Token;
  std::string EnterpriseID;
  std::string SessionID;
  std::string ShareScope;               // omitted when empty
  std::vector<std::string> SessionIDs;  // omitted when empty
  int64_t SessionCount = 0;             // omitted when zero
  std::vector<std::string> AgentTypes;  // omitted when empty
  std::string ProjectKey;
  std::string ProjectName;
  std::string Title;
  std::string Note;
  std::optional<int64_t> CreatedByUserID;  // omitted when absent
  std::string CreatedByUsername;
  std::string CreatedByName;
  std::optional<std::string> ExpiresAt;  // omitted when absent
  int64_t ViewCount = 0;
  std::optional<std::string> LastViewedAt;  // omitted when absent
  std::string Status;
  std::string CreatedAt;
  std::string UpdatedAt;
  std::string ShareURL;
  int64_t ArtifactCount = 0;             // omitted when zero
  std::vector<ShareArtifact> Artifacts;  // omitted when empty
};

struct ListShareLinksResponse {
  int64_t Total = 0;
  std::optional<std::vector<ShareLink>> Links;
  std::vector<ShareLink> ShareLinks;  // another name for Links, read when Links is missing; omitted when empty
};

#define TAVORO_REMOTE_DECLARE_JSON(T)        \
  base::json::Value ToJSON(const T& record); \
  base::Status FromJSON(const base::json::Value& value, T& record);

TAVORO_REMOTE_DECLARE_JSON(EnterpriseInfo)
TAVORO_REMOTE_DECLARE_JSON(DepartmentInfo)
TAVORO_REMOTE_DECLARE_JSON(ColleagueUser)
TAVORO_REMOTE_DECLARE_JSON(ColleaguesResponse)
TAVORO_REMOTE_DECLARE_JSON(ShareArtifact)
TAVORO_REMOTE_DECLARE_JSON(UploadShareArtifactResult)
TAVORO_REMOTE_DECLARE_JSON(ShareTarget)
TAVORO_REMOTE_DECLARE_JSON(ShareReceipt)
TAVORO_REMOTE_DECLARE_JSON(ShareSessionStats)
TAVORO_REMOTE_DECLARE_JSON(SessionShare)
TAVORO_REMOTE_DECLARE_JSON(ListSharesResponse)
TAVORO_REMOTE_DECLARE_JSON(BundledSharedSession)
TAVORO_REMOTE_DECLARE_JSON(ShareDetailResponse)
TAVORO_REMOTE_DECLARE_JSON(CreateShareRequest)
TAVORO_REMOTE_DECLARE_JSON(AckShareRequest)
TAVORO_REMOTE_DECLARE_JSON(AckShareResponse)
TAVORO_REMOTE_DECLARE_JSON(RevokeResponse)
TAVORO_REMOTE_DECLARE_JSON(CreateShareLinkRequest)
TAVORO_REMOTE_DECLARE_JSON(ShareLink)
TAVORO_REMOTE_DECLARE_JSON(ListShareLinksResponse)

#undef TAVORO_REMOTE_DECLARE_JSON

}  // namespace tavoro::remote
