// Runs one request against one engine: its command line, environment and working folder, the child
// in its own process group, each output line through the stream parser, and the outcome classified
// (success, abort, time-out, failure). One Runner serves every run of the console at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/engines.h"
#include "internal/assistant/mcp.h"
#include "internal/assistant/stream_parser.h"
#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::assistant {

inline constexpr std::string_view kPermissionReadOnly = "read-only";
inline constexpr std::string_view kPermissionFull = "full";

struct RunRequest {
  EngineID Engine;
  std::string BinaryPath;         // empty: searched for
  std::string Prompt;
  std::string ExternalSessionID;  // the engine session to continue
  std::string Permission;         // "read-only" or "full"; empty: read-only
  bool IsScheduled = false;       // a report run: always read-only
  std::string WorkspaceDir;       // empty: the assistant workspace
  std::string UserHome;
  std::string HomeDir;            // the data home
  MCPConfig MCP;
  bool AutoSyncMCP = false;       // write the endpoint into managed engines first
  std::function<void(const StreamEvent&)> OnEvent;
};

struct RunResult {
  std::string FinalText;
  std::string SessionID;
  std::vector<ToolEvent> ToolEvents;
  int64_t DurationMs = 0;
  std::string Stderr;
};

struct RunOutcome {
  RunResult Result;
  std::optional<base::Error> Err;  // base::ErrCanceled() itself for an abort
};

struct PreparedCommand {
  std::string Binary;
  std::vector<std::string> Args;
  std::vector<std::string> Env;  // the whole environment, KEY=VALUE
  std::string WorkDir;
  std::string Stdin;
  std::function<void()> Cleanup;  // runs the preparation's clean-up steps, newest first
};

class Runner {
 public:
  base::Result<PreparedCommand> PrepareCommand(const base::Context& ctx, const RunRequest& request);
  RunOutcome Run(const base::Context& ctx, const RunRequest& request);

 private:
  void ensureManagedMCPSynced(const base::Context& ctx, const EngineID& engine, const std::string& binary,
                              const std::string& user_home, const MCPConfig& mcp);

  std::mutex mcpMu_;
  std::map<EngineID, std::string> syncedEngine_;  // endpoint "|" key last written by this runner
};

// Folds one tool event into a run's list.
void mergeToolEvent(std::vector<ToolEvent>& tools, const ToolEvent& event);
// KEY=VALUE entries into a map: entries without "=" or with an empty key skipped, the last one wins.
std::map<std::string, std::string> environMap(const std::vector<std::string>& entries);
// A session id from engine output is passed to --resume only in this form.
bool IsSafeSessionID(std::string_view id);

}  // namespace tavoro::assistant
