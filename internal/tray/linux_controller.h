// The Linux controller: no app shell of its own yet, so console windows open as pages of the user's
// browser and held sessions are announced with a desktop notification.
#pragma once

#include <memory>
#include <string>

#include "internal/tray/tray.h"

namespace tavoro::tray {

std::shared_ptr<Controller> newLinuxController(std::string url, std::string token, Callbacks callbacks,
                                               std::string data_home);

}  // namespace tavoro::tray
