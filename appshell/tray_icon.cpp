#include "appshell/tray_icon.h"

namespace tavoro::appshell {

TrayIcon MakeTemplateTrayIcon() {
  TrayIcon icon;
  icon.commands = {
      StrokeArc{9, 9, 7.1, 68, 378, 1.4, true},
      // Centred on the ring at 44 degrees.
      FillEllipse{12.457312582404422, 12.282074430258879, 3.3, 3.3},
      FillRoundedRect{4.8, 4.8, 2, 4.4, 1, 1},
      FillRoundedRect{7.9, 4.8, 2, 6.8, 1, 1},
      FillRoundedRect{11.0, 4.8, 2, 9.0, 1, 1},
  };
  return icon;
}

}  // namespace tavoro::appshell
