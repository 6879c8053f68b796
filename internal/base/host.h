// The operating system and processor this program was built for. Desktop steps (opening an
// address, dialogs, notifications, start at login) pick their tools by it at build time.
#pragma once

#include <string_view>

namespace tavoro::base {

enum class HostSystem { kDarwin, kLinux, kWindows, kOther };

#if defined(__APPLE__)
inline constexpr HostSystem kHostSystem = HostSystem::kDarwin;
#elif defined(__linux__)
inline constexpr HostSystem kHostSystem = HostSystem::kLinux;
#elif defined(_WIN32)
inline constexpr HostSystem kHostSystem = HostSystem::kWindows;
#else
inline constexpr HostSystem kHostSystem = HostSystem::kOther;
#endif

// "darwin", "linux", "windows" or "unknown".
constexpr std::string_view HostSystemName() {
  switch (kHostSystem) {
    case HostSystem::kDarwin: return "darwin";
    case HostSystem::kLinux: return "linux";
    case HostSystem::kWindows: return "windows";
    case HostSystem::kOther: break;
  }
  return "unknown";
}

// "amd64", "arm64" or "unknown".
constexpr std::string_view HostArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace tavoro::base
