#include "internal/gui/hook_healing.h"

#include <array>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/installer/agent_paths.h"
#include "internal/installer/installer.h"
#include "internal/installer/policy_overrides.h"
#include "internal/installer/stable_binary.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

namespace {

bool namesHealableExecutable(const std::vector<std::string>& paths, const std::string& current) {
  if (paths.empty()) return true;
  for (const std::string& path : paths) {
    if (installer::equalFilePath(path, current) || isManagedStableBinaryPath(path) ||
        installer::IsUnstableBinaryPath(path) || installer::IsAppTranslocationOrBundlePath(path)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isManagedStableBinaryPath(std::string_view path) {
  static constexpr std::array<std::string_view, 6> kSuffixes = {"/.corvane/bin/tavoro.exe", "/.corvane/bin/tavoro",
                                                                "/.local/bin/tavoro",       "/.corvane/bin/mirevo.exe",
                                                                "/.corvane/bin/mirevo",     "/.local/bin/mirevo"};
  std::string normalized(base::TrimSpace(path));
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  normalized = base::ToLower(normalized);
  for (std::string_view suffix : kSuffixes) {
    if (normalized.ends_with(suffix)) return true;
  }
  return false;
}

bool runningTestBuild() {
  auto self = base::ExecutablePath();
  return self && installer::isTestBuild(*self);
}

bool fileExists(std::string_view path) {
  auto info = base::Stat(std::string(path));
  return info && !info->is_dir;
}

base::Result<std::string> resolveHookExecutable(std::string_view user_home, std::string_view data_home) {
  auto executable = installer::resolveCLIBinaryPath();
  if (!executable) return base::Fail(executable.error());
  if (runningTestBuild()) return *executable;
  auto stable = installer::EnsureStableBinary(user_home, data_home, *executable);
  if (stable && !stable->empty()) return *stable;
  return *executable;
}

void healAndSyncHooks(std::string_view user_home, std::string_view data_home) {
  auto source = installer::resolveCLIBinaryPath();
  if (!source || base::TrimSpace(*source).empty() || installer::isTestBuild(*source) || runningTestBuild()) return;
  healAndSyncHooksWithSource(user_home, data_home, *source);
}

void healAndSyncHooksWithSource(std::string_view user_home, std::string_view data_home, std::string_view source) {
  if (base::TrimSpace(user_home).empty() || base::TrimSpace(source).empty()) return;
  if (base::ToLower(source).ends_with(".exe")) (void)installer::EnsureStableGUIBinary(user_home, data_home, source);
  std::string hook_executable(source);
  if (auto stable = installer::EnsureStableBinary(user_home, data_home, source);
      stable && !base::TrimSpace(*stable).empty()) {
    hook_executable = *stable;
  }
  const std::string current = base::Clean(hook_executable);

  installer::InstallerOptions options = installer::installerOptions(user_home, data_home, installer::AllTargets());
  auto items = installer::Doctor(options);
  if (!items) return;
  std::vector<installer::Target> heal;
  for (const installer::DoctorItem& item : *items) {
    if (!item.Installed) continue;
    if (namesHealableExecutable(installer::ExtractBinaryPathsFromDetail(item.Detail), current)) {
      heal.push_back(item.Target);
    }
  }
  if (heal.empty()) return;
  options.Targets = std::move(heal);
  options.BinaryPath = hook_executable;
  (void)installer::Install(options);
}

}  // namespace tavoro::gui
