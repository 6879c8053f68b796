#include "internal/authcli/approval.h"

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::authcli {

namespace json = base::json;

namespace {

base::Status decodeApprovedConfig(const json::Value& value, ApprovedConfig& out) {
  json::ObjectReader r(value, "config");
  r.String("server_url", out.ServerURL)
      .String("api_key", out.APIKey)
      .String("org", out.Org)
      .String("enterprise_name", out.EnterpriseName)
      .Nested("employee", [&out](const json::Value& v) { return model::EmployeeFromJSON(v, out.Employee); });
  return r.status();
}

void replaceWhenGiven(std::string& field, const std::string& value) {
  if (std::string_view trimmed = base::TrimSpace(value); !trimmed.empty()) field = trimmed;
}

}  // namespace

base::Status FromJSON(const json::Value& value, PollResponse& out) {
  json::ObjectReader r(value, "poll response");
  r.String("status", out.Status)
      .Nested("config",
              [&out](const json::Value& v) {
                ApprovedConfig config;
                auto st = decodeApprovedConfig(v, config);
                out.Config = std::move(config);
                return st;
              })
      .String("error", out.Error);
  return r.status();
}

base::Result<LoginResult> mergeAuthConfig(const std::string& server_url, const PollResponse& reply,
                                          const std::string& user_code, const config::Config& base_config) {
  if (!reply.Config || base::TrimSpace(reply.Config->APIKey).empty()) {
    return base::Fail(
        base::Error(i18n::Pick("服务端已批准登录但未返回 api_key", "server approved login without an api_key")));
  }
  const ApprovedConfig& approved = *reply.Config;
  config::Config merged = base_config;
  std::string_view approved_server = base::TrimSpace(approved.ServerURL);
  while (!approved_server.empty() && approved_server.back() == '/') approved_server.remove_suffix(1);
  merged.ServerURL = approved_server.empty() ? server_url : std::string(approved_server);
  merged.APIKey = std::string(base::TrimSpace(approved.APIKey));
  replaceWhenGiven(merged.Org, approved.Org);
  replaceWhenGiven(merged.Employee.ID, approved.Employee.ID);
  replaceWhenGiven(merged.Employee.Name, approved.Employee.Name);
  replaceWhenGiven(merged.Employee.Email, approved.Employee.Email);
  replaceWhenGiven(merged.Employee.Department, approved.Employee.Department);
  if (!merged.Org.empty() && merged.Employee.Org.empty()) merged.Employee.Org = merged.Org;
  return LoginResult{std::move(merged), approved.EnterpriseName, user_code};
}

}  // namespace tavoro::authcli
