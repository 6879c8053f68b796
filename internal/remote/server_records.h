// Replies of the server's health and signed-in-user calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::remote {

struct HealthResponse {
  std::string Status;
  std::string Version;
  int64_t DBEvents = 0;
  bool AuthRequired = false;
  bool IngestAuthRequired = false;
  bool AdminAuthRequired = false;
  bool LoginRequired = false;
};

struct AuthUser {
  int64_t ID = 0;
  std::string Username;
  std::string DisplayName;
  std::string Role;
  std::string EnterpriseID;
  std::string EnterpriseName;
  std::string EnterpriseSlug;
  std::optional<std::string> DepartmentID;  // absent is not the same as empty
  std::string DepartmentName;
  std::string EmployeeID;
  std::string Email;
};

struct AuthMeResponse {
  bool Authenticated = false;
  bool LoginRequired = false;
  std::string AuthMethod;
  bool AdminAPIKeyConfigured = false;
  std::optional<AuthUser> User;  // null when absent
};

base::json::Value ToJSON(const HealthResponse& record);
base::json::Value ToJSON(const AuthUser& record);
base::json::Value ToJSON(const AuthMeResponse& record);
base::Status FromJSON(const base::json::Value& value, HealthResponse& record);
base::Status FromJSON(const base::json::Value& value, AuthUser& record);
base::Status FromJSON(const base::json::Value& value, AuthMeResponse& record);

}  // namespace tavoro::remote
