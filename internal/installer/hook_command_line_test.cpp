#include "internal/installer/hook_command_line.h"

#include <gtest/gtest.h>

#include "internal/base/process.h"
#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

TEST(FormatHookCommand, KnownForms) {
  struct Case {
    std::string path, target, want;
  };
  const Case cases[] = {
      {"/Users/dev/.local/bin/tavoro", "claude-code", "/Users/dev/.local/bin/tavoro hook --agent claude-code --event Stop"},
      {"/Users/a b/.local/bin/tavoro", "codex", "\"/Users/a b/.local/bin/tavoro\" hook --agent codex --event Stop"},
      {"C:\\Program Files\\Tools\\tavoro.exe", "cursor",
       "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"& 'C:/Program Files/Tools/tavoro.exe' hook "
       "--agent cursor --event Stop\""},
      {"C:\\Program Files\\Tools\\tavoro.exe", "claude-code",
       "\"C:/Program Files/Tools/tavoro.exe\" hook --agent claude-code --event Stop"},
      {"C:\\Program Files\\Tools\\tavoro.exe", "codex",
       "\"C:\\Program Files\\Tools\\tavoro.exe\" hook --agent codex --event Stop"},
      {"C:\\tools\\tavoro.exe", "antigravity", "C:\\tools\\tavoro.exe hook --agent antigravity --event Stop"},
      {"C:\\tools\\tavoro.exe", "cursor", "C:/tools/tavoro.exe hook --agent cursor --event Stop"},
      // Characters a shell would act on are quoted, not only blanks.
      {"/opt/José/tavoro", "codex", "\"/opt/José/tavoro\" hook --agent codex --event Stop"},
      {"/opt/a$b/tavoro", "codex", "'/opt/a$b/tavoro' hook --agent codex --event Stop"},
      {"/opt/it's/tavoro", "codex", "\"/opt/it's/tavoro\" hook --agent codex --event Stop"},
      {"/opt/it's $x/tavoro", "codex", "\"/opt/it's \\$x/tavoro\" hook --agent codex --event Stop"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatHookCommand(c.path, c.target, "Stop"), c.want) << c.path;
  }
}

TEST(ParseTavoroHookCommand, ReadsBackEveryForm) {
  for (const std::string path :
       {"/Users/dev/.local/bin/tavoro", "/Users/a b/.local/bin/tavoro", "/opt/José/tavoro", "/opt/a$b`c`/tavoro",
        "/opt/it's/tavoro", "/opt/it's $x/tavoro", "/opt/q\"uote\\d/tavoro", "/opt/tab\there/tavoro"}) {
    auto parsed = parseTavoroHookCommand(formatHookCommand(path, "codex", "Stop"));
    ASSERT_TRUE(parsed.has_value()) << path;
    EXPECT_EQ(parsed->Executable, path);
    EXPECT_EQ(parsed->Agent, "codex");
    EXPECT_EQ(parsed->Event, "Stop");
  }
  const std::string windows = "C:\\Program Files\\Tools\\tavoro.exe";
  for (const std::string target : {"cursor", "claude-code", "codex"}) {
    auto parsed = parseTavoroHookCommand(formatHookCommand(windows, target, "Stop"));
    ASSERT_TRUE(parsed.has_value()) << target;
    EXPECT_EQ(parsed->Agent, target);
    EXPECT_EQ(parsed->Event, "Stop");
  }
}

TEST(IsTavoroCommand, RecognisesAnyExecutableButOnlyExactAgentAndEvent) {
  struct Case {
    std::string line;
    bool want;
  };
  const Case cases[] = {
      {"/usr/local/bin/other hook --agent claude-code --event Stop", true},
      {"  tavoro   hook --event Stop --agent claude-code  ", true},
      {"/x/tavoro hook --agent codex --event Stop", false},
      {"/x/tavoro hook --agent claude-code", false},
      {"/x/tavoro hook --agent=claude-code --event Stop", false},
      {"/x/tavoro hook --agent claude-code --event stop", false},
      {"/x/tavoro flush --agent claude-code --event Stop", false},
      {"'/x/it''s/tavoro' hook --agent claude-code --event Stop", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTavoroCommand(c.line, "claude-code", "Stop"), c.want) << c.line;
}

TEST(SplitLeadingToken, QuotesAndBlanks) {
  EXPECT_EQ(splitLeadingToken("  a  b c "), std::make_pair(std::string("a"), std::string("b c")));
  EXPECT_EQ(splitLeadingToken("\"C:\\a b\\t.exe\" hook"), std::make_pair(std::string("C:\\a b\\t.exe"), std::string("hook")));
  EXPECT_EQ(splitLeadingToken("'it''s' x"), std::make_pair(std::string("it's"), std::string("x")));
  EXPECT_EQ(splitLeadingToken("\"unclosed x"), std::make_pair(std::string("\"unclosed x"), std::string("")));
  EXPECT_EQ(splitLeadingToken("   "), std::make_pair(std::string(""), std::string("")));
}

TEST(IsWindowsFilePath, DriveOrUNC) {
  EXPECT_TRUE(isWindowsFilePath(" C:\\x"));
  EXPECT_TRUE(isWindowsFilePath("\\\\server\\share"));
  EXPECT_FALSE(isWindowsFilePath("/c:/x"));
  EXPECT_FALSE(isWindowsFilePath("C"));
}

// The shell an agent runs the hook through must start exactly the named file, with the hook
// arguments, and expand nothing inside the path.
class HookCommandShellTest : public InstallerTest {};

TEST_F(HookCommandShellTest, ShellRunsExactlyTheNamedFile) {
  for (const std::string folder : {"plain", "a b", "it's", "$(touch MARK)", "`touch MARK`", "a'b$(touch MARK)",
                                   "q\"uote\\x", "tab\there", "José"}) {
    const std::string script = base::Join({root_, folder, "tavoro"});
    writeFile(script, "#!/bin/sh\necho \"$0|$*\"\n", 0755);
    base::ProcessOptions run;
    run.argv = {"/bin/sh", "-c", formatHookCommand(script, "claude-code", "Stop")};
    run.dir = root_;
    auto result = base::RunProcess(run);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exit_code, 0) << folder << ": " << result->err;
    EXPECT_EQ(result->out, script + "|hook --agent claude-code --event Stop\n") << folder;
    EXPECT_FALSE(exists(base::Join({root_, "MARK"}))) << folder;
  }
}

// A relative path that merely looks like a Windows one must not open the Windows forms to the shell.
TEST_F(HookCommandShellTest, WindowsLookalikePathIsQuotedToo) {
  for (const std::string folder : {"C:$(touch MARK)", "C:x;touch MARK", "C:a b`touch MARK`", "C:it's $(touch MARK)",
                                   "C:q\"uote"}) {
    const std::string relative = base::Join({folder, "tavoro"});
    writeFile(base::Join({root_, relative}), "#!/bin/sh\necho \"$0|$*\"\n", 0755);
    for (const std::string target : {"claude-code", "codex", "cursor"}) {
      const std::string command = formatHookCommand(relative, target, "Stop");
      base::ProcessOptions run;
      run.argv = {"/bin/sh", "-c", command};
      run.dir = root_;
      auto result = base::RunProcess(run);
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(result->out, relative + "|hook --agent " + target + " --event Stop\n") << command;
      EXPECT_FALSE(exists(base::Join({root_, "MARK"}))) << command;
      EXPECT_TRUE(isTavoroCommand(command, target, "Stop")) << command;
      // Single-quoted, so the path reads back exactly; with a quote of its own it may read back escaped.
      if (folder.find('\'') == std::string::npos) {
        EXPECT_EQ(parseTavoroHookCommand(command)->Executable, relative);
      }
    }
  }
}

}  // namespace
}  // namespace tavoro::installer
