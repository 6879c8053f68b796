// Tavoro-headless: the app shell with its platform calls on stdout and its user on stdin, so process
// tests can drive it against a real console. The bundle it pretends to run in is set by
// TAVORO_HEADLESS_BUNDLE (its path), TAVORO_HEADLESS_BUNDLE_ID and TAVORO_HEADLESS_VERSION.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "appshell/headless_commands.h"
#include "appshell/headless_platform.h"
#include "appshell/tray_app.h"
#include "internal/base/process.h"

namespace {

using namespace tavoro;

// Reads stdin lines and posts each as a command; the end of input quits the shell.
void readCommands(appshell::HeadlessPlatform& platform, appshell::ShellEvents& events, const std::atomic<bool>& done) {
  std::string pending;
  char buf[4096];
  while (!done) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      platform.PostToMain([line, &platform, &events] { appshell::RunHeadlessCommand(line, platform, events); });
    }
  }
  if (!done) platform.PostToMain([&platform, &events] { appshell::RunHeadlessCommand("quit", platform, events); });
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSIGPIPE();
  std::string handed_token = appshell::TakeHandedToken();
  appshell::AppInfo info;
  info.bundle_path = base::Getenv("TAVORO_HEADLESS_BUNDLE");
  info.bundle_id = base::Getenv("TAVORO_HEADLESS_BUNDLE_ID");
  info.version = base::Getenv("TAVORO_HEADLESS_VERSION");
  info.executable_path = base::ExecutablePath().value_or("");
  info.arguments.assign(argv, argv + argc);

  appshell::HeadlessPlatform platform(info, std::cout);
  std::atomic<bool> done{false};
  {
    appshell::TrayAppDelegate delegate(platform, {.getenv = [](const char* name) { return base::Getenv(name); },
                                                  .preferred_languages = {},
                                                  .handed_token = std::move(handed_token)});
    std::thread reader([&] { readCommands(platform, delegate, done); });
    platform.Run(delegate);
    done = true;
    reader.join();
  }
  return 0;
}
