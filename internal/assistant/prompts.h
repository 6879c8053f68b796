// Who asks (the role context from the remote server's sign-in check and the settings) and the texts
// built from it: the built-in prompt templates, the report prompts and the chat preamble.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/mcp.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/remote/server_records.h"

namespace tavoro::assistant {

struct RoleContext {
  std::string Role;  // "super_admin", "org_admin", "dept_admin", "employee"
  bool IsAdmin = false;
  std::string ScopeLabel;
  std::string EmployeeID, EmployeeName, EmployeeEmail, DepartmentName, EnterpriseName;
};
base::json::Value RoleContextJSON(const RoleContext& role);

struct PromptTemplate {
  std::string ID, Name, Description, Prompt, Category;
  bool AdminOnly = false;
  bool Builtin = false;
};
base::json::Value PromptTemplateJSON(const PromptTemplate& tpl);
base::Status DecodePromptTemplate(const base::json::Value& value, PromptTemplate& tpl);

std::string NormalizeRole(std::string_view role);
RoleContext RoleContextFromAuth(const std::optional<remote::AuthMeResponse>& auth, const config::Config& settings);
// 4 templates for an employee, 7 for an administrator, in their fixed order.
std::vector<PromptTemplate> BuiltinTemplates(const RoleContext& role);
std::string DefaultReportPrompt(std::string_view kind, const RoleContext& role);
// today: the local date of the run.
std::string BuildReportPrompt(std::string_view kind, std::string_view instruction, base::Date today,
                              const RoleContext& role);
std::string BuildChatSystemPreamble(std::string_view permission, const MCPConfig& mcp, const RoleContext& role);
// "<Monday> ~ <Sunday>" of the week holding the day.
std::string isoWeekRange(base::Date day);
std::string fallbackStr(std::string_view value, std::string_view fallback);

// Sunday 0 ... Saturday 6.
int WeekdayOf(base::Date day);

}  // namespace tavoro::assistant
