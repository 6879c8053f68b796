#include "internal/updater/platform.h"

#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::updater {
namespace {

std::string normalized(std::string_view value, std::string_view blank) {
  std::string v = base::ToLowerASCII(base::TrimSpace(value));
  return v.empty() ? std::string(blank) : v;
}

}  // namespace

std::string_view BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string_view BuildArch() {
#if defined(__aarch64__)
  return "arm64";
#else
  return "amd64";
#endif
}

std::string EffectiveOS(std::string_view os) { return normalized(os, BuildOS()); }

base::Result<PlatformPackage> DesktopPlatformFor(std::string_view os_in, std::string_view arch_in) {
  const std::string os = EffectiveOS(os_in), arch = normalized(arch_in, BuildArch());
  if (os == "darwin") return PlatformPackage{"macos-dmg", "Tavoro-macos.dmg"};
  if (os == "windows") {
    if (arch == "amd64") return PlatformPackage{"windows-amd64", "Tavoro-windows-amd64.exe"};
    return base::Fail(base::Errorf("unsupported windows arch {}", arch));
  }
  if (os == "linux") {
    if (arch == "amd64") return PlatformPackage{"linux-amd64", "tavoro-linux-amd64"};
    return base::Fail(base::Errorf("unsupported linux arch {}", arch));
  }
  return base::Fail(base::Errorf("unsupported platform {}/{}", os, arch));
}

base::Result<PlatformPackage> BinaryNameFor(std::string_view os_in, std::string_view arch_in) {
  const std::string os = EffectiveOS(os_in), arch = normalized(arch_in, BuildArch());
  if (os == "darwin" && (arch == "amd64" || arch == "arm64")) {
    return base::Fail(base::Error(i18n::Pick("macOS 请直接下载安装 Tavoro-macos.dmg 桌面客户端",
                                             "On macOS, please download and install the Tavoro-macos.dmg desktop client")));
  }
  if (os == "windows" && arch == "amd64") return PlatformPackage{"windows-amd64", "Tavoro-windows-amd64.exe"};
  if (os == "linux" && arch == "amd64") return PlatformPackage{"linux-amd64", "tavoro-linux-amd64"};
  return base::Fail(base::Errorf("unsupported platform {}/{} (supported: linux/amd64, windows/amd64)", os, arch));
}

}  // namespace tavoro::updater
