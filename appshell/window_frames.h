// Where the shell's windows stood, kept across launches in a small key file under the user's config
// folder, for desktops whose windows do not remember their own frames:
//   [TavoroMainWindow]
//   x=160
//   y=70
//   width=1120
//   height=760
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/consent_panel.h"
#include "internal/base/error.h"

namespace tavoro::appshell {

// "$XDG_CONFIG_HOME/tavoro/window-frames", else "~/.config/tavoro/window-frames".
std::string WindowFramesPath(const std::function<std::string(const char*)>& getenv);

// The frame saved under name; none when the file, the group or one of its four numbers is missing.
std::optional<Rect> LoadWindowFrame(const std::string& path, std::string_view name);
// Replaces the frame saved under name and keeps the other groups.
base::Status SaveWindowFrame(const std::string& path, std::string_view name, const Rect& frame);

// The saved frame when a usable strip of it (100 points each way, or all of a smaller side) lies on a
// screen's usable area, fitted to the screen that shows the most of it (no larger, moved inside);
// otherwise a window of that size centred on the main screen's usable area (the first screen's
// without a main one; at the origin without screens).
Rect FirstWindowFrame(const std::optional<Rect>& saved, const std::vector<Screen>& screens, double width,
                      double height);

}  // namespace tavoro::appshell
