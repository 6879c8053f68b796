#include "internal/gui/autostart_command.h"

#include <gtest/gtest.h>

#include "internal/base/path.h"
#include "tests/support/scratch_home.h"
#include "internal/installer/stable_binary.h"

namespace tavoro::gui {
namespace {

class AutoStartCommandTest : public tavoro::testing::ScratchHomeTest {
 protected:
  std::string program(const std::string& path) {
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)).has_value());
    EXPECT_TRUE(base::WriteFileAtomic(path, "#!/bin/sh\n", {.mode = 0755}).has_value());
    return path;
  }
};

TEST_F(AutoStartCommandTest, DependsOnWhereTheConsoleRuns) {
  const std::string plain = program(root_ + "/plain/tavoro");
  EXPECT_EQ(autoStartCommandFor(plain, "", user_home_, home_), (LaunchCommand{plain, {"gui"}}));

  const std::string gui_build = program(root_ + "/gui/Tavoro-GUI");
  EXPECT_EQ(autoStartCommandFor(gui_build, "", user_home_, home_), (LaunchCommand{gui_build, {"--silent"}}));

  const std::string bundled = program(root_ + "/bundle/tavoro");
  const std::string shell = program(root_ + "/bundle/Tavoro");
  EXPECT_EQ(autoStartCommandFor(bundled, "", user_home_, home_), (LaunchCommand{shell, {"--silent"}}));

  // A directory named like the app shell is no app shell.
  ASSERT_TRUE(base::MkdirAll(root_ + "/dir/Tavoro").has_value());
  const std::string beside_dir = program(root_ + "/dir/tavoro");
  EXPECT_EQ(autoStartCommandFor(beside_dir, "", user_home_, home_), (LaunchCommand{beside_dir, {"gui"}}));

  EXPECT_EQ(autoStartCommandFor("", "", user_home_, home_), (LaunchCommand{"tavoro", {"gui"}}));
}

TEST_F(AutoStartCommandTest, TheShellThatStartedTheConsoleStartsAtLogin) {
  const std::string shell = program(root_ + "/opt/tavoro/Tavoro");
  const std::string stable = program(user_home_ + "/.local/bin/tavoro");
  EXPECT_EQ(startingAppShell(shell), shell);
  EXPECT_EQ(autoStartCommandFor(stable, startingAppShell(shell), user_home_, home_), (LaunchCommand{shell, {"--silent"}}));

  // What it named must be a shell here, as written: anything else leaves the console's own rule.
  ASSERT_TRUE(base::MkdirAll(root_ + "/plain").has_value());
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/plain/Tavoro", "not a program\n", {.mode = 0644}).has_value());
  ASSERT_TRUE(base::MkdirAll(root_ + "/dir/Tavoro").has_value());
  const std::string translocated = program(root_ + "/AppTranslocation/ID/d/Tavoro.app/Contents/MacOS/Tavoro");
  for (const std::string& named :
       {std::string(""), std::string("Tavoro"), std::string("opt/tavoro/Tavoro"), root_ + "/opt/tavoro/../tavoro/Tavoro",
        program(root_ + "/opt/tavoro/sh"), root_ + "/missing/Tavoro", root_ + "/plain/Tavoro", root_ + "/dir/Tavoro",
        translocated}) {
    EXPECT_EQ(startingAppShell(named), "") << named;
  }
  EXPECT_EQ(autoStartCommandFor(stable, "", user_home_, home_), (LaunchCommand{stable, {"gui"}}));
}

TEST_F(AutoStartCommandTest, TranslocatedCopyNeverNamesItself) {
  const std::string translocated = program(root_ + "/private/var/folders/x/AppTranslocation/ID/d/Tavoro.app/tavoro");
  program(base::Dir(translocated) + "/Tavoro");
  EXPECT_EQ(autoStartCommandFor(translocated, "", user_home_, home_),
            (LaunchCommand{installer::StableBinaryPath(user_home_, home_), {"gui", "--silent"}}));

  const std::string user_shell = program(user_home_ + "/Applications/Tavoro.app/Contents/MacOS/Tavoro");
  EXPECT_EQ(autoStartCommandFor(translocated, "", user_home_, home_), (LaunchCommand{user_shell, {"--silent"}}));
}

}  // namespace
}  // namespace tavoro::gui
