// Start at login from the console's side: which command the login item starts, depending on who
// started the console and where it runs from (the app shell that started it, beside it or in
// Applications, quietly with "--silent", else the console itself), and its registration on the first run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavoro::gui {

struct LaunchCommand {
  std::string command;
  std::vector<std::string> args;

  bool operator==(const LaunchCommand&) const = default;
};

// The app shell that started this console, as it named itself (autostart::kAppShellPathEnv): only an
// absolute path to an executable file named Tavoro outside a translocated copy counts; "" otherwise.
std::string startingAppShell(std::string_view named);

// For the running executable at `executable` ("" when it cannot be determined), started by the app
// shell `app_shell` (a startingAppShell result, "" for none): that shell, quietly, when there is one. A
// translocated copy never names itself: it falls back to an installed app shell or the stable
// command-line copy.
LaunchCommand autoStartCommandFor(std::string_view executable, std::string_view app_shell, std::string_view user_home,
                                  std::string_view data_home);
// The same for the running executable and the shell its environment names.
LaunchCommand resolveAutoStartCommand(std::string_view user_home, std::string_view data_home);

// The first run's registration: unless the policy records that the choice was made, registers the
// login item when it is missing and records the outcome. A login item that exists is left as it is;
// a failed registration records nothing, so the next start tries again.
void ensureDefaultAutoStart(std::string_view user_home, std::string_view data_home);

}  // namespace tavoro::gui
