// Where the consent panel goes: the top right of the usable area of the screen under the pointer.
#pragma once

#include <optional>
#include <vector>

namespace tavoro::appshell {

// Screen coordinates with y growing downwards.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool Contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  bool operator==(const Rect&) const = default;
};

struct Screen {
  Rect frame;
  Rect visible_frame;  // without the menu bar and docks
  bool main = false;
};

// The screen containing the pointer, else the main one, else the first; 14 points from its usable
// area's right edge and 12 below its top. None without screens.
std::optional<Rect> PlaceConsentPanel(const std::vector<Screen>& screens, double pointer_x, double pointer_y,
                                      double panel_width, double panel_height);

}  // namespace tavoro::appshell
