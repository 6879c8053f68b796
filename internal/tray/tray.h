// The console's handle on the desktop: console windows, consent pop-ups and the menu-bar app shell
// `Tavoro`, whose lifetime the controller ties to the console's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::tray {

// What a tray shows about the console.
struct State {
  int PendingCount = 0;
  int QueueCount = 0;
  std::string UploadMode;
  bool Paused = false;
  bool AutoStart = false;
  bool ServerOnline = false;  // server address and API key configured (not probed)
  std::string Language;

  bool operator==(const State&) const = default;
};

// Actions a controller may invoke; any may be empty.
struct Callbacks {
  std::function<void(const std::string& tab)> OnOpenMain;
  std::function<void(const std::string& session_key)> OnOpenConsent;
  std::function<void(const std::string& mode)> OnSetUploadMode;
  std::function<void()> OnTogglePause;
  std::function<void()> OnToggleAutoStart;
  std::function<void()> OnQuit;
};

// A fake stands in for it in the console's tests.
class Controller {
 public:
  virtual ~Controller() = default;
  // Opens url in an application window of the given size (0 or less: 1120 x 760).
  virtual base::Status OpenAppWindow(const std::string& url, int width, int height, bool new_window) = 0;
  // Asks about a held session, unless the app shell does that itself.
  virtual void PopupConsent(const std::string& session_key, const std::string& title,
                            const std::string& project_path) = 0;
  // Runs for the console's life: until ctx ends or the app shell this controller started exits.
  virtual base::Status Run(const base::Context& ctx) = 0;
  virtual void UpdateState(const State& state) = 0;
};

// This system's controller for the console at url (its base address) with its local token; the
// Linux one opens windows through a forwarding page in data_home.
std::shared_ptr<Controller> New(std::string_view url, std::string_view token, Callbacks callbacks,
                                std::string_view data_home = {});
// The macOS controller, which starts the app shell and opens windows through a browser or `open`.
std::shared_ptr<Controller> newDarwinController(std::string_view url, std::string_view token, Callbacks callbacks);

// The environment variable that hands the local token to the app shell: an argument would show in
// every user's process list.
inline constexpr std::string_view kAppShellTokenEnv = "TAVORO_LOCAL_TOKEN";

// "<base>/?session_key=..&token=..&view=..#<fragment>": each query key only with a value, keys in
// alphabetical order, one leading "#" of the fragment dropped. An empty base gives "".
std::string buildAppURL(std::string_view base, std::string_view token, std::string_view fragment,
                        std::string_view view, std::string_view session_key);

// The trimmed url when it is an http or https address.
base::Result<std::string> validateAppURL(std::string_view url);

// Runs OnQuit on a thread of its own when it is set, so the caller never waits for the shutdown.
void invokeQuit(const Callbacks& callbacks);

// The app shell's executable: beside our own executable, in its bundle, in the build tree's macos
// folder, in ~/Applications or in /Applications; "" when none exists.
std::string findMacOSAppBinary();
// The candidates in the order they are tried; exe_path or home may be empty (their candidates drop).
std::vector<std::string> appShellCandidates(std::string_view exe_path, std::string_view home);

// Whether the app shell runs: our parent when the console sits in its bundle, else any process
// named Tavoro. A tool that fails or is missing counts as "no".
bool isMacOSAppRunning();

// The app shell's launch: "--url <url>" only; the token and a set interface language go through the
// environment entries.
std::vector<std::string> appShellArgv(std::string_view binary, std::string_view url);
std::vector<std::string> appShellEnv(std::string_view token);

// The arguments of a Chromium-family application window.
std::vector<std::string> browserWindowArgv(std::string_view browser, std::string_view url, int width, int height,
                                           bool new_window);

}  // namespace tavoro::tray
