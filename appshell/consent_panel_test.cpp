/*
 * Checks the panel's position on two side-by-side screens, for pointers on each of them and for a
 * pointer on neither.
 */
#include "appshell/consent_panel.h"

#include <gtest/gtest.h>

namespace tavoro::appshell {
namespace {

const std::vector<Screen> kTwoScreens = {
    {.frame = {0, 0, 1440, 900}, .visible_frame = {0, 25, 1440, 875}, .main = true},
    {.frame = {1440, 0, 1920, 1080}, .visible_frame = {1440, 30, 1920, 1000}},
};

TEST(PlaceConsentPanel, ScreenUnderThePointer) {
  EXPECT_EQ(PlaceConsentPanel(kTwoScreens, 2000, 500, 368, 238), (Rect{1440 + 1920 - 368 - 14, 42, 368, 238}));
  // The point (10, 10) is in the first frame but above its visible frame, which starts at y = 25,
  // so the frame decides the match.
  EXPECT_EQ(PlaceConsentPanel(kTwoScreens, 10, 10, 368, 238), (Rect{1440 - 368 - 14, 37, 368, 238}));
}

TEST(PlaceConsentPanel, FallsBackToTheMainThenTheFirstScreen) {
  EXPECT_EQ(PlaceConsentPanel(kTwoScreens, -50, -50, 368, 238)->x, 1440 - 368 - 14);
  std::vector<Screen> no_main = {kTwoScreens[1], kTwoScreens[0]};
  // With no main screen left, the first in the list is expected, here the one at x = 1440.
  no_main[1].main = false;
  EXPECT_EQ(PlaceConsentPanel(no_main, -50, -50, 368, 238)->x, 1440 + 1920 - 368 - 14);
  EXPECT_EQ(PlaceConsentPanel({}, 0, 0, 368, 238), std::nullopt);
}

}  // namespace
}  // namespace tavoro::appshell
