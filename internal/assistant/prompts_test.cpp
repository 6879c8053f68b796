/*
 * Checks the role context, templates, report prompts and chat preamble, mostly against exact
 * English text. Two helpers build sign-in replies and role contexts, so a test can reach the
 * prompt builders without going through sign-in. One test also reads the page's translation table
 * from the source tree and needs TAVORO_SOURCE_DIR to find it.
 */
#include "internal/assistant/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sets a user in the reply, so the branch that overrides the settings runs. Names left at their
// empty default exercise the fallbacks.
remote::AuthMeResponse replyWith(std::string role, std::string display = "", std::string username = "") {
  remote::AuthMeResponse reply;
  remote::AuthUser user;
  user.Role = std::move(role);
  user.DisplayName = std::move(display);
  user.Username = std::move(username);
  reply.User = user;
  return reply;
}

// Fills the fields directly, without the derivation in RoleContextFromAuth, so the caller must
// pass a role and an admin flag that agree.
RoleContext roleOf(std::string role, bool admin, std::string scope, std::string id = "", std::string name = "") {
  RoleContext r;
  r.Role = std::move(role);
  r.IsAdmin = admin;
  r.ScopeLabel = std::move(scope);
  r.EmployeeID = std::move(id);
  r.EmployeeName = std::move(name);
  return r;
}

TEST(RoleContextTest, RolesAndScopeLabels) {
  // Kept in a variable so that English stays in force for the whole test; the expected texts
  // depend on it.
  auto lang = i18n::WithLang("en");
  config::Config settings;
  // The outer spaces check that settings are trimmed before they reach the scope label.
  settings.Org = " Acme ";
  settings.Employee.Name = "Dana";
  EXPECT_EQ(NormalizeRole(" Admin "), "super_admin");
  EXPECT_EQ(NormalizeRole("manager"), "employee");
  EXPECT_EQ(NormalizeRole(""), "employee");

  RoleContext none = RoleContextFromAuth(std::nullopt, settings);
  EXPECT_EQ(none.Role, "employee");
  EXPECT_FALSE(none.IsAdmin);
  EXPECT_EQ(none.ScopeLabel, "Acme · Personal Data Only");

  RoleContext admin = RoleContextFromAuth(replyWith("Admin"), settings);
  EXPECT_TRUE(admin.IsAdmin);
  EXPECT_EQ(admin.ScopeLabel, "All Platforms · All Enterprises");

  // Empty settings leave no name or enterprise, which brings out the username and the general
  // words in the label.
  RoleContext dept = RoleContextFromAuth(replyWith("dept_admin", "", "dana2"), config::Config{});
  EXPECT_EQ(dept.ScopeLabel, "Enterprise · Department & Sub-departments Only");
  EXPECT_EQ(dept.EmployeeName, "dana2");
  // A name from the settings stays when the reply has only a username.
  EXPECT_EQ(RoleContextFromAuth(replyWith("employee", "", "dana2"), settings).EmployeeName, "Dana");
  // The exact text fixes the field order, and shows that the empty id, email and department are
  // left out.
  EXPECT_EQ(base::json::Write(RoleContextJSON(none)),
            R"({"role":"employee","is_admin":false,"scope_label":"Acme · Personal Data Only","employee_name":"Dana","enterprise_name":"Acme"})");
}

TEST(TemplatesTest, EmployeesGetFourAdministratorsSeven) {
  RoleContext employee = roleOf("employee", false, "x");
  RoleContext admin = roleOf("org_admin", true, "x");
  std::vector<std::string> ids;
  for (const PromptTemplate& t : BuiltinTemplates(admin)) ids.push_back(t.ID);
  // Checks order as well as content, since the list is meant to appear in this sequence.
  EXPECT_THAT(ids, ::testing::ElementsAre("builtin-daily-personal", "builtin-weekly-personal", "builtin-daily-admin",
                                          "builtin-weekly-admin", "builtin-dept-progress", "builtin-project-progress",
                                          "builtin-shared-inbox"));
  EXPECT_EQ(BuiltinTemplates(employee).size(), 4u);
  // Index 2 is builtin-daily-admin, the first entry an employee does not get.
  EXPECT_THAT(base::json::Write(PromptTemplateJSON(BuiltinTemplates(admin)[2])),
              ::testing::EndsWith(R"("category":"daily","admin_only":true,"builtin":true})"));
}

TEST(ReportPromptTest, ContextLinesAndPlaceholders) {
  auto lang = i18n::WithLang("en");
  RoleContext role = roleOf("employee", false, "Acme · Personal Data Only");
  const std::string prompt =
      BuildReportPrompt("Weekly", "Report for {{employee_name}} over {{period}} {{unknown}} {{employee_id}}", {2025, 1, 1}, role);
  EXPECT_EQ(prompt,
            "[Task Context]\n- Current Date: 2025-01-01\n- Week Range: 2024-12-30 ~ 2025-01-05\n"
            "- Suggested Window: days=7\n- Role: employee (Visible Scope: Acme · Personal Data Only)\n"
            "- Always query real work logs via `tavoro` MCP tools first, and generate clean Markdown based strictly "
            "on retrieved data (do not fabricate missing records; state explicitly if a section has no data).\n"
            "\n[User Instructions]\n"
            "Report for Current Employee over 2024-12-30 ~ 2025-01-05 {{unknown}} -");
  RoleContext admin = roleOf("org_admin", true, "Acme · All Departments & Members", "E1", "Dana");
  // An instruction of spaces only selects the default text, here the administrator's version with
  // its team section.
  const std::string daily = BuildReportPrompt("daily", "  ", {2025, 1, 1}, admin);
  EXPECT_THAT(daily, HasSubstr("- Current User: Dana (E1)\n"));
  EXPECT_THAT(daily, HasSubstr("- Current account has admin permissions"));
  EXPECT_THAT(daily, HasSubstr("## II. Team / Department Overview (Acme · All Departments & Members)"));
  EXPECT_THAT(daily, Not(HasSubstr("Week Range")));
}

// The reports page names the placeholders a user may write in a report prompt (web/i18n.js): each one
// it shows, in both languages, is one the builder fills in.
TEST(ReportPromptTest, ThePageHintNamesPlaceholdersTheBuilderFills) {
  auto lang = i18n::WithLang("en");
  // A file that cannot be read becomes an empty string, so the assertion below stops the test with
  // a clear message.
  const std::string table =
      base::ReadFile(base::Join({base::Getenv("TAVORO_SOURCE_DIR"), "web/i18n.js"})).value_or("");
  ASSERT_FALSE(table.empty()) << "TAVORO_SOURCE_DIR names the source tree";
  struct Case {
    std::string kind, key;
    std::vector<std::string> tokens;  // what the hint shows, in each language
  };
  const std::vector<Case> cases = {
      {"daily", "asst.daily.promptHeadHtml", {"{{date}}", "{{employee_name}}", "{{scope_label}}"}},
      {"weekly", "asst.weekly.promptHeadHtml", {"{{week_range}}", "{{employee_name}}", "{{scope_label}}"}},
  };
  const RoleContext role = roleOf("employee", false, "Acme · Personal Data Only", "E1", "Dana");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Including the quotes keeps a longer key with the same ending or beginning from matching.
    const size_t at = table.find("'" + c.key + "'");
    ASSERT_NE(at, std::string::npos);
    // The search stays within one line, so the table entry must hold both languages on the line of
    // its key.
    const std::string line = table.substr(at, table.find('\n', at) - at);
    std::vector<std::string> shown;
    for (size_t open = line.find("<code>"); open != std::string::npos; open = line.find("<code>", open + 1)) {
      // Skips the 6 characters of the opening tag; the token runs up to the closing one.
      const size_t from = open + 6;
      shown.push_back(line.substr(from, line.find("</code>", from) - from));
    }
    // Each token is expected once per language, so three tokens make six entries, and their order
    // counts too.
    std::vector<std::string> want = c.tokens;
    want.insert(want.end(), c.tokens.begin(), c.tokens.end());  // Chinese, then English
    EXPECT_EQ(shown, want);
    for (const std::string& token : shown) {
      const std::string prompt = BuildReportPrompt(c.kind, "value: " + token, {2025, 1, 1}, role);
      // The fixed prefix proves that the instruction reached the prompt; without it, a missing
      // token could also mean that the whole text was lost.
      EXPECT_THAT(prompt, HasSubstr("value: ")) << token;
      EXPECT_THAT(prompt, Not(HasSubstr(token))) << token;
    }
  }
}

TEST(ChatPreambleTest, LinesByPermissionAndMCP) {
  auto lang = i18n::WithLang("en");
  RoleContext role = roleOf("employee", false, "S");
  MCPConfig mcp;
  mcp.Configured = true;
  // A default MCPConfig is not configured, so the line about the server must be absent. The role
  // has no name or id, which shows both fallbacks.
  EXPECT_EQ(BuildChatSystemPreamble("read-only", MCPConfig{}, role),
            "You are the built-in AI collaboration assistant in Tavoro Desktop.\n"
            "Signed-in user: Current User (Employee ID: -, Role: employee, Scope: S).\n"
            "Current mode is [Read-Only + MCP Query Mode]: do not modify local files or run mutating commands; "
            "perform read-only analysis only.\n");
  // The opposite case: the server line appears and the read-only line does not.
  const std::string full = BuildChatSystemPreamble("full", mcp, role);
  EXPECT_THAT(full, HasSubstr("Tavoro MCP (`tavoro`) is connected."));
  EXPECT_THAT(full, Not(HasSubstr("Read-Only")));
}

}  // namespace
}  // namespace tavoro::assistant
