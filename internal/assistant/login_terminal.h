// Engine sign-in: a small bash script that runs the engine's own sign-in, opened in a terminal (macOS
// Terminal, or the Linux desktop's) so the user completes it there and then retries in the console.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::assistant {

struct TerminalLoginRequest {
  std::string Engine;      // identifier or alias
  std::string BinaryPath;  // may be empty
  std::string UserHome;
  std::string HomeDir;     // the data home
};

struct TerminalLoginResult {
  std::string Engine;
  std::string EngineName;
  std::string LoginCmd;
  std::string Terminal;
  std::string ScriptPath;
};
base::json::Value TerminalLoginResultJSON(const TerminalLoginResult& result);

base::Result<TerminalLoginResult> LaunchEngineLoginTerminal(const base::Context& ctx,
                                                            const TerminalLoginRequest& request);
std::string BuildPOSIXLoginScript(std::string_view engine, std::string_view binary, std::string_view search_path);
// "<data home>/tmp"; the settings' data home for a blank one; an error when neither is known.
base::Result<std::string> resolveLoginTmpDir(std::string_view data_home);
// Removes "login-*" files older than an hour in dir.
void cleanupStaleLoginScripts(const std::string& dir);
// Opens the script in the terminal of the system this was built for; the terminal's name.
base::Result<std::string> openTerminalWithScript(const std::string& script_path, std::string_view login_cmd);
// macOS: Terminal through `open`.
base::Result<std::string> openMacTerminal(const std::string& script_path, std::string_view login_cmd);
// Linux: x-terminal-emulator, else $TERMINAL, else the first of gnome-terminal, konsole,
// xfce4-terminal and xterm on PATH; a terminal that fails at once is an error that says what to run.
base::Result<std::string> openLinuxTerminal(const std::string& script_path, std::string_view login_cmd);

}  // namespace tavoro::assistant
