/*
 * Chooses a screen by three fallbacks in turn, then computes the panel's rectangle from that
 * screen's visible frame, keeping the given size unchanged.
 */
#include "appshell/consent_panel.h"

namespace tavoro::appshell {

std::optional<Rect> PlaceConsentPanel(const std::vector<Screen>& screens, double pointer_x, double pointer_y,
                                      double panel_width, double panel_height) {
  const Screen* chosen = nullptr;
  for (const Screen& screen : screens) {
    if (screen.frame.Contains(pointer_x, pointer_y)) {
      chosen = &screen;
      break;
    }
  }
  for (const Screen& screen : screens) {
    if (chosen == nullptr && screen.main) chosen = &screen;
  }
  if (chosen == nullptr && !screens.empty()) chosen = &screens.front();
  if (chosen == nullptr) return std::nullopt;
  const Rect& usable = chosen->visible_frame;
  // With a usable area at (0, 25), 1440 wide, and a panel 368 wide, x is 0 + 1440 - 368 - 14 =
  // 1058 and y is 25 + 12 = 37.
  return Rect{usable.x + usable.width - panel_width - 14, usable.y + 12, panel_width, panel_height};
}

}  // namespace tavoro::appshell
