#include "internal/remote/session_replies.h"

#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace {

using codec::kOmit;
using codec::RecordOf;

template <class V, RecordOf<SessionViewer> S>
void describe(V& v, S& r) {
  v("role", r.Role);
  v("is_admin", r.IsAdmin);
  v("employee_id", r.EmployeeID);
  v("username", r.Username);
  v("display_name", r.DisplayName);
  v("email", r.Email);
}

template <class V, RecordOf<ListSessionsResponse> S>
void describe(V& v, S& r) {
  v("days", r.Days);
  v("start_date", r.StartDate);
  v("end_date", r.EndDate);
  v("total", r.Total);
  v("viewer", r.Viewer, kOmit);
  v("sessions", r.Sessions);
}

template <class V, RecordOf<SessionDetailResponse> S>
void describe(V& v, S& r) {
  v("session", r.Session);
  v("events", r.Events);
  v("total_events", r.TotalEvents);
  v("raw_event_count", r.RawEventCount, kOmit);
  v("files_touched", r.FilesTouched);
  v("shares", r.Shares);
  v("share_links", r.ShareLinks);
  v("subagent_summaries", r.SubagentSummaries, kOmit);
}

template <class V, RecordOf<DeleteSessionResponse> S>
void describe(V& v, S& r) {
  v("ok", r.OK);
  v("session_id", r.SessionID);
  v("deleted_events", r.DeletedEvents);
  v("revoked_shares", r.RevokedShares);
  v("revoked_links", r.RevokedLinks);
}

template <class V, RecordOf<BatchDeleteResult> S>
void describe(V& v, S& r) {
  v("session_id", r.SessionID);
  v("ok", r.OK);
  v("deleted_events", r.DeletedEvents, kOmit);
  v("revoked_shares", r.RevokedShares, kOmit);
  v("revoked_links", r.RevokedLinks, kOmit);
  v("error", r.Error, kOmit);
}

template <class V, RecordOf<BatchDeleteSessionsResponse> S>
void describe(V& v, S& r) {
  v("ok", r.OK);
  v("deleted_sessions", r.DeletedSessions);
  v("deleted_events", r.DeletedEvents);
  v("results", r.Results);
}

}  // namespace

TAVORO_REMOTE_RECORD_JSON(SessionViewer)
TAVORO_REMOTE_RECORD_JSON(ListSessionsResponse)
TAVORO_REMOTE_RECORD_JSON(SessionDetailResponse)
TAVORO_REMOTE_RECORD_JSON(DeleteSessionResponse)
TAVORO_REMOTE_RECORD_JSON(BatchDeleteResult)
TAVORO_REMOTE_RECORD_JSON(BatchDeleteSessionsResponse)

}  // namespace tavoro::remote
