// The native path picker behind the agents' "choose location" buttons: Finder's file or folder
// chooser through `osascript` on macOS, zenity's on Linux, with the prompt handed over as an
// argument, never as script text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::gui {

struct PickedPath {
  std::string path;  // cleaned; "" when cancelled
  bool cancelled = false;
};

// kind: "app", "file" or "dir" in any case and with surrounding blanks; a blank title is the kind's
// default prompt in the interface language. The picker runs until the user answers or ctx ends.
base::Result<PickedPath> pickLocalPath(const base::Context& ctx, std::string_view kind, std::string_view title);

// "osascript", "-e", the fixed script, the normalised kind, the prompt.
std::vector<std::string> pathPickerArgv(std::string_view kind, std::string_view prompt);

base::Result<PickedPath> runDarwinPathPicker(const base::Context& ctx, std::string_view kind, std::string_view prompt);

// "zenity", "--file-selection", "--title=<prompt>" and "--directory" for "dir".
std::vector<std::string> zenityPickerArgv(std::string_view kind, std::string_view prompt);
base::Result<PickedPath> runZenityPathPicker(const base::Context& ctx, std::string_view kind, std::string_view prompt);

}  // namespace tavoro::gui
