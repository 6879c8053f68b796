// The body of `tavoro gui`: one console per data home. A console of the same version that already
// runs gets the request and this process ends; one of another version is asked to quit first.
// Otherwise the console server starts and runs headless or with the menu-bar tray until a signal,
// the tray's exit or a quit request ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/text_io.h"

namespace tavoro::gui {

struct RunDesktopOptions {
  std::string HomeDir;
  std::string UserHome;  // blank: the operating system's
  int64_t Port = 0;      // 0: any free port
  bool Headless = false;
  bool Silent = false;
  bool Open = false;
  std::string Tab;  // a leading "#" is ignored
  std::string Version;  // blank: the built-in version
  std::string InitialDeepLink;
  std::function<base::Status(const std::string& url)> OpenBrowser;
  base::Output* Out = nullptr;  // the start-up line
  std::string Language;
};

// Blocks until the console ends; returns what kept it from starting or running.
base::Status RunDesktop(const base::Context& ctx, RunDesktopOptions options);

// A tab the console page opens (or an older name it maps), with or without "#"; blank is the default.
bool IsKnownTab(std::string_view tab);

}  // namespace tavoro::gui
