// Marking a Windows executable image as a console program, so an agent's hook call gets its
// standard streams.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::installer {

struct PatchedImage {
  std::string image;
  bool patched = false;
};

// An unsigned PE32/PE32+ image whose Subsystem is 2 (GUI) comes back with Subsystem 3 (console);
// anything else, signed images included, comes back unchanged. The checksum is not recomputed.
PatchedImage PatchWindowsPESubsystemToConsole(std::string_view image);

}  // namespace tavoro::installer
