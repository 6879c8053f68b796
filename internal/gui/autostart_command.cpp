#include "internal/gui/autostart_command.h"

#include <algorithm>

#include "internal/autostart/autostart.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/gui/hook_healing.h"
#include "internal/installer/stable_binary.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace {

constexpr std::string_view kSystemAppShell = "/Applications/Tavoro.app/Contents/MacOS/Tavoro";

// The folder lists a file of exactly this name: on a case-insensitive disk "Tavoro" beside "tavoro"
// opens the running file itself, which is no app shell.
bool listsExactly(const std::string& dir, std::string_view name) {
  auto entries = base::ListDir(dir);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [&](const base::DirEntry& e) { return e.name == name; });
}

}  // namespace

std::string startingAppShell(std::string_view named) {
  const std::string path(named);
  if (!base::IsAbs(path) || base::Clean(path) != path || base::Base(path) != "Tavoro") return "";
  if (path.find("/AppTranslocation/") != std::string::npos) return "";
  // An absolute path is checked as it is, never looked up.
  return base::LookPath(path) ? path : "";
}

LaunchCommand autoStartCommandFor(std::string_view executable, std::string_view app_shell, std::string_view user_home,
                                  std::string_view data_home) {
  if (!app_shell.empty()) return {std::string(app_shell), {"--silent"}};
  if (executable.empty()) return {"tavoro", {"gui"}};
  const std::string self(executable);
  const std::string sibling = base::Join({base::Dir(self), "Tavoro"});

  if (self.find("/AppTranslocation/") != std::string::npos || sibling.find("/AppTranslocation/") != std::string::npos) {
    const std::string user_app_shell = base::Join({user_home, "Applications/Tavoro.app/Contents/MacOS/Tavoro"});
    for (const std::string& candidate : {std::string(kSystemAppShell), user_app_shell}) {
      if (fileExists(candidate)) return {candidate, {"--silent"}};
    }
    return {installer::StableBinaryPath(user_home, data_home), {"gui", "--silent"}};
  }
  if (fileExists(sibling) && listsExactly(base::Dir(self), "Tavoro")) return {sibling, {"--silent"}};
  if (fileExists(kSystemAppShell)) return {std::string(kSystemAppShell), {"--silent"}};
  const std::string name = base::ToLower(base::Base(self));
  if (name.find("tavoro-gui") != std::string::npos || name.find("tavoro-windows") != std::string::npos) {
    return {self, {"--silent"}};
  }
  return {self, {"gui"}};
}

LaunchCommand resolveAutoStartCommand(std::string_view user_home, std::string_view data_home) {
  auto self = base::ExecutablePath();
  return autoStartCommandFor(self ? *self : "", startingAppShell(base::Getenv(autostart::kAppShellPathEnv)), user_home,
                             data_home);
}

void ensureDefaultAutoStart(std::string_view user_home, std::string_view data_home) {
  policy::LoadResult loaded = policy::LoadFrom(data_home);
  if (!loaded.status || loaded.policy.AutoStartConfigured) return;
  if (!autostart::IsEnabled(user_home)) {
    const LaunchCommand launch = resolveAutoStartCommand(user_home, data_home);
    if (!autostart::SetEnabled(user_home, launch.command, launch.args, true)) return;
  }
  const bool registered = autostart::IsEnabled(user_home);
  // Under the policy lock; a choice the user made meanwhile wins.
  (void)policy::Update(data_home, [registered](policy::Policy& policy) -> base::Status {
    if (policy.AutoStartConfigured) return {};
    policy.AutoStart = registered;
    policy.AutoStartConfigured = true;
    return {};
  });
}

}  // namespace tavoro::gui
