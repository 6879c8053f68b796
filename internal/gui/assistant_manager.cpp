/*
 * Keeps the store, the scheduler and a registry of running engine runs, and carries the shared
 * engine-not-installed error and engine choice. A run takes its context from newRunContext, is
 * entered with registerRun and leaves with unregisterRun, which wakes waitRunEnded. The mutex mu_
 * guards the registry and base_ctx_, the parent of the run contexts, so cancelling that parent
 * reaches the runs made from it. Construction first closes what an earlier process left open.
 * Destruction cancels the runs before it waits for the scheduler.
 */
#include "internal/gui/assistant_manager.h"

#include "internal/assistant/engine_groups.h"
#include "internal/base/text.h"
#include "internal/gui/reply.h"
#include "internal/i18n/i18n.h"

namespace tavoro::gui {

using namespace std::chrono_literals;

std::string reportInterruptedMessage() {
  return i18n::Pick("Tavoro 已退出，报告生成被中断", "Report generation was interrupted because Tavoro quit.");
}

base::Error newEngineNotInstalledError(const std::string& engine_id, const std::optional<assistant::EngineInfo>& info) {
  std::string message;
  // An empty id means that no engine was asked for and none could be picked, so the text lists the
  // tools instead of naming one.
  if (engine_id.empty()) {
    message = i18n::Pick("未检测到可用的本地 AI CLI 工具（claude / codex / agy / cursor-agent / codebuddy）",
                         "No local AI CLI tool found (claude / codex / agy / cursor-agent / codebuddy).");
  } else {
    std::string hint;
    if (info && !info->InstallHint.empty()) {
      hint = i18n::Pickf("（安装参考：{}）", " (Install hint: {})", info->InstallHint);
    }
    message = i18n::Pickf("本地未检测到可用的 {} CLI 工具{}", "Local {} CLI tool is not installed or unavailable{}.",
                          assistant::EngineDisplayName(engine_id), hint);
  }
  // The detail travels inside the error, so a route can recognise this case with base::As and
  // needn't compare message texts.
  return base::Error::WithDetail(std::move(message), engineNotInstalled{engine_id, info});
}

void writeEngineNotInstalledError(base::ResponseWriter& w, const base::Error& err) {
  base::json::Object reply;
  reply.Set("error", err.message());
  reply.Set("code", "engine_not_installed");
  // The engine member is left out when the id matched none of the detected engines, for instance
  // when the id was empty.
  if (const engineNotInstalled* detail = base::As<engineNotInstalled>(err); detail && detail->Engine) {
    reply.Set("engine", assistant::EngineInfoJSON(*detail->Engine));
  }
  writeJSON(w, 400, base::json::Value(std::move(reply)));
}

// With a preferred engine that is unavailable, A available without hooks and B available with
// hooks, the second pass returns B although A comes first. Within a pass, list order decides.
std::string PickDefaultEngine(const std::vector<assistant::EngineInfo>& engines, std::string_view preferred) {
  for (const auto& e : engines) {
    if (!preferred.empty() && e.ID == preferred && e.Available) return e.ID;
  }
  for (const auto& e : engines) {
    if (e.Available && e.HookInstalled) return e.ID;
  }
  for (const auto& e : engines) {
    if (e.Available) return e.ID;
  }
  return "";
}

std::optional<assistant::EngineInfo> findEngineInfo(const std::vector<assistant::EngineInfo>& engines,
                                                    std::string_view id) {
  for (const auto& e : engines) {
    if (e.ID == id) return e;
  }
  return std::nullopt;
}

assistantManager::assistantManager(std::string data_home) : data_home_(std::move(data_home)) {
  // A failed store leaves store_ null and data_home_ as passed in. On success data_home_ becomes
  // the directory the store reports, and the clean-up further down uses that one.
  if (auto made = assistant::Store::New(data_home_)) {
    store_ = std::move(*made);
    data_home_ = store_->HomeDir();
    // No run of this console exists yet: a message still "streaming" or a report still "running"
    // was cut by a console that died.
    (void)store_->AbortStreamingMessages();
    (void)store_->EndRunningReports(reportInterruptedMessage());
    store_->SweepStaleTemps();
  }
  if (!data_home_.empty()) {
    assistant::EndLeftoverEngineGroups(data_home_);
    assistant::SweepTempMCPFiles(data_home_);
  }
}

assistantManager::~assistantManager() {
  shutdown();
  // The reset must come after shutdown(): the scheduler's jobs wait for their runs, and would go
  // on waiting if those had not been cancelled.
  scheduler_.reset();  // waits for its task and jobs, which see the cancelled context
}

void assistantManager::startScheduler(const base::Context& ctx, assistant::ExecuteReportFunc execute,
                                      std::function<base::Time()> now) {
  base::Context base;
  {
    std::lock_guard lock(mu_);
    // Replaces the background context made at construction. Contexts handed out earlier stay
    // children of the old one, which is one reason shutdown() also cancels each registered run
    // itself.
    base_ctx_ = base::Context::WithCancel(ctx);
    base = base_ctx_;
  }
  if (!store_) return;
  scheduler_ = std::make_unique<assistant::Scheduler>(store_.get(), std::move(execute), std::move(now));
  scheduler_->Start(base);
}

void assistantManager::shutdown() {
  std::map<std::string, base::Context> runs;
  base::Context base;
  {
    std::lock_guard lock(mu_);
    // Emptying the registry under the lock lets waitRunEnded return, while the cancelling happens
    // on local copies without holding mu_.
    runs.swap(active_runs_);
    base = base_ctx_;
  }
  // The base goes first so that stopping() is already true when a run notices its cancellation; a
  // report uses that to tell a shutdown from a user's abort.
  base.Cancel();
  for (auto& [id, run] : runs) run.Cancel();
  ended_.notify_all();
}

bool assistantManager::stopping() {
  std::lock_guard lock(mu_);
  return base_ctx_.Done();
}

bool assistantManager::waitScheduler(std::chrono::steady_clock::time_point deadline) {
  return scheduler_ ? scheduler_->WaitUntil(deadline) : true;
}

base::Context assistantManager::newRunContext(std::chrono::seconds deadline) {
  std::lock_guard lock(mu_);
  // After shutdown the parent is already cancelled, so a run started late gets a context that is
  // cancelled from the beginning.
  return base::Context::WithTimeout(base_ctx_, deadline);
}

void assistantManager::registerRun(const std::string& id, base::Context run) {
  std::lock_guard lock(mu_);
  active_runs_[id] = std::move(run);
}

void assistantManager::unregisterRun(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    active_runs_.erase(id);
  }
  ended_.notify_all();
}

bool assistantManager::abortRun(const std::string& id) {
  std::optional<base::Context> run;
  {
    std::lock_guard lock(mu_);
    // The entry stays registered after an abort; the run's own task removes it once its result is
    // stored. False means the id is unknown or already ended.
    if (auto it = active_runs_.find(id); it != active_runs_.end()) run = it->second;
  }
  if (run) run->Cancel();
  return run.has_value();
}

int assistantManager::activeRunCount() {
  std::lock_guard lock(mu_);
  return static_cast<int>(active_runs_.size());
}

void assistantManager::waitRunEnded(const std::string& id, const base::Context& ctx) {
  std::unique_lock lock(mu_);
  while (active_runs_.contains(id) && !ctx.Done()) ended_.wait_for(lock, 100ms);
}

}  // namespace tavoro::gui
