// Tavoro on the Linux desktop: the app shell with its platform on GTK. One instance runs per user
// session; starting it again re-opens the console window, and a tavoro: link given to it (as the
// desktop entry's handler of the scheme) reaches the running one.
#include <glib-unix.h>
#include <signal.h>

#include <memory>
#include <string>

#include "appshell/gtk/gtk_platform.h"
#include "appshell/gtk/test_channel.h"
#include "appshell/tray_app.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace {

using namespace tavoro;

constexpr const char* kApplicationId = "com.tavoro.desktop";

gboolean quitOnSignal(gpointer data) {
  static_cast<appshell::TrayAppDelegate*>(data)->quitApp();
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  base::IgnoreSIGPIPE();
  std::string handed_token = appshell::TakeHandedToken();
  appshell::AppInfo info;
  info.bundle_id = kApplicationId;
  info.counts_as_bundle = true;
  info.version = TAVORO_VERSION;
  info.executable_path = base::ExecutablePath().value_or("");
  info.arguments.assign(argv, argv + argc);
  // The links go to the application (and so to the running instance); the options stay the shell's.
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    if (base::ToLowerASCII(std::string_view(argv[i]).substr(0, 7)) == "tavoro:") links.emplace_back(argv[i]);
  }

  appshell::GtkPlatform platform(kApplicationId, info);
  int status = 0;
  {
    appshell::TrayAppDelegate delegate(platform, {.getenv = [](const char* name) { return base::Getenv(name); },
                                                  .preferred_languages = {},
                                                  .handed_token = std::move(handed_token)});
    std::unique_ptr<appshell::TestChannel> channel;
    if (base::Getenv("TAVORO_SHELL_TEST_CHANNEL") == "1") {
      channel = std::make_unique<appshell::TestChannel>(platform, [&delegate] { delegate.quitApp(); });
    }
    // An interrupt or termination is a Quit: the console this shell started goes with it.
    const guint on_int = g_unix_signal_add(SIGINT, quitOnSignal, &delegate);
    const guint on_term = g_unix_signal_add(SIGTERM, quitOnSignal, &delegate);
    status = platform.Run(delegate, links);
    g_source_remove(on_int);
    g_source_remove(on_term);
    channel.reset();
  }
  return status;
}
