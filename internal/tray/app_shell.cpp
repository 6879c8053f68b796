/*
 * Finds the app shell's executable, tells whether a shell is already running, and builds the
 * arguments and environment to start one with. findMacOSAppBinary feeds this process's own path
 * and home to appShellCandidates and keeps the first entry that is a file. The console's address
 * travels as an argument but its token only in the environment, since other users can read
 * arguments in a process list.
 */
#include <unistd.h>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/i18n/i18n.h"
#include "internal/tray/tray.h"

namespace tavoro::tray {

namespace {

// Process lists answer at once; a hung tool must not hold up a window or the console's start.
constexpr std::chrono::seconds kProcessListTimeout{3};

bool isFile(const std::string& path) {
  auto info = base::Stat(path);
  return info && !info->is_dir;
}

}  // namespace

// The order is the preference: beside our executable, then the home folder, then the system's
// Applications. An empty exe_path or home drops its entries instead of yielding relative paths.
std::vector<std::string> appShellCandidates(std::string_view exe_path, std::string_view home) {
  std::vector<std::string> candidates;
  if (!exe_path.empty()) {
    const std::string dir = base::Dir(exe_path);
    candidates.push_back(base::Join({dir, "Tavoro"}));
    candidates.push_back(base::Join({dir, "Tavoro.app", "Contents", "MacOS", "Tavoro"}));
    // For an executable in /src/bin this means the bundle under /src/macos.
    candidates.push_back(base::Join({dir, "..", "macos", "Tavoro.app", "Contents", "MacOS", "Tavoro"}));
  }
  if (!home.empty()) candidates.push_back(base::Join({home, "Applications", "Tavoro.app", "Contents", "MacOS", "Tavoro"}));
  candidates.push_back("/Applications/Tavoro.app/Contents/MacOS/Tavoro");
  return candidates;
}

std::string findMacOSAppBinary() {
  auto exe = base::ExecutablePath();
  auto home = base::UserHomeDir();
  for (const std::string& candidate : appShellCandidates(exe ? *exe : "", home ? *home : "")) {
    if (isFile(candidate)) return candidate;
  }
  return "";
}

bool isMacOSAppRunning() {
  // With a Tavoro file beside us the shell may be our parent, so the parent's command is looked at
  // first. A substring is enough, because ps may print a full path.
  if (auto exe = base::ExecutablePath(); exe && isFile(base::Join({base::Dir(*exe), "Tavoro"}))) {
    base::ProcessOptions ps;
    ps.argv = {"ps", "-p", std::to_string(getppid()), "-o", "comm="};
    ps.timeout = kProcessListTimeout;
    auto result = base::RunProcess(ps);
    if (result && result->exit_code == 0 && result->out.find("Tavoro") != std::string::npos) return true;
  }
  base::ProcessOptions pgrep;
  pgrep.argv = {"pgrep", "-x", "Tavoro"};
  pgrep.timeout = kProcessListTimeout;
  auto result = base::RunProcess(pgrep);
  // pgrep exits with 0 only when a process matched; no result counts as not running.
  return result && result->exit_code == 0;
}

std::vector<std::string> appShellArgv(std::string_view binary, std::string_view url) {
  std::vector<std::string> argv = {std::string(binary)};
  if (!url.empty()) {
    argv.emplace_back("--url");
    argv.emplace_back(url);
  }
  return argv;
}

std::vector<std::string> appShellEnv(std::string_view token) {
  std::vector<std::string> env;
  if (!token.empty()) env.push_back(fmt::format("{}={}", kAppShellTokenEnv, token));
  if (std::string language = i18n::ConfiguredLanguage(); !language.empty()) env.push_back("CORVANE_LANG=" + language);
  return env;
}

}  // namespace tavoro::tray
