#include "appshell/window_frames.h"

#include <stdlib.h>

#include <map>

#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace tavoro::appshell {
namespace {

TEST(WindowFramesPath, ConfigFolder) {
  std::map<std::string, std::string> env = {{"HOME", "/h"}, {"XDG_CONFIG_HOME", " "}};
  auto getenv = [&](const char* name) { return env[name]; };
  EXPECT_EQ(WindowFramesPath(getenv), "/h/.config/tavoro/window-frames");
  env["XDG_CONFIG_HOME"] = "/c";
  EXPECT_EQ(WindowFramesPath(getenv), "/c/tavoro/window-frames");
}

class WindowFramesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/window_frames.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/config/tavoro/window-frames";
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }
  std::string dir_, path_;
};

TEST_F(WindowFramesFileTest, SavedFramesComeBackAndKeepEachOther) {
  EXPECT_EQ(LoadWindowFrame(path_, "TavoroMainWindow"), std::nullopt);
  ASSERT_TRUE(SaveWindowFrame(path_, "TavoroMainWindow", {40, 30.4, 900, 640}));
  ASSERT_TRUE(SaveWindowFrame(path_, "Other", {1, 2, 3, 4}));
  ASSERT_TRUE(SaveWindowFrame(path_, "TavoroMainWindow", {-20, 10, 1000, 700}));
  EXPECT_EQ(LoadWindowFrame(path_, "TavoroMainWindow"), (Rect{-20, 10, 1000, 700}));
  EXPECT_EQ(LoadWindowFrame(path_, "Other"), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(base::ReadFile(path_).value_or(""),
            "[TavoroMainWindow]\nx=-20\ny=10\nwidth=1000\nheight=700\n\n[Other]\nx=1\ny=2\nwidth=3\nheight=4\n");
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
}

TEST_F(WindowFramesFileTest, DamagedGroupsGiveNoFrame) {
  const std::vector<std::string> texts = {
      "[TavoroMainWindow]\nx=1\ny=2\nwidth=3\n",
      "[TavoroMainWindow]\nx=1\ny=2\nwidth=3\nheight=four\n",
      "[TavoroMainWindow]\nx=1\ny=2\nwidth=0\nheight=4\n",
      "x=1\ny=2\nwidth=3\nheight=4\n",
      "[Other]\nx=1\ny=2\nwidth=3\nheight=4\n",
  };
  ASSERT_TRUE(base::MkdirAll(dir_ + "/config/tavoro"));
  for (const std::string& text : texts) {
    ASSERT_TRUE(base::WriteFileAtomic(path_, text));
    EXPECT_EQ(LoadWindowFrame(path_, "TavoroMainWindow"), std::nullopt) << text;
  }
}

TEST(FirstWindowFrame, SavedWhileAUsableStripIsOnAScreenFittedToIt) {
  const std::vector<Screen> screens = {
      {.frame = {0, 0, 1440, 900}, .visible_frame = {0, 25, 1440, 875}, .main = false},
      {.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 0, 1920, 1040}, .main = true},
  };
  struct Case {
    std::optional<Rect> saved;
    std::vector<Screen> screens;
    Rect want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, screens, {1440 + 400, 140, 1120, 760}},
      {Rect{100, 100, 800, 600}, screens, {100, 100, 800, 600}},
      // A frame saved on a screen that is gone: centred again.
      {Rect{4000, 100, 800, 600}, screens, {1840, 140, 1120, 760}},
      // A few points on a screen are no window to take hold of.
      {Rect{1435, 100, 800, 600}, {screens[0]}, {160, 83, 1120, 760}},
      {Rect{100, 25 + 875 - 5, 800, 600}, {screens[0]}, {160, 83, 1120, 760}},
      // Across two screens: on the one that shows more of it, moved inside.
      {Rect{1400, 100, 800, 600}, screens, {1440, 100, 800, 600}},
      {Rect{1000, 100, 800, 600}, screens, {640, 100, 800, 600}},
      // Partly above the usable area: brought down into it.
      {Rect{100, -300, 800, 600}, screens, {100, 25, 800, 600}},
      // Larger than its screen, or damaged: no larger than the screen.
      {Rect{0, 0, 2560, 1440}, {screens[0]}, {0, 25, 1440, 875}},
      {Rect{0, 0, 100000, 100000}, screens, {1440, 0, 1920, 1040}},
      {std::nullopt, {screens[0]}, {160, 83, 1120, 760}},
      {std::nullopt, {}, {0, 0, 1120, 760}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstWindowFrame(c.saved, c.screens, 1120, 760), c.want) << c.want.x << "," << c.want.y;
  }
}

}  // namespace
}  // namespace tavoro::appshell
