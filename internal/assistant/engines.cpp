/*
 * Answers questions about engines from one static table and maps the names people type to the
 * table's identifiers. FindEngineRow wants the exact identifier, whereas EngineLoginSpec goes
 * through NormalizeEngineID first and so accepts aliases too. The table is built by the first call
 * that reaches it and is constant from then on, so row pointers and references stay valid while
 * the program runs. Steps are stored in Chinese and English, and the language is picked at each
 * call, when they are copied into strings the caller owns.
 */
#include "internal/assistant/engines.h"

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

// The iterator-range constructor builds each std::string explicitly, which is needed because a
// string_view does not convert to one implicitly. An empty list gives an empty vector, as for
// workbuddy's LoginArgs.
std::vector<std::string> copyTexts(const std::vector<std::string_view>& texts) {
  return std::vector<std::string>(texts.begin(), texts.end());
}

// Built on first use, not while the program loads: most commands never look at it.
const std::vector<engineSpec>& catalogue() {
  // C++ runs this initialisation once, even when several threads arrive together. The string_view
  // fields point at literals, so nothing here needs freeing; a view of a temporary string would
  // dangle. Designated initialisers must follow the field order of engineSpec. In each row
  // LoginCmd is Command followed by LoginArgs, for example "claude" with {"auth", "login"} gives
  // "claude auth login", so change them together. An empty InstallCmd, as for antigravity, makes
  // resolvedInstallHint fall back to the hint in the interface language. A new row also needs its
  // aliases in NormalizeEngineID.
  static const std::vector<engineSpec> rows = {
      {
          .ID = "claude-code",
          .Name = "Claude Code",
          .Command = "claude",
          .MCPMode = kMCPEphemeral,
          .SupportsResume = true,
          .InstallHintZh = "npm install -g @anthropic-ai/claude-code",
          .InstallHintEn = "npm install -g @anthropic-ai/claude-code",
          .InstallCmd = "npm install -g @anthropic-ai/claude-code",
          .InstallURL = "https://docs.anthropic.com/en/docs/claude-code/overview",
          .InstallStepsZh = {"确认本机已安装 Node.js (v18+)，打开终端执行上方 npm 全局安装命令",
                             "安装完成后在终端运行 claude，按引导完成账号登录授权",
                             "回到本页面点击「重新检测本地引擎」即可立即发送对话"},
          .InstallStepsEn = {"Ensure Node.js (v18+) is installed and run the global npm install command above in your terminal",
                             "After installation, run `claude` in your terminal and follow the prompts to sign in",
                             "Return to this page and click \"Re-detect Local Engines\" to start chatting"},
          .LoginArgs = {"auth", "login"},
          .LoginCmd = "claude auth login",
          .LoginInteractiveFallback = true,
          .LoginStepsZh = {"点击下方「打开本地终端登录」，系统将自动打开终端并运行 claude auth login",
                           "若当前版本需要交互式 /login，脚本在子命令失败后会自动打开 claude 交互界面",
                           "在浏览器完成 Claude 账号授权后，返回 Tavoro 点击「已完成登录，立即重试」"},
          .LoginStepsEn = {"Click \"Open Terminal to Sign In\" below to launch your terminal and run `claude auth login`",
                           "If this CLI version requires interactive `/login`, the helper script automatically opens interactive `claude` when the subcommand exits non-zero",
                           "After authorizing Claude in your browser, return to Tavoro and click \"I've Signed In, Retry\""},
      },
      {
          .ID = "codex",
          .Name = "Codex",
          .Command = "codex",
          .MCPMode = kMCPEphemeral,
          .SupportsResume = true,
          .InstallHintZh = "npm install -g @openai/codex",
          .InstallHintEn = "npm install -g @openai/codex",
          .InstallCmd = "npm install -g @openai/codex",
          .InstallURL = "https://github.com/openai/codex",
          .InstallStepsZh = {"确认本机已安装 Node.js，打开终端执行上方 npm 全局安装命令",
                             "安装完成后在终端运行 codex 并登录 ChatGPT 或配置 OpenAI API",
                             "回到本页面点击「重新检测本地引擎」即可开始使用"},
          .InstallStepsEn = {"Ensure Node.js is installed and run the global npm install command above in your terminal",
                             "After installation, run `codex` in your terminal to sign in with ChatGPT or configure an OpenAI API key",
                             "Return to this page and click \"Re-detect Local Engines\" to begin"},
          .LoginArgs = {"login"},
          .LoginCmd = "codex login",
          .LoginInteractiveFallback = true,
          .LoginStepsZh = {"点击下方「打开本地终端登录」，系统将自动打开终端并运行 codex login",
                           "在弹出的浏览器页面完成 ChatGPT / OpenAI 账号授权（或按终端提示完成认证）",
                           "登录成功后返回 Tavoro 点击「已完成登录，立即重试」"},
          .LoginStepsEn = {"Click \"Open Terminal to Sign In\" below to launch your terminal and run `codex login`",
                           "Complete ChatGPT / OpenAI authentication in the browser or follow the terminal prompts",
                           "After signing in, return to Tavoro and click \"I've Signed In, Retry\""},
      },
      {
          .ID = "antigravity",
          .Name = "Antigravity",
          .Command = "agy",
          .MCPMode = kMCPManaged,
          .SupportsResume = true,
          .InstallHintZh = "在 Antigravity IDE 中执行 Install 'agy' command in PATH",
          .InstallHintEn = "Run \"Install 'agy' command in PATH\" inside Antigravity IDE",
          .InstallCmd = "",
          .InstallURL = "https://antigravity.google",
          .InstallStepsZh = {"打开 Antigravity IDE 客户端并确保已登录账号", "按 ⌘⇧P（Windows 为 Ctrl+Shift+P）打开命令面板",
                             "搜索并执行 Shell Command: Install 'agy' command in PATH",
                             "回到本页面点击「重新检测本地引擎」（如刚写入 PATH 未生效可重启 Tavoro）"},
          .InstallStepsEn = {"Open Antigravity IDE and ensure you are signed in",
                             "Press ⌘⇧P (Ctrl+Shift+P on Windows) to open the Command Palette",
                             "Search for and run `Shell Command: Install 'agy' command in PATH`",
                             "Return here and click \"Re-detect Local Engines\" (restart Tavoro if PATH updates have not taken effect yet)"},
          .LoginArgs = {"login"},
          .LoginCmd = "agy login",
          .LoginInteractiveFallback = true,
          .LoginStepsZh = {"点击下方「打开本地终端登录」，系统将自动打开终端并运行 agy login",
                           "若终端未弹出授权页，请同时打开 Antigravity IDE 客户端并确认已登录账号",
                           "登录完成后返回 Tavoro 点击「已完成登录，立即重试」"},
          .LoginStepsEn = {"Click \"Open Terminal to Sign In\" below to launch your terminal and run `agy login`",
                           "If no browser authorization page opens, make sure Antigravity IDE is open and signed in",
                           "After signing in, return to Tavoro and click \"I've Signed In, Retry\""},
      },
      {
          .ID = "cursor",
          .Name = "Cursor",
          .Command = "cursor-agent",
          .MCPMode = kMCPManaged,
          .SupportsResume = true,
          .InstallHintZh = "curl https://cursor.com/install -fsSL | bash",
          .InstallHintEn = "curl https://cursor.com/install -fsSL | bash",
          .InstallCmd = "curl https://cursor.com/install -fsSL | bash",
          .InstallURL = "https://cursor.com/cli",
          .InstallStepsZh = {"打开终端（macOS / Linux）或 PowerShell（Windows），执行上方安装命令",
                             "安装完成后在终端运行 cursor-agent login 登录 Cursor 账号",
                             "回到本页面点击「重新检测本地引擎」即可使用"},
          .InstallStepsEn = {"Open Terminal (macOS / Linux) or PowerShell (Windows) and run the install command above",
                             "After installation, run `cursor-agent login` in your terminal to sign in to Cursor",
                             "Return to this page and click \"Re-detect Local Engines\" to use it"},
          .LoginArgs = {"login"},
          .LoginCmd = "cursor-agent login",
          .LoginInteractiveFallback = false,
          .LoginStepsZh = {"点击下方「打开本地终端登录」，系统将自动打开终端并运行 cursor-agent login",
                           "在浏览器完成 Cursor 账号授权后，等待终端提示登录成功", "返回 Tavoro 点击「已完成登录，立即重试」"},
          .LoginStepsEn = {"Click \"Open Terminal to Sign In\" below to launch your terminal and run `cursor-agent login`",
                           "Authorize your Cursor account in the browser and wait for the terminal confirmation",
                           "Return to Tavoro and click \"I've Signed In, Retry\""},
      },
      {
          .ID = "workbuddy",
          .Name = "WorkBuddy / CodeBuddy",
          .Command = "codebuddy",
          .MCPMode = kMCPEphemeral,
          .SupportsResume = false,
          .InstallHintZh = "npm install -g @tencent-ai/codebuddy-code",
          .InstallHintEn = "npm install -g @tencent-ai/codebuddy-code",
          .InstallCmd = "npm install -g @tencent-ai/codebuddy-code",
          .InstallURL = "https://www.codebuddy.ai/cli",
          .InstallStepsZh = {"确认本机已安装 Node.js，打开终端执行上方 npm 全局安装命令",
                             "安装完成后在终端运行 codebuddy 并完成登录授权", "回到本页面点击「重新检测本地引擎」即可使用"},
          .InstallStepsEn = {"Ensure Node.js is installed and run the global npm install command above in your terminal",
                             "After installation, run `codebuddy` in your terminal and complete authentication",
                             "Return to this page and click \"Re-detect Local Engines\" to use it"},
          .LoginArgs = {},
          .LoginCmd = "codebuddy",
          .LoginInteractiveFallback = false,
          .LoginStepsZh = {"点击下方「打开本地终端登录」，系统将自动打开终端并启动 codebuddy",
                           "在交互界面中按引导完成账号或密钥登录授权", "登录成功后返回 Tavoro 点击「已完成登录，立即重试」"},
          .LoginStepsEn = {"Click \"Open Terminal to Sign In\" below to launch your terminal and start `codebuddy`",
                           "Follow the interactive prompts to complete account or API key authentication",
                           "After signing in, return to Tavoro and click \"I've Signed In, Retry\""},
      },
  };
  return rows;
}

}  // namespace

// Hands out the static table itself, not a copy, so callers may keep the reference or pointers to
// its rows.
const std::vector<engineSpec>& EngineCatalogue() { return catalogue(); }

// Compares byte for byte: "claude" or "Codex" finds nothing, while "claude-code" and "codex" do.
// Input typed by a user has to pass through NormalizeEngineID first. The returned row belongs to
// the table and must not be deleted.
const engineSpec* FindEngineRow(std::string_view id) {
  // A linear scan is enough for a handful of rows, and since the identifiers are distinct the
  // first match is the only one.
  for (const engineSpec& row : catalogue()) {
    if (row.ID == id) return &row;
  }
  return nullptr;
}

// Applying it twice changes nothing, because every catalogue identifier is in its own alias list.
// For example " Claude " is trimmed and lower-cased to "claude" and becomes "claude-code", which
// maps to itself.
EngineID NormalizeEngineID(std::string_view raw) {
  // Must happen before the comparisons below, whose literals are all lower case without
  // surrounding blanks.
  std::string id = base::ToLower(base::TrimSpace(raw));
  // No alias stands in two of these lists, so their order does not matter; keep it that way when
  // adding one. The results must match the catalogue's ID values exactly, or FindEngineRow will
  // miss the row.
  if (id == "agy" || id == "antigravity") return "antigravity";
  if (id == "agent" || id == "cursor" || id == "cursor-agent") return "cursor";
  if (id == "claude" || id == "claude-code") return "claude-code";
  if (id == "codex") return "codex";
  if (id == "codebuddy" || id == "workbuddy" || id == "workbuddy-ai") return "workbuddy";
  // An unknown name is passed on in its cleaned form, "Gemini" as "gemini", and not turned into an
  // empty string. The caller learns that it is unknown when FindEngineRow returns nullptr.
  return id;
}

// Does not normalise: "claude-code" gives "Claude Code", but the alias "claude" comes back as
// "claude". Runner::Run puts the result into its error messages, so the fallback keeps those
// naming something for an unlisted engine.
std::string EngineDisplayName(std::string_view id) {
  const engineSpec* row = FindEngineRow(id);
  return row != nullptr ? std::string(row->Name) : std::string(id);
}

// The language matters only for rows without a command. At present that is antigravity, whose hint
// describes a menu action; the other rows' two hints both equal their InstallCmd.
std::string resolvedInstallHint(const engineSpec& row) {
  if (!row.InstallCmd.empty()) return std::string(row.InstallCmd);
  return i18n::Pick(row.InstallHintZh, row.InstallHintEn);
}

// The language is read on every call, so a list kept by the caller does not follow a later change
// of language.
std::vector<std::string> InstallSteps(const engineSpec& row) {
  return copyTexts(i18n::IsEnglish() ? row.InstallStepsEn : row.InstallStepsZh);
}

std::vector<std::string> LoginSteps(const engineSpec& row) {
  return copyTexts(i18n::IsEnglish() ? row.LoginStepsEn : row.LoginStepsZh);
}

// Accepts aliases, so "agy" and "antigravity" give the same answer. Callers must test Found to
// recognise an unknown engine: empty Args do not mean that, since workbuddy is found with Args
// empty and the bare command "codebuddy" as Cmd.
EngineLogin EngineLoginSpec(std::string_view engine) {
  const engineSpec* row = FindEngineRow(NormalizeEngineID(engine));
  // The value-initialised result has Found false, empty texts and no steps.
  if (row == nullptr) return {};
  // The values are matched to EngineLogin's fields by position, so a reordering of that struct
  // must be repeated here. The closing `true` is Found.
  return EngineLogin{std::string(row->LoginCmd), copyTexts(row->LoginArgs), row->LoginInteractiveFallback,
                     LoginSteps(*row), true};
}

}  // namespace tavoro::assistant
