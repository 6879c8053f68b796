// Installing the application bundle from a verified disk image on macOS: mount, check, copy, swap with
// rollback, refresh the command-line copy, relaunch. The tools are the system's (hdiutil, ditto, xattr,
// open, sh); where the bundle's folder cannot be written the image is opened for a manual install.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::updater {

struct MacInstallOutcome {
  std::string bundle_path;
  bool manual_install_required = false;
  base::Status status;
};

MacInstallOutcome installMacOSDMG(const base::Context& ctx, const std::string& dmg, std::string_view hint,
                                  std::string_view user_home, bool no_relaunch);
// The bundle a hint or the running program belongs to, else the installed one, else /Applications/Tavoro.app.
std::string resolveMacOSTargetApp(std::string_view hint, std::string_view user_home);
bool isDirWritable(const std::string& dir);

}  // namespace tavoro::updater
