// The console's assistant: its store, the shared engine runner, the report scheduler and the
// registry of running engine runs (chats, reports, relay analyses), which the abort route and the
// console's shutdown cancel.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/engine_detect.h"
#include "internal/assistant/login_terminal.h"
#include "internal/assistant/prompts.h"
#include "internal/assistant/runner.h"
#include "internal/assistant/scheduler.h"
#include "internal/assistant/store.h"
#include "internal/base/context.h"
#include "internal/base/http_server.h"
#include "internal/config/config.h"

namespace tavoro::gui {

// The error of a report whose run the console's end cut off.
std::string reportInterruptedMessage();

// What every assistant route and run gathers first.
struct assistantBundle {
  config::Config Settings;
  assistant::MCPConfig MCP;
  assistant::RoleContext Role;
  std::vector<assistant::EngineInfo> Engines;
};

// The detail of the engine-not-installed error (found with base::As).
struct engineNotInstalled {
  std::string EngineID;
  std::optional<assistant::EngineInfo> Engine;  // when the engine is among the detected ones
};
base::Error newEngineNotInstalledError(const std::string& engine_id, const std::optional<assistant::EngineInfo>& info);
// 400 {error, code "engine_not_installed", engine (when known)}.
void writeEngineNotInstalledError(base::ResponseWriter& w, const base::Error& err);

// The preferred engine when available, else the first available with hooks installed, else the
// first available; "" when none is.
std::string PickDefaultEngine(const std::vector<assistant::EngineInfo>& engines, std::string_view preferred);
std::optional<assistant::EngineInfo> findEngineInfo(const std::vector<assistant::EngineInfo>& engines,
                                                    std::string_view id);

class assistantManager {
 public:
  explicit assistantManager(std::string data_home);
  ~assistantManager();

  // Null when the store could not be made ("assistant store unavailable").
  assistant::Store* store() { return store_.get(); }
  assistant::Runner& runner() { return runner_; }
  const std::string& dataHome() const { return data_home_; }

  std::function<std::vector<assistant::EngineInfo>(std::string_view, const std::vector<installer::DoctorItem>&,
                                                   const assistant::MCPConfig&)>
      detectEngines = assistant::DetectEngines;
  std::function<base::Result<assistant::TerminalLoginResult>(const base::Context&, const assistant::TerminalLoginRequest&)>
      launchTerminalLogin = assistant::LaunchEngineLoginTerminal;

  // Background runs derive from ctx from now on; the scheduler starts with it.
  void startScheduler(const base::Context& ctx, assistant::ExecuteReportFunc execute, std::function<base::Time()> now);
  // Cancels every registered run and the scheduler; the registry stays usable.
  void shutdown();
  // Whether the console's shutdown (or the end of its lifetime) has cancelled the runs.
  bool stopping();
  // Waits for the scheduler's task and jobs, which hold the console while they run.
  bool waitScheduler(std::chrono::steady_clock::time_point deadline);

  // A context for one background run (chats and reports 300 s, relay analyses 180 s), from the
  // scheduler's context (background before).
  base::Context newRunContext(std::chrono::seconds deadline = std::chrono::seconds(300));
  void registerRun(const std::string& id, base::Context run);
  void unregisterRun(const std::string& id);
  bool abortRun(const std::string& id);
  int activeRunCount();
  // Until the run is no longer registered or ctx ends.
  void waitRunEnded(const std::string& id, const base::Context& ctx);

 private:
  std::string data_home_;
  std::unique_ptr<assistant::Store> store_;
  assistant::Runner runner_;
  std::unique_ptr<assistant::Scheduler> scheduler_;

  std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, base::Context> active_runs_;
  base::Context base_ctx_ = base::Context::WithCancel(base::Context::Background());
};

}  // namespace tavoro::gui
