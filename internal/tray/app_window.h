// Opening console windows, shared by the controller's operations.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace tavoro::tray {

// Validates url, then tries the Chromium-family browsers in order and finally `open`. Only a bad
// url and a failure to start `open` are errors.
base::Status openAppWindow(const std::string& url, int width, int height, bool new_window);

}  // namespace tavoro::tray
