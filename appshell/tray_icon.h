// The status item's icon as drawing commands, so each desktop layer paints it with its own
// graphics: a ring open at the top right, a dot on it and three bars, all black on a template image.
#pragma once

#include <variant>
#include <vector>

namespace tavoro::appshell {

// Coordinates in points with the origin at the bottom left.
struct StrokeArc {
  double cx, cy, radius;
  double start_degrees, end_degrees;  // counter-clockwise from start to end
  double line_width;
  bool round_caps;
};
struct FillEllipse {
  double x, y, width, height;  // the bounding rectangle
};
struct FillRoundedRect {
  double x, y, width, height, radius_x, radius_y;
};
using DrawCommand = std::variant<StrokeArc, FillEllipse, FillRoundedRect>;

struct TrayIcon {
  double width = 18;
  double height = 18;
  bool is_template = true;  // tinted by the system for the menu bar
  std::vector<DrawCommand> commands;
};

TrayIcon MakeTemplateTrayIcon();

}  // namespace tavoro::appshell
