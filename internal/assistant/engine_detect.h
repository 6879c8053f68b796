// Finding the engines on this machine: the executable search, the search path handed to engine
// processes and the detection report of the console.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/engines.h"
#include "internal/assistant/mcp.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "internal/installer/installer.h"

namespace tavoro::assistant {

struct EngineInfo {
  EngineID ID;
  std::string Name;
  std::string Command;
  std::string BinaryPath;
  bool Available = false;
  bool HookInstalled = false;
  std::string MCPMode;
  bool MCPConfigured = false;
  std::string InstallHint;
  std::string InstallCmd;
  std::string InstallURL;
  std::vector<std::string> InstallSteps;
  std::string LoginCmd;
  std::vector<std::string> LoginSteps;
  bool SupportsResume = false;
};
base::json::Value EngineInfoJSON(const EngineInfo& info);

// The absolute path of a catalogue engine's executable (the identifier is not normalised), or "".
std::string FindEngineBinary(std::string_view engine, std::string_view user_home);
// $PATH first (executable regular files), then dirs in order (existence and not-a-directory only).
std::string lookupExecutable(std::string_view name, const std::vector<std::string>& dirs);
bool isRegularFile(const std::string& path);
// Whether an executable named `agent` is Cursor's: by its path, else by a cached `--help` probe.
bool isCursorAgentBinary(const std::string& path);
std::vector<std::string> commonBinDirs(std::string_view user_home);
// The executable's folder, the common folders and $PATH, cleaned, without repeats, joined by ":".
std::string EnrichedPATH(std::string_view binary_path, std::string_view user_home);

// One entry per catalogue row, in catalogue order.
std::vector<EngineInfo> DetectEngines(std::string_view user_home, const std::vector<installer::DoctorItem>& items,
                                      const MCPConfig& mcp);

// Runs an engine's helper command (its --help, `mcp enable`) in a process group of its own with a
// time limit, the inherited environment plus TAVORO_INTERNAL=1 and the enriched PATH; stdout and
// stderr are gathered together into `output`.
base::Result<base::StreamingResult> RunEngineHelper(const base::Context& ctx, std::vector<std::string> argv,
                                                    std::string_view user_home, std::chrono::milliseconds limit,
                                                    std::string& output);

}  // namespace tavoro::assistant
