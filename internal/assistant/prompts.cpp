/*
 * Turns sign-in data and local settings into a role context, then builds from it the texts handed
 * to an engine. RoleContextFromAuth settles the role, the identity fields and the scope label,
 * which the prompt builders insert as they find them. BuildReportPrompt takes the user's
 * instruction or falls back on DefaultReportPrompt, fills its placeholders and puts a block of
 * context lines in front. BuiltinTemplates reuses the same default texts for its administrator
 * entries. Nothing here keeps state between calls, and the wording follows the interface language
 * in force at the call.
 */
#include "internal/assistant/prompts.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// Anything that is not "weekly", ignoring case and outer spaces, counts as daily, including an
// empty or misspelt kind.
bool isWeekly(std::string_view kind) { return base::EqualFold(base::TrimSpace(kind), "weekly"); }

// Gives the most exact name available: "Dana / E1" with both parts, either one alone, or a general
// phrase when both are empty, so the prompt never has an empty pair of quotes.
std::string person(const RoleContext& role) {
  if (!role.EmployeeName.empty() && !role.EmployeeID.empty()) return role.EmployeeName + " / " + role.EmployeeID;
  if (!role.EmployeeName.empty()) return role.EmployeeName;
  if (!role.EmployeeID.empty()) return role.EmployeeID;
  return i18n::Pick("当前登录员工", "the current user");
}

// Replaces every placeholder in one pass; others stay as they are.
std::string fillPlaceholders(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    // The keys passed in all start with two braces, so the list is searched only at such a spot.
    // Near the end of the text compare looks at the characters left, so it does not run past the
    // end.
    if (text.compare(i, 2, "{{") == 0) {
      for (const auto& [key, value] : values) {
        if (text.compare(i, key.size(), key) == 0) {
          out += value;
          // Moves past the key in the source and does not look at the inserted value again. An
          // employee whose name contains a placeholder gets it printed literally.
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The arguments come in a different order from the fields of PromptTemplate: category is second
// here but last among the strings there. The fields are set by position and are all strings, so a
// swap would still compile.
PromptTemplate builtin(std::string id, std::string category, bool admin, std::string name, std::string description,
                       std::string prompt) {
  return PromptTemplate{std::move(id), std::move(name), std::move(description), std::move(prompt), std::move(category),
                        admin, true};
}

}  // namespace

// The extra true on a text field leaves it out when empty, so a reader has to accept missing
// employee, department and enterprise fields. Role, is_admin and scope_label are written in any
// case.
json::Value RoleContextJSON(const RoleContext& role) {
  return json::ObjectWriter()
      .String("role", role.Role)
      .Bool("is_admin", role.IsAdmin)
      .String("scope_label", role.ScopeLabel)
      .String("employee_id", role.EmployeeID, true)
      .String("employee_name", role.EmployeeName, true)
      .String("employee_email", role.EmployeeEmail, true)
      .String("department_name", role.DepartmentName, true)
      .String("enterprise_name", role.EnterpriseName, true)
      .Build();
}

json::Value PromptTemplateJSON(const PromptTemplate& tpl) {
  return json::ObjectWriter()
      .String("id", tpl.ID)
      .String("name", tpl.Name)
      .String("description", tpl.Description, true)
      .String("prompt", tpl.Prompt)
      .String("category", tpl.Category, true)
      .Bool("admin_only", tpl.AdminOnly, true)
      .Bool("builtin", tpl.Builtin, true)
      .Build();
}

// The field names must stay the same as in PromptTemplateJSON, or a template written by one would
// not come back whole through the other. The result goes into the caller's object, and the status
// tells whether the reading worked.
base::Status DecodePromptTemplate(const json::Value& value, PromptTemplate& tpl) {
  return json::ObjectReader(value, "PromptTemplate")
      .String("id", tpl.ID)
      .String("name", tpl.Name)
      .String("description", tpl.Description)
      .String("prompt", tpl.Prompt)
      .String("category", tpl.Category)
      .Bool("admin_only", tpl.AdminOnly)
      .Bool("builtin", tpl.Builtin)
      .status();
}

// Folds case and outer spaces, and maps the short "admin" to "super_admin". An unknown or empty
// role, such as "manager", becomes "employee", the role with the narrowest scope, so a new server
// role gains nothing until it is added here.
std::string NormalizeRole(std::string_view role) {
  const std::string r = base::ToLower(base::TrimSpace(role));
  if (r == "admin" || r == "super_admin") return "super_admin";
  if (r == "org_admin" || r == "dept_admin") return r;
  return "employee";
}

// Starts from the local settings and lets the sign-in reply overwrite them field by field. Without
// a reply, or with one that has no user, the role stays "employee" and IsAdmin stays false,
// whatever the settings hold.
RoleContext RoleContextFromAuth(const std::optional<remote::AuthMeResponse>& auth, const config::Config& settings) {
  RoleContext role;
  role.Role = "employee";
  role.EmployeeID = trimmed(settings.Employee.ID);
  role.EmployeeName = trimmed(settings.Employee.Name);
  role.EmployeeEmail = trimmed(settings.Employee.Email);
  role.DepartmentName = trimmed(settings.Employee.Department);
  role.EnterpriseName = trimmed(settings.Org);
  if (auth && auth->User) {
    const remote::AuthUser& user = *auth->User;
    role.Role = NormalizeRole(user.Role);
    // Derived from the normalized role, so all three administrator roles set it and an unknown
    // role cannot.
    role.IsAdmin = role.Role != "employee";
    // A blank value from the server leaves the field as it was, so a partial reply does not erase
    // what the settings gave.
    auto take = [](std::string& field, std::string_view value) {
      if (!base::TrimSpace(value).empty()) field = trimmed(value);
    };
    take(role.EmployeeID, user.EmployeeID);
    // The display name beats the settings, but the username is only a last resort. With "Dana" in
    // the settings and a reply holding only "dana2", the name stays "Dana".
    if (!base::TrimSpace(user.DisplayName).empty()) {
      role.EmployeeName = trimmed(user.DisplayName);
    } else if (role.EmployeeName.empty()) {
      take(role.EmployeeName, user.Username);
    }
    take(role.EmployeeEmail, user.Email);
    take(role.DepartmentName, user.DepartmentName);
    // The slug is used when the reply has no enterprise name. Unlike the username above, it also
    // replaces a name that came from the settings.
    if (!base::TrimSpace(user.EnterpriseName).empty()) {
      role.EnterpriseName = trimmed(user.EnterpriseName);
    } else {
      take(role.EnterpriseName, user.EnterpriseSlug);
    }
  }
  // The general word serves the label only; role.EnterpriseName stays empty, so later code can
  // still tell that no name is known.
  const std::string e = role.EnterpriseName.empty() ? i18n::Pick("所属企业", "Enterprise") : role.EnterpriseName;
  // Compares the normalized names, so this must come after NormalizeRole. A super administrator's
  // label leaves out the enterprise, since that scope covers all of them.
  if (role.Role == "super_admin") {
    role.ScopeLabel = i18n::Pick("全平台 · 全部企业", "All Platforms · All Enterprises");
  } else if (role.Role == "org_admin") {
    role.ScopeLabel = e + i18n::Pick(" · 全部门与成员", " · All Departments & Members");
  } else if (role.Role == "dept_admin") {
    const std::string dept = role.DepartmentName.empty() ? i18n::Pick("指定部门", "Department") : role.DepartmentName;
    role.ScopeLabel = i18n::Pickf("{} · 仅{}及下级部门", "{} · {} & Sub-departments Only", e, dept);
  } else {
    role.ScopeLabel = e + i18n::Pick(" · 仅个人数据", " · Personal Data Only");
  }
  return role;
}

// Picks the period, report name and plan wording once, then fits them into one of two layouts. An
// employee gets a single personal report; an administrator gets one document with a personal and a
// team section. The days value inside the period text tells the engine which window to ask the
// tools for.
std::string DefaultReportPrompt(std::string_view kind, const RoleContext& role) {
  const bool weekly = isWeekly(kind);
  const std::string period = weekly ? i18n::Pick("本周（days=7）", "this week (days=7)") : i18n::Pick("今日（days=1）", "today (days=1)");
  const std::string report = weekly ? i18n::Pick("周报", "weekly report") : i18n::Pick("日报", "daily report");
  const std::string plan = weekly ? i18n::Pick("下周计划", "next week's plan") : i18n::Pick("明日计划", "tomorrow's plan");
  const std::string who = person(role);
  if (!role.IsAdmin) {
    return i18n::Pickf(
        "请通过 Tavoro MCP 工具 get_employee_activity、search_work_logs 与 list_projects 查询员工“{0}”{1}的工作记录，"
        "并输出一份清晰简洁的 Markdown {2}，包含：\n"
        "1. 按项目归类的关键交付与主要改动\n2. 协作与团队接力（分享或接收的任务，如有）\n3. 阻塞与风险\n4. {3}",
        "Query the activity of the employee \"{0}\" for {1} through the Tavoro MCP tools get_employee_activity, "
        "search_work_logs and list_projects, and write a clear, concise Markdown {2} with:\n"
        "1. Key deliverables grouped by project, with the key modifications\n"
        "2. Collaboration and team relays (shared or received tasks, if any)\n3. Blockers and risks\n4. {3}",
        who, period, report, plan);
  }
  // The numbered slots let the text use the values in another order than they are passed, and use
  // the plan {3} twice. Adding an argument anywhere but at the end would shift the numbers in both
  // languages.
  return i18n::Pickf(
      "请通过 Tavoro MCP 工具查询{1}的工作数据，输出一份合并的 Markdown {2}，且严格只包含以下两个一级部分：\n\n"
      "## 一、个人工作进展\n通过 get_employee_activity 或 search_work_logs 查询“{0}”的工作：已完成事项、涉及项目与关键交付、问题，以及{3}。\n\n"
      "## 二、团队/部门整体进展（{4}）\n在管理员可见范围内通过 get_team_overview、list_projects、list_employees、get_token_usage 与 "
      "search_work_logs 查询：\n1. 整体概况：活跃成员、活跃项目、会话与 Token/成本概览\n2. 重点项目进展与交付\n"
      "3. 成员亮点与协作\n4. 风险、阻塞与{3}的重点",
      "Query the work data for {1} through the Tavoro MCP tools and write one combined Markdown {2} that strictly "
      "contains these two top-level sections:\n\n"
      "## I. Personal Work Progress\nThe activity of \"{0}\" through get_employee_activity or search_work_logs: completed "
      "items, involved projects and key deliverables, issues, and {3}.\n\n"
      "## II. Team / Department Overview ({4})\nWithin your visible scope, through get_team_overview, list_projects, "
      "list_employees, get_token_usage and search_work_logs:\n"
      "1. Overall summary: active members, active projects, sessions and token or cost overview\n"
      "2. Key project progress and deliverables\n3. Member highlights and collaboration\n"
      "4. Risks, blockers and the focus of {3}",
      who, period, report, plan, role.ScopeLabel);
}

// The order is fixed: two personal templates, three for administrators, then two for everyone.
// That gives an employee 4 and an administrator 7. The wording is chosen while the list is built,
// so a list kept across a language change still shows the old language.
std::vector<PromptTemplate> BuiltinTemplates(const RoleContext& role) {
  std::vector<PromptTemplate> out;
  out.push_back(builtin(
      "builtin-daily-personal", "daily", false, i18n::Pick("生成我的今日日报", "Generate Today's Daily Report"),
      i18n::Pick("通过 Tavoro MCP 查询个人今日工作日志并整理为结构化日报",
                 "Query today's personal work logs via Tavoro MCP and format into a structured daily report"),
      i18n::Pick("请通过 Tavoro MCP 查询我今天（days=1）的工作动态与会话，整理成一份简洁、结构清晰的 Markdown 日报，包含：今日完成；关键交付与项目；阻塞与明日计划。",
                 "Query my work activity and sessions of today (days=1) through Tavoro MCP and write a concise, "
                 "well-structured Markdown daily report with: completed today; key deliverables and projects; "
                 "blockers and tomorrow's plan.")));
  out.push_back(builtin(
      "builtin-weekly-personal", "weekly", false, i18n::Pick("生成我的本周周报", "Generate Weekly Report"),
      i18n::Pick("汇总近 7 天个人开发任务、项目贡献与下周计划",
                 "Summarize personal development tasks, project contributions, and next-week plans over the past 7 days"),
      i18n::Pick("请通过 Tavoro MCP 查询我近 7 天（days=7）的工作日志与活跃项目，输出结构化的 Markdown 周报：关键成果、交付物、时间与 Token 分布、下周计划。",
                 "Query my work logs and active projects of the past 7 days (days=7) through Tavoro MCP and write a "
                 "structured Markdown weekly report: key achievements, deliverables, time and token breakdown, "
                 "next week's plan.")));
  // Depends on IsAdmin alone, so a role context built by hand must set it to match its Role.
  if (role.IsAdmin) {
    // The prompt already holds this user's name and scope as plain text, not as placeholders, so
    // it fits only the role it was built for.
    out.push_back(builtin("builtin-daily-admin", "daily", true,
                          i18n::Pick("今日日/周报（个人 + 团队整体）", "Today's Report (Personal + Team Overview)"),
                          i18n::Pick("管理员专属：同时汇总个人进展与可见范围内的部门/团队今日整体动态",
                                     "Admin only: summarize both personal progress and visible department/team activity today"),
                          DefaultReportPrompt("daily", role)));
    out.push_back(builtin("builtin-weekly-admin", "weekly", true,
                          i18n::Pick("本周周报（个人 + 团队整体）", "Weekly Report (Personal + Team Overview)"),
                          i18n::Pick("管理员专属：汇总个人与可见范围内全部项目、成员动态与成本分布",
                                     "Admin only: summarize personal and visible team projects, member activity, and cost breakdown"),
                          DefaultReportPrompt("weekly", role)));
    out.push_back(builtin(
        "builtin-dept-progress", "query", true, i18n::Pick("查询部门/团队今日进展", "Check Team / Department Progress"),
        i18n::Pick("调用 MCP 检索可见范围内的活跃项目、成员动态与风险阻塞",
                   "Use MCP to query active projects, member activity, and risks within your visible scope"),
        i18n::Pickf("请使用 get_team_overview、list_projects、list_employees 与 search_work_logs 工具，查看「{}」范围内近 1-3 天的整体研发进展，列出各项目状态、活跃贡献者与阻塞问题。",
                    "Use the tools get_team_overview, list_projects, list_employees and search_work_logs to inspect "
                    "the overall engineering progress of \"{}\" over the past 1 to 3 days, listing each project's "
                    "state, the active contributors and the blockers.",
                    role.ScopeLabel)));
  }
  out.push_back(builtin(
      "builtin-project-progress", "query", false, i18n::Pick("梳理近期项目进展", "Summarize Recent Project Progress"),
      i18n::Pick("列出活跃项目清单并总结各项目的阶段性成果", "List active projects and summarize recent milestones"),
      i18n::Pick("请使用 list_projects 与 get_project_progress 工具查看近 7 天的活跃项目，逐个总结里程碑进展、关键变更文件与下一步计划。",
                 "Use the tools list_projects and get_project_progress on the active projects of the past 7 days and "
                 "summarize, per project, its milestone progress, key changed files and next steps.")));
  out.push_back(builtin(
      "builtin-shared-inbox", "share", false, i18n::Pick("整理待处理协作接力", "Organize Pending Team Relays"),
      i18n::Pick("查看同事分享给我的会话与交接上下文", "Inspect sessions and handoff context shared by teammates"),
      i18n::Pick("请使用 list_shared_sessions 工具（box=received）查看同事分享给我的会话，先列出尚未确认的接力（unacknowledged_only），再总结交接要点。",
                 "Use the tool list_shared_sessions with box=received to list first the relays I have not yet "
                 "acknowledged (unacknowledged_only), then summarize the handoff highlights.")));
  return out;
}

// 1 January 1970 was a Thursday, hence the 4. For 2025-01-01 the distance is 20089 days, and (4 +
// 20089) % 7 is 3, a Wednesday. The second step handles earlier dates, where % gives a negative
// result: 1969-12-27 is -5 days away, and -1 becomes 6, a Saturday.
int WeekdayOf(base::Date day) {
  const int64_t days = base::DaysBetween(base::Date{1970, 1, 1}, day);
  return static_cast<int>(((4 + days) % 7 + 7) % 7);
}

std::string isoWeekRange(base::Date day) {
  // Adding 6 modulo 7 turns a weekday counted from Sunday into the days since Monday: Monday 1
  // gives 0, Wednesday 3 gives 2, Sunday 0 gives 6. Sunday thus closes its week instead of opening
  // the next one, and 2025-01-01 goes back to 2024-12-30.
  const base::Date monday = base::AddDays(day, -((WeekdayOf(day) + 6) % 7));
  return base::FormatDate(monday) + " ~ " + base::FormatDate(base::AddDays(monday, 6));
}

// A value of spaces only counts as missing. The value is returned trimmed, the fallback exactly as
// given.
std::string fallbackStr(std::string_view value, std::string_view fallback) {
  std::string_view t = base::TrimSpace(value);
  return std::string(t.empty() ? fallback : t);
}

// The final text is the context block, a blank line, then the instruction. The date comes from the
// caller, so the same arguments in the same language give the same prompt.
std::string BuildReportPrompt(std::string_view kind, std::string_view instruction, base::Date today,
                              const RoleContext& role) {
  const bool weekly = isWeekly(kind);
  const std::string date = base::FormatDate(today);
  const std::string week = isoWeekRange(today);
  std::string text = trimmed(instruction);
  // A blank instruction means the built-in text for this kind and role. It passes through the same
  // filling step below as a user's own text.
  if (text.empty()) text = DefaultReportPrompt(kind, role);
  // The {{period}} placeholder follows the kind: for 2025-01-01 it is "2025-01-01" in a daily
  // report and "2024-12-30 ~ 2025-01-05" in a weekly one. Missing personal data becomes "-" or a
  // general name, so a known placeholder does not stay in the text. A placeholder added here is
  // also one the hint on the reports page can name.
  text = fillPlaceholders(text, {{"{{date}}", date},
                                 {"{{week_range}}", week},
                                 {"{{period}}", weekly ? week : date},
                                 {"{{employee_name}}", fallbackStr(role.EmployeeName, i18n::Pick("当前员工", "Current Employee"))},
                                 {"{{employee_id}}", fallbackStr(role.EmployeeID, "-")},
                                 {"{{department}}", fallbackStr(role.DepartmentName, "-")},
                                 {"{{enterprise}}", fallbackStr(role.EnterpriseName, "-")},
                                 {"{{scope_label}}", fallbackStr(role.ScopeLabel, "-")}});
  // The context lines are joined on after the filling, so braces in a name or scope label shown
  // there stay as they are.
  std::string out;
  out += i18n::Pick("【任务上下文】", "[Task Context]") + "\n";
  out += i18n::Pick("- 当前日期: ", "- Current Date: ") + date + "\n";
  if (weekly) out += i18n::Pick("- 本周周期: ", "- Week Range: ") + week + "\n";
  // Must agree with the days given in DefaultReportPrompt, or the engine would read two different
  // windows in one prompt.
  out += i18n::Pick("- 统计建议窗口: days=", "- Suggested Window: days=") + (weekly ? "7" : "1") + "\n";
  // Left out when neither part is known; with only the name set, the line reads "Dana (-)".
  if (!role.EmployeeName.empty() || !role.EmployeeID.empty()) {
    out += i18n::Pickf("- 当前用户: {} ({})", "- Current User: {} ({})",
                       fallbackStr(role.EmployeeName, i18n::Pick("未命名", "Unnamed")), fallbackStr(role.EmployeeID, "-")) +
           "\n";
  }
  out += i18n::Pickf("- 权限角色: {}（数据可见范围：{}）", "- Role: {} (Visible Scope: {})", role.Role, role.ScopeLabel) + "\n";
  out += i18n::Pick("- 请务必先调用 `tavoro` MCP 工具获取真实工作记录，再基于查询结果输出干净的 Markdown 报告正文（不要伪造未查到的数据；若某部分暂无记录请如实说明）。",
                    "- Always query real work logs via `tavoro` MCP tools first, and generate clean Markdown based "
                    "strictly on retrieved data (do not fabricate missing records; state explicitly if a section has "
                    "no data).") +
         "\n";
  // Added even when the user wrote the instruction, so an administrator's own text is still joined
  // by the request for both parts.
  if (role.IsAdmin) {
    out += i18n::Pick("- 当前账号具备管理员视角，请确保报告中同时包含「个人工作进展」与「可见范围整体进展」两部分内容。",
                      "- Current account has admin permissions; ensure the report covers both Personal Work Progress "
                      "and Team / Department Overview within your visible scope.") +
           "\n";
  }
  out += "\n" + i18n::Pick("【用户指令】", "[User Instructions]") + "\n";
  out += text;
  return out;
}

// Builds the text line by line, each ending in a newline, so the optional lines can drop out
// without leaving gaps. Only the greeting and the signed-in user are present in every case.
std::string BuildChatSystemPreamble(std::string_view permission, const MCPConfig& mcp, const RoleContext& role) {
  std::string out = i18n::Pick("你是 Tavoro 桌面客户端内置的 AI 协作助手。", "You are the built-in AI collaboration assistant in Tavoro Desktop.") + "\n";
  // Without a configured server the tools do not exist for the engine, so the text must not tell
  // it to call them.
  if (mcp.Configured) {
    out += i18n::Pick("已内置连接 Tavoro MCP 服务（`tavoro`），当用户询问工作进展、项目状态、团队动态、Token 消耗、日/周报或协作分享时，请优先调用 Tavoro MCP 工具查询实时数据，不要编造结果。",
                      "Tavoro MCP (`tavoro`) is connected. When asked about work progress, project status, team "
                      "updates, token usage, daily/weekly reports, or shared relays, call Tavoro MCP tools first for "
                      "live data instead of guessing.") +
           "\n";
  }
  out += i18n::Pickf("当前登录用户：{}（工号：{}，角色：{}，可见范围：{}）。", "Signed-in user: {} (Employee ID: {}, Role: {}, Scope: {}).",
                     fallbackStr(role.EmployeeName, i18n::Pick("当前用户", "Current User")), fallbackStr(role.EmployeeID, "-"),
                     role.Role, role.ScopeLabel) +
         "\n";
  // This only tells the model about the mode; the restriction itself comes from the arguments that
  // PrepareCommand chooses. The match is exact, so any other value leaves the line out.
  if (permission == "read-only") {
    out += i18n::Pick("当前处于【只读 + MCP 查询模式】：请勿修改本地文件或执行变更命令，仅进行只读分析与回答。",
                      "Current mode is [Read-Only + MCP Query Mode]: do not modify local files or run mutating "
                      "commands; perform read-only analysis only.") +
           "\n";
  }
  return out;
}

}  // namespace tavoro::assistant
