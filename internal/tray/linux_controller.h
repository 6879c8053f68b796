// The Linux controller: with `Tavoro` beside the console and a display, it starts that app shell and
// ties it to the console as the macOS controller does; otherwise console windows open as pages of the
// user's browser and held sessions are announced with a desktop notification.
#pragma once

#include <memory>
#include <string>

#include "internal/tray/tray.h"

namespace tavoro::tray {

std::shared_ptr<Controller> newLinuxController(std::string url, std::string token, Callbacks callbacks,
                                               std::string data_home);

}  // namespace tavoro::tray
