// The Windows hand-off: a patcher program (published as a helper in the manifest, or lying beside the
// program) replaces the running program after it exits. It is started only when its digest matches.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tavoro::updater {

struct DesktopCheckResult;
struct DesktopApplyOptions;

struct windowsPatcherArgs {
  int pid = 0;
  std::string wait_timeout;
  std::string target;
  std::string staged;
  std::string expected_sha256;
  std::string sync_gui;
  std::string sync_cli;
  std::string relaunch;
  bool no_relaunch = false;
  std::string log;
};

std::vector<std::string> buildWindowsPatcherArgs(const windowsPatcherArgs& args);
bool samePathForOS(std::string_view a, std::string_view b, std::string_view os);
// Deletes "tavoro-patch.*.exe" files of the folder older than an hour.
void cleanupStalePatchers(const std::string& folder, base::Time now);
base::Status copyExecutableFile(const std::string& from, const std::string& to);
base::Result<std::string> obtainWindowsPatcher(const base::Context& ctx, std::chrono::milliseconds timeout,
                                               const std::string& target, const std::string& folder,
                                               const DesktopCheckResult& check);
// Success: the patcher was started and will finish the replacement.
base::Status tryWindowsPatcherHandoff(const base::Context& ctx, std::chrono::milliseconds timeout,
                                      const std::string& target, const std::string& staged,
                                      const std::string& expected_sha256, const DesktopCheckResult& check,
                                      const std::string& folder, const DesktopApplyOptions& options);

}  // namespace tavoro::updater
