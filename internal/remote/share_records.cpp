#include "internal/remote/share_records.h"

#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace {

using codec::kOmit;
using codec::RecordOf;

template <class V, RecordOf<EnterpriseInfo> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("slug", r.Slug);
}

template <class V, RecordOf<DepartmentInfo> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("enterprise_id", r.EnterpriseID);
  v("parent_id", r.ParentID, kOmit);
  v("name", r.Name);
  v("code", r.Code, kOmit);
  v("sort_order", r.SortOrder);
}

template <class V, RecordOf<ColleagueUser> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("username", r.Username);
  v("display_name", r.DisplayName);
  v("role", r.Role);
  v("department_id", r.DepartmentID, kOmit);
  v("department_name", r.DepartmentName, kOmit);
  v("employee_id", r.EmployeeID, kOmit);
  v("email", r.Email, kOmit);
}

template <class V, RecordOf<ColleaguesResponse> S>
void describe(V& v, S& r) {
  v("enterprise", r.Enterprise);
  v("departments", r.Departments);
  v("users", r.Users);
}

template <class V, RecordOf<ShareArtifact> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("enterprise_id", r.EnterpriseID, kOmit);
  v("share_id", r.ShareID, kOmit);
  v("root_share_id", r.RootShareID, kOmit);
  v("link_id", r.LinkID, kOmit);
  v("session_id", r.SessionID, kOmit);
  v("stage", r.Stage, kOmit);
  v("stage_label", r.StageLabel, kOmit);
  v("round_number", r.RoundNumber, kOmit);
  v("file_name", r.FileName);
  v("mime_type", r.MIMEType);
  v("file_size", r.FileSize);
  v("sha256", r.SHA256, kOmit);
  v("note", r.Note, kOmit);
  v("uploaded_by_user_id", r.UploadedByUserID, kOmit);
  v("uploaded_by_username", r.UploadedByUsername, kOmit);
  v("uploaded_by_name", r.UploadedByName, kOmit);
  v("uploaded_by_department", r.UploadedByDepartment, kOmit);
  v("share_title", r.ShareTitle, kOmit);
  v("can_delete", r.CanDelete, kOmit);
  v("download_path", r.DownloadPath, kOmit);
  v("download_url", r.DownloadURL, kOmit);
  v("text_preview", r.TextPreview, kOmit);
  v("status", r.Status, kOmit);
  v("created_at", r.CreatedAt, kOmit);
}

template <class V, RecordOf<UploadShareArtifactResult> S>
void describe(V& v, S& r) {
  v("artifact", r.Artifact);
  v("mcp_prompt", r.MCPPrompt, kOmit);
}

template <class V, RecordOf<ShareTarget> S>
void describe(V& v, S& r) {
  v("target_type", r.TargetType);
  v("target_id", r.TargetID);
  v("target_name", r.TargetName);
  v("target_sublabel", r.TargetSublabel, kOmit);
}

template <class V, RecordOf<ShareReceipt> S>
void describe(V& v, S& r) {
  v("user_id", r.UserID);
  v("username", r.Username);
  v("display_name", r.DisplayName);
  v("status", r.Status);
  v("memory_note", r.MemoryNote);
  v("linked_session_id", r.LinkedSessionID);
  v("view_count", r.ViewCount);
  v("first_viewed_at", r.FirstViewedAt);
  v("last_viewed_at", r.LastViewedAt);
  v("acknowledged_at", r.AcknowledgedAt, kOmit);
}

template <class V, RecordOf<ShareSessionStats> S>
void describe(V& v, S& r) {
  v("total_events", r.TotalEvents);
  v("total_tokens", r.TotalTokens);
  v("agent_type", r.AgentType);
  v("model", r.Model);
  v("first_activity_at", r.FirstActivityAt, kOmit);
  v("last_activity_at", r.LastActivityAt, kOmit);
}

template <class V, RecordOf<SessionShare> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("enterprise_id", r.EnterpriseID);
  v("session_id", r.SessionID);
  v("share_scope", r.ShareScope, kOmit);
  v("session_ids", r.SessionIDs, kOmit);
  v("session_count", r.SessionCount, kOmit);
  v("agent_types", r.AgentTypes, kOmit);
  v("project_key", r.ProjectKey);
  v("project_name", r.ProjectName);
  v("title", r.Title);
  v("stage", r.Stage);
  v("stage_label", r.StageLabel);
  v("next_stage", r.NextStage, kOmit);
  v("handoff_note", r.HandoffNote);
  v("parent_share_id", r.ParentShareID, kOmit);
  v("root_share_id", r.RootShareID);
  v("relay_depth", r.RelayDepth);
  v("shared_by_user_id", r.SharedByUserID, kOmit);
  v("shared_by_username", r.SharedByUsername);
  v("shared_by_name", r.SharedByName);
  v("shared_by_department", r.SharedByDepartment);
  v("status", r.Status);
  v("created_at", r.CreatedAt);
  v("updated_at", r.UpdatedAt);
  v("targets", r.Targets);
  v("receipts", r.Receipts);
  v("acknowledged_count", r.AcknowledgedCount);
  v("handed_off_count", r.HandedOffCount, kOmit);
  v("ignored_count", r.IgnoredCount, kOmit);
  v("downstream_count", r.DownstreamCount, kOmit);
  v("viewed_count", r.ViewedCount);
  v("my_receipt", r.MyReceipt, kOmit);
  v("my_status", r.MyStatus);
  v("is_sharer", r.IsSharer);
  v("is_recipient", r.IsRecipient);
  v("can_manage", r.CanManage);
  v("mcp_prompt", r.MCPPrompt, kOmit);
  v("artifact_count", r.ArtifactCount, kOmit);
  v("chain_artifact_count", r.ChainArtifactCount, kOmit);
  v("artifacts", r.Artifacts, kOmit);
  v("session_stats", r.SessionStats);
}

template <class V, RecordOf<ListSharesResponse> S>
void describe(V& v, S& r) {
  v("box", r.Box);
  v("total", r.Total);
  v("received_count", r.ReceivedCount);
  v("unacknowledged_count", r.UnacknowledgedCount);
  v("sent_count", r.SentCount);
  v("shares", r.Shares);
}

template <class V, RecordOf<BundledSharedSession> S>
void describe(V& v, S& r) {
  v("session", r.Session);
  v("events", r.Events);
  v("total_events", r.TotalEvents);
  v("subagent_summaries", r.SubagentSummaries, kOmit);
}

template <class V, RecordOf<ShareDetailResponse> S>
void describe(V& v, S& r) {
  v("share", r.Share);
  v("session", r.Session);
  v("sessions", r.Sessions, kOmit);
  v("events", r.Events);
  v("total_events_in_session", r.TotalEventsInSession);
  v("files_touched", r.FilesTouched);
  v("contributors", r.Contributors);
  v("relay_chain", r.RelayChain);
  v("receipts", r.Receipts);
  v("artifacts", r.Artifacts, kOmit);
  v("chain_artifacts", r.ChainArtifacts, kOmit);
  v("memory_brief", r.MemoryBrief);
  v("mcp_prompt", r.MCPPrompt);
}

template <class V, RecordOf<CreateShareRequest> S>
void describe(V& v, S& r) {
  v("session_id", r.SessionID, kOmit);
  v("session_ids", r.SessionIDs, kOmit);
  v("share_scope", r.ShareScope, kOmit);
  v("project_key", r.ProjectKey, kOmit);
  v("project_name", r.ProjectName, kOmit);
  v("agent_types", r.AgentTypes, kOmit);
  v("title", r.Title, kOmit);
  v("stage", r.Stage, kOmit);
  v("handoff_note", r.HandoffNote, kOmit);
  v("parent_share_id", r.ParentShareID, kOmit);
  v("user_ids", r.UserIDs, kOmit);
  v("department_ids", r.DepartmentIDs, kOmit);
}

template <class V, RecordOf<AckShareRequest> S>
void describe(V& v, S& r) {
  v("memory_note", r.MemoryNote, kOmit);
  v("linked_session_id", r.LinkedSessionID, kOmit);
  v("status", r.Status, kOmit);
}

template <class V, RecordOf<AckShareResponse> S>
void describe(V& v, S& r) {
  v("ok", r.OK);
  v("share_id", r.ShareID);
  v("receipt", r.Receipt, kOmit);
}

template <class V, RecordOf<RevokeResponse> S>
void describe(V& v, S& r) {
  v("ok", r.OK);
  v("id", r.ID);
  v("status", r.Status);
  v("updated_at", r.UpdatedAt);
}

template <class V, RecordOf<CreateShareLinkRequest> S>
void describe(V& v, S& r) {
  v("session_id", r.SessionID, kOmit);
  v("session_ids", r.SessionIDs, kOmit);
  v("share_scope", r.ShareScope, kOmit);
  v("project_key", r.ProjectKey, kOmit);
  v("project_name", r.ProjectName, kOmit);
  v("agent_types", r.AgentTypes, kOmit);
  v("title", r.Title, kOmit);
  v("note", r.Note, kOmit);
  v("expires_in_hours", r.ExpiresInHours, kOmit);
}

template <class V, RecordOf<ShareLink> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("token", r.Token);
  v("enterprise_id", r.EnterpriseID);
  v("session_id", r.SessionID);
  v("share_scope", r.ShareScope, kOmit);
  v("session_ids", r.SessionIDs, kOmit);
  v("session_count", r.SessionCount, kOmit);
  v("agent_types", r.AgentTypes, kOmit);
  v("project_key", r.ProjectKey);
  v("project_name", r.ProjectName);
  v("title", r.Title);
  v("note", r.Note);
  v("created_by_user_id", r.CreatedByUserID, kOmit);
  v("created_by_username", r.CreatedByUsername);
  v("created_by_name", r.CreatedByName);
  v("expires_at", r.ExpiresAt, kOmit);
  v("view_count", r.ViewCount);
  v("last_viewed_at", r.LastViewedAt, kOmit);
  v("status", r.Status);
  v("created_at", r.CreatedAt);
  v("updated_at", r.UpdatedAt);
  v("share_url", r.ShareURL);
  v("artifact_count", r.ArtifactCount, kOmit);
  v("artifacts", r.Artifacts, kOmit);
}

template <class V, RecordOf<ListShareLinksResponse> S>
void describe(V& v, S& r) {
  v("total", r.Total);
  v("links", r.Links);
  v("share_links", r.ShareLinks, kOmit);
}

}  // namespace

TAVORO_REMOTE_RECORD_JSON(EnterpriseInfo)
TAVORO_REMOTE_RECORD_JSON(DepartmentInfo)
TAVORO_REMOTE_RECORD_JSON(ColleagueUser)
TAVORO_REMOTE_RECORD_JSON(ColleaguesResponse)
TAVORO_REMOTE_RECORD_JSON(ShareArtifact)
TAVORO_REMOTE_RECORD_JSON(UploadShareArtifactResult)
TAVORO_REMOTE_RECORD_JSON(ShareTarget)
TAVORO_REMOTE_RECORD_JSON(ShareReceipt)
TAVORO_REMOTE_RECORD_JSON(ShareSessionStats)
TAVORO_REMOTE_RECORD_JSON(SessionShare)
TAVORO_REMOTE_RECORD_JSON(ListSharesResponse)
TAVORO_REMOTE_RECORD_JSON(BundledSharedSession)
TAVORO_REMOTE_RECORD_JSON(ShareDetailResponse)
TAVORO_REMOTE_RECORD_JSON(CreateShareRequest)
TAVORO_REMOTE_RECORD_JSON(AckShareRequest)
TAVORO_REMOTE_RECORD_JSON(AckShareResponse)
TAVORO_REMOTE_RECORD_JSON(RevokeResponse)
TAVORO_REMOTE_RECORD_JSON(CreateShareLinkRequest)
TAVORO_REMOTE_RECORD_JSON(ShareLink)
TAVORO_REMOTE_RECORD_JSON(ListShareLinksResponse)

}  // namespace tavoro::remote
