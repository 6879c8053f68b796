/*
 * Checks the generated sign-in script as text, and the file handling and refusals around it,
 * without opening a terminal. Script tests compare the output of BuildPOSIXLoginScript under a
 * fixed language, since its messages are translated. The fixture gives the other tests a fresh
 * directory under /tmp, which serves as data home and user home and is deleted afterwards.
 */
#include "internal/assistant/login_terminal.h"

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(LoginScriptTest, ClaudeRunsItsSubcommandWithTheInteractiveFallback) {
  auto lang = i18n::WithLang("en");
  // The whole script is compared, so a change of wording, quoting or order in it shows up here.
  // The exit code is saved in rc directly after the command because the next echo would overwrite
  // $?. When the fallback runs, its own code replaces the first, so the closing message reports
  // the last command run.
  EXPECT_EQ(BuildPOSIXLoginScript("claude-code", "/opt/bin/claude", "/opt/bin:/usr/bin"),
            "#!/usr/bin/env bash\n"
            "export PATH='/opt/bin:/usr/bin'\n"
            "unset TAVORO_INTERNAL\n"
            "\n"
            "echo \"========================================\"\n"
            "echo ' Tavoro - Claude Code Sign-In Guide'\n"
            "echo ' Running: claude auth login'\n"
            "echo \"========================================\"\n"
            "echo \"\"\n"
            "\n"
            "'/opt/bin/claude' 'auth' 'login'\n"
            "rc=$?\n"
            "if [ \"$rc\" -ne 0 ]; then\n"
            "  echo \"\"\n"
            "  echo \"Login subcommand exited with code $rc, launching interactive mode (follow prompts or type /login)...\"\n"
            "  '/opt/bin/claude'\n"
            "  rc=$?\n"
            "fi\n"
            "\n"
            "echo \"\"\n"
            "if [ \"$rc\" -eq 0 ]; then\n"
            "  echo \"✓ Sign-in finished. You can close this window and click 'I've Signed In, Retry' in Tavoro.\"\n"
            "else\n"
            "  echo \"⚠ Command exited with code $rc. Check the terminal output above; if still not signed in, run the login command manually.\"\n"
            "fi\n"
            "read -r -p \"Press Enter to close...\" _ || true\n");
}

TEST(LoginScriptTest, WorkBuddyAndCursorHaveNoFallback) {
  const std::string workbuddy = BuildPOSIXLoginScript("workbuddy", "/b/codebuddy", "/b");
  // The newline on both sides pins the complete command line: the binary alone, with no argument
  // before rc is saved.
  EXPECT_THAT(workbuddy, HasSubstr("\n'/b/codebuddy'\nrc=$?\n"));
  EXPECT_THAT(workbuddy, Not(HasSubstr("-ne 0")));
  const std::string cursor = BuildPOSIXLoginScript("cursor", "/b/cursor-agent", "/b");
  EXPECT_THAT(cursor, HasSubstr("\n'/b/cursor-agent' 'login'\nrc=$?\n"));
  EXPECT_THAT(cursor, Not(HasSubstr("-ne 0")));
  auto zh = i18n::WithLang("zh-CN");
  EXPECT_THAT(BuildPOSIXLoginScript("codex", "/b/codex", "/b"), HasSubstr("echo ' Tavoro · Codex 登录引导'\n"));
}

class LoginTmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a modifiable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/assistant_login.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  std::string root_;
};

TEST_F(LoginTmpTest, AQuoteInThePathStillGivesAValidScript) {
  const std::string script = BuildPOSIXLoginScript("claude-code", "/Users/o'neil/bin/claude", "/Users/o'neil/bin");
  // A single quote cannot be escaped inside single quotes in bash. The string is closed, a
  // double-quoted ' is added, and the string is reopened, so o'neil becomes 'o'"'"'neil'.
  EXPECT_THAT(script, HasSubstr("'/Users/o'\"'\"'neil/bin/claude' 'auth' 'login'"));
  const std::string path = root_ + "/s.command";
  ASSERT_TRUE(base::WriteFileAtomic(path, script));
  base::ProcessOptions check;
  // With -n bash only parses the script, so no sign-in is started.
  check.argv = {"bash", "-n", path};
  auto result = base::RunProcess(check);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exit_code, 0) << result->err;
}

TEST_F(LoginTmpTest, OldScriptsAreRemovedAndOthersKept) {
  const std::string dir = root_ + "/tmp";
  ASSERT_TRUE(base::MkdirAll(dir));
  auto make = [&](const std::string& name, int age_minutes) {
    const std::string path = dir + "/" + name;
    ASSERT_TRUE(base::WriteFileAtomic(path, "x"));
    struct utimbuf times;
    // The modification time is set back by hand: 120 minutes gives now - 7200 s, past the one-hour
    // limit, while 30 minutes stays within it.
    times.actime = times.modtime = std::time(nullptr) - age_minutes * 60;
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  };
  make("login-codex-1.command", 120);
  make("login-codex-2.command", 30);
  make("other-old.txt", 120);
  ASSERT_TRUE(base::MkdirAll(dir + "/login-old"));
  cleanupStaleLoginScripts(dir);
  EXPECT_FALSE(base::Exists(dir + "/login-codex-1.command"));
  EXPECT_TRUE(base::Exists(dir + "/login-codex-2.command"));
  EXPECT_TRUE(base::Exists(dir + "/other-old.txt"));
  EXPECT_TRUE(base::Exists(dir + "/login-old"));
}

TEST_F(LoginTmpTest, RefusesUnknownEnginesAndMissingExecutables) {
  auto lang = i18n::WithLang("en");
  auto unknown = LaunchEngineLoginTerminal(base::Context::Background(), {"gemini", "", root_, root_});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unsupported local engine: gemini");
  // root_ exists but is a directory, so existence alone does not make a path count as an
  // executable. The alias "claude" still yields the full engine name in the message.
  auto folder = LaunchEngineLoginTerminal(base::Context::Background(), {"claude", root_, root_, root_});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message(), "local Claude Code CLI executable not found; please install it first");
  // Surrounding blanks and the trailing slash are dropped before "/tmp" is appended.
  EXPECT_EQ(resolveLoginTmpDir(" " + root_ + "/ ").value_or(""), root_ + "/tmp");
}

}  // namespace
}  // namespace tavoro::assistant
