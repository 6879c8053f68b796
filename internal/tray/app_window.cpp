// Console windows: a Chromium-family browser's application window, else the system's opener.
#include <array>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/tray/tray.h"
#include "internal/tray/app_window.h"

namespace tavoro::tray {

namespace {

constexpr int kDefaultWidth = 1120;
constexpr int kDefaultHeight = 760;

// Tried in this order. The paths are absolute, so PATH plays no part in the choice.
constexpr std::array<std::string_view, 3> kBrowsers = {
    "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
    "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
    "/Applications/Chromium.app/Contents/MacOS/Chromium",
};

}  // namespace

// Each dimension falls back on its own: width 0 with height 390 gives "--window-size=1120,390".
// The browser path is a single argument, so its spaces need no quoting.
std::vector<std::string> browserWindowArgv(std::string_view browser, std::string_view url, int width, int height,
                                           bool new_window) {
  if (width <= 0) width = kDefaultWidth;
  if (height <= 0) height = kDefaultHeight;
  std::vector<std::string> argv = {std::string(browser), fmt::format("--app={}", url),
                                   fmt::format("--window-size={},{}", width, height)};
  if (new_window) argv.emplace_back("--new-window");
  return argv;
}

base::Status openAppWindow(const std::string& url, int width, int height, bool new_window) {
  auto valid = validateAppURL(url);
  if (!valid) return base::Fail(valid.error());
  // A browser that is absent or does not start only moves the search on. A successful start ends
  // it, without checking that a window appeared.
  for (std::string_view browser : kBrowsers) {
    auto info = base::Stat(std::string(browser));
    if (!info || info->is_dir) continue;
    // Reaped in the background once the window closes.
    if (base::SpawnDetached(browserWindowArgv(browser, *valid, width, height, new_window), {}, false)) return {};
  }
  // The system's choice of browser takes over here, and width, height and new_window are dropped
  // because `open` is given the address alone.
  auto opened = base::SpawnDetached({"open", *valid}, {}, false);
  if (!opened) return base::Fail(opened.error());
  return {};
}

}  // namespace tavoro::tray
