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
  EXPECT_EQ(autoStartCommandFor(plain, user_home_, home_), (LaunchCommand{plain, {"gui"}}));

  const std::string gui_build = program(root_ + "/gui/Tavoro-GUI");
  EXPECT_EQ(autoStartCommandFor(gui_build, user_home_, home_), (LaunchCommand{gui_build, {"--silent"}}));

  const std::string bundled = program(root_ + "/bundle/tavoro");
  const std::string shell = program(root_ + "/bundle/Tavoro");
  EXPECT_EQ(autoStartCommandFor(bundled, user_home_, home_), (LaunchCommand{shell, {"--silent"}}));

  // A directory named like the app shell is no app shell.
  ASSERT_TRUE(base::MkdirAll(root_ + "/dir/Tavoro").has_value());
  const std::string beside_dir = program(root_ + "/dir/tavoro");
  EXPECT_EQ(autoStartCommandFor(beside_dir, user_home_, home_), (LaunchCommand{beside_dir, {"gui"}}));

  EXPECT_EQ(autoStartCommandFor("", user_home_, home_), (LaunchCommand{"tavoro", {"gui"}}));
}

TEST_F(AutoStartCommandTest, TranslocatedCopyNeverNamesItself) {
  const std::string translocated = program(root_ + "/private/var/folders/x/AppTranslocation/ID/d/Tavoro.app/tavoro");
  program(base::Dir(translocated) + "/Tavoro");
  EXPECT_EQ(autoStartCommandFor(translocated, user_home_, home_),
            (LaunchCommand{installer::StableBinaryPath(user_home_, home_), {"gui", "--silent"}}));

  const std::string user_shell = program(user_home_ + "/Applications/Tavoro.app/Contents/MacOS/Tavoro");
  EXPECT_EQ(autoStartCommandFor(translocated, user_home_, home_), (LaunchCommand{user_shell, {"--silent"}}));
}

}  // namespace
}  // namespace tavoro::gui
