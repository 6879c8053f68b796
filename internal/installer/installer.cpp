#include "internal/installer/installer.h"

#include <algorithm>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/target_actions.h"

namespace tavoro::installer {

namespace {

bool listed(const std::vector<Target>& targets, std::string_view target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// Runs one agent after the other and stops at the first error.
template <class Action>
ActionResults forEachTarget(const InstallerOptions& options, Action action) {
  ActionResults outcome;
  auto base_options = resolveBaseOptions(options);
  if (!base_options) {
    outcome.status = base::Fail(base_options.error());
    return outcome;
  }
  for (const Target& target : base_options->targets) {
    TargetOutcome done = action(base_options->user_home, *findProfile(target));
    outcome.results.push_back(std::move(done.result));
    if (done.error) {
      outcome.status = base::Fail(*done.error);
      break;
    }
  }
  return outcome;
}

}  // namespace

const base::Error& ErrTargetNotDetected() {
  static const base::Error& kErr = *new base::Error(base::Error::Sentinel("target not detected"));
  return kErr;
}

base::Result<std::vector<Target>> ParseTargets(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty() || base::ToLower(trimmed) == "all") return AllTargets();
  std::vector<Target> targets;
  for (std::string_view piece : base::Split(trimmed, ",")) {
    const std::string name = base::ToLower(base::TrimSpace(piece));
    if (name.empty()) continue;
    if (name == "all") return AllTargets();
    if (findProfile(name) == nullptr) {
      return base::Fail(base::Error(
          i18n::Pickf("未知工具 {}（支持: claude-code, codex, antigravity, workbuddy, cursor, all）",
                      "unknown target {} (supported: claude-code, codex, antigravity, workbuddy, cursor, all)",
                      base::Quote(name))));
    }
    if (!listed(targets, name)) targets.push_back(name);
  }
  if (targets.empty()) return base::Fail(base::Error(i18n::Pick("未指定有效工具", "no valid targets specified")));
  return targets;
}

base::Result<BaseOptions> resolveBaseOptions(const InstallerOptions& options) {
  BaseOptions resolved;
  resolved.user_home = base::TrimSpace(options.UserHome);
  if (resolved.user_home.empty()) {
    auto home = base::UserHomeDir();
    if (!home) {
      return base::Fail(base::Error::WithCause(
          i18n::Pickf("获取用户主目录失败: {}", "resolve user home dir: {}", home.error().message()), home.error()));
    }
    resolved.user_home = *home;
  }
  if (options.Targets.empty()) {
    resolved.targets = AllTargets();
    return resolved;
  }
  for (const Target& raw : options.Targets) {
    const std::string name = base::ToLower(base::TrimSpace(raw));
    if (findProfile(name) == nullptr) {
      return base::Fail(base::Error(i18n::Pickf("未知工具 {}", "unknown target {}", base::Quote(raw))));
    }
    if (!listed(resolved.targets, name)) resolved.targets.push_back(name);
  }
  return resolved;
}

std::string resolveBinaryPath(std::string_view path) {
  if (std::string_view trimmed = base::TrimSpace(path); !trimmed.empty()) return std::string(trimmed);
  if (auto running = base::ExecutablePath(); running && !base::TrimSpace(*running).empty()) return *running;
  return "tavoro";
}

ActionResults Install(const InstallerOptions& options) {
  const std::string executable = resolveBinaryPath(options.BinaryPath);
  return forEachTarget(options, [&](const std::string& user_home, const targetProfile& profile) {
    return installTarget(user_home, executable, profile, options);
  });
}

ActionResults Uninstall(const InstallerOptions& options) {
  return forEachTarget(options, [&](const std::string& user_home, const targetProfile& profile) {
    return uninstallTarget(user_home, profile, options);
  });
}

base::Result<std::vector<DoctorItem>> Doctor(const InstallerOptions& options) {
  auto base_options = resolveBaseOptions(options);
  if (!base_options) return base::Fail(base_options.error());
  std::vector<DoctorItem> items;
  for (const Target& target : base_options->targets) {
    items.push_back(doctorTarget(base_options->user_home, *findProfile(target), options));
  }
  return items;
}

}  // namespace tavoro::installer
