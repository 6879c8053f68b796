// Platform keys and default package names of the release manifest.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::updater {

// The system and processor this program was built for ("linux", "amd64").
std::string_view BuildOS();
std::string_view BuildArch();

struct PlatformPackage {
  std::string key;       // "linux-amd64"
  std::string filename;  // "tavoro-linux-amd64"
};

// The desktop update's table. A blank system or processor means the build's own.
base::Result<PlatformPackage> DesktopPlatformFor(std::string_view os, std::string_view arch);
// The command line's table: single program files only; macOS is refused with a pointer to the disk image.
base::Result<PlatformPackage> BinaryNameFor(std::string_view os, std::string_view arch);

// The system name a blank value stands for, trimmed and lower-cased.
std::string EffectiveOS(std::string_view os);

}  // namespace tavoro::updater
