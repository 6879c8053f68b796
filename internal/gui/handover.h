// Requests a starting console sends to one that already runs for the data home (found through
// gui.json). The token goes only to an http:// loopback address, and no redirect is followed.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::gui {

struct DaemonProbe {
  bool answered = false;  // status exactly 200
  std::string version;    // the reply's version, trimmed; "" when absent or unreadable
};

// GET /api/local/ping (on 404 /api/local/status), 350 ms each.
DaemonProbe probeLocalDaemon(std::string_view url, std::string_view token);

// POSTs the fields as a JSON object; true for a 2xx answer.
bool postLocalDaemonJSON(std::string_view url, std::string_view token, std::string_view path,
                         const std::map<std::string, std::string>& fields, std::chrono::milliseconds timeout);

bool requestLocalDaemonDeepLink(std::string_view url, std::string_view token, std::string_view link);
bool requestLocalDaemonOpenWindow(std::string_view url, std::string_view token, std::string_view tab);
// The transport error, if the request could not be delivered; the status is not looked at.
base::Status requestLocalDaemonQuit(std::string_view url, std::string_view token);

}  // namespace tavoro::gui
