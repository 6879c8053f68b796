#include "internal/remote/server_records.h"

#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace {

using codec::kOmit;
using codec::RecordOf;

template <class V, RecordOf<HealthResponse> S>
void describe(V& v, S& r) {
  v("status", r.Status);
  v("version", r.Version);
  v("db_events", r.DBEvents);
  v("auth_required", r.AuthRequired);
  v("ingest_auth_required", r.IngestAuthRequired);
  v("admin_auth_required", r.AdminAuthRequired);
  v("login_required", r.LoginRequired);
}

template <class V, RecordOf<AuthUser> S>
void describe(V& v, S& r) {
  v("id", r.ID);
  v("username", r.Username);
  v("display_name", r.DisplayName);
  v("role", r.Role);
  v("enterprise_id", r.EnterpriseID);
  v("enterprise_name", r.EnterpriseName, kOmit);
  v("enterprise_slug", r.EnterpriseSlug, kOmit);
  v("department_id", r.DepartmentID, kOmit);
  v("department_name", r.DepartmentName, kOmit);
  v("employee_id", r.EmployeeID, kOmit);
  v("email", r.Email, kOmit);
}

template <class V, RecordOf<AuthMeResponse> S>
void describe(V& v, S& r) {
  v("authenticated", r.Authenticated);
  v("login_required", r.LoginRequired);
  v("auth_method", r.AuthMethod);
  v("admin_api_key_configured", r.AdminAPIKeyConfigured);
  v("user", r.User);
}

}  // namespace

TAVORO_REMOTE_RECORD_JSON(HealthResponse)
TAVORO_REMOTE_RECORD_JSON(AuthUser)
TAVORO_REMOTE_RECORD_JSON(AuthMeResponse)

}  // namespace tavoro::remote
