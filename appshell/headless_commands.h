// The headless shell's stdin commands, one per line, each standing in for the user or the system:
//   script-message JSON            the console page in the main window posts to "tavoro"
//   script-message-from URL JSON   the same from the main frame of another page
//   script-message-subframe JSON   the same from a sub-frame of the console page
//   consent-message JSON           the consent panel's page posts to "tavoro"
//   open-url URL...                the system opens these addresses with the shell
//   link-click URL / navigate URL  a clicked link / another navigation in the main window
//   new-window URL                 the page asks for a new window
//   close-window main|consent      the window's close button
//   page-close main|consent        the page calls window.close()
//   file-chooser main|consent [multiple], choose-files [PATH...], cancel-files
//   notification-click JSON        the user clicks a notification with that user information
//   reopen, menu ID, quit          the application re-opened, a menu item, the Quit item
#pragma once

#include <string_view>

#include "appshell/headless_platform.h"

namespace tavoro::appshell {

// Runs one command line on the main thread; an unknown or malformed one gets an {"event":"error"} line.
void RunHeadlessCommand(std::string_view line, HeadlessPlatform& platform, ShellEvents& events);

}  // namespace tavoro::appshell
