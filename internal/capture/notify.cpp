/*
 * Offers a held session to the console process recorded in gui.json and, when that fails, starts a
 * separate prompt process. The offer passes a row of local checks (file, URL, token, loopback
 * address, pid) before a single short POST, and a failure at any of them is simply false.
 * NotifyHookConsent turns that false into a call of the current launcher, which lives in one
 * static slot that SetPromptSessionLauncher can swap.
 */
#include "internal/capture/notify.h"

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/loopback_post.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/installer/agent_paths.h"
#include "internal/config/gui_config.h"

namespace tavoro::capture {

namespace {

PromptSessionLauncher& promptSessionLauncher() {
  static PromptSessionLauncher launcher = defaultSpawnPromptSession;
  return launcher;
}

// A console that ended without removing gui.json leaves its pid behind: asking the kernel is
// cheaper than a connection attempt and spares the hook the wait.
bool processAlive(int64_t pid) {
  // kill() gives 0 and negative pids a different meaning, process groups, and a value over
  // INT32_MAX would change in the cast to pid_t, so these count as dead.
  if (pid <= 0 || pid > INT32_MAX) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process exists but may
  // not be signalled by this user, which still counts as alive.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

PromptSessionLauncher SetPromptSessionLauncher(PromptSessionLauncher launcher) {
  return std::exchange(promptSessionLauncher(), std::move(launcher));
}

bool tryNotifyRunningGUI(std::string_view home, std::string_view session_key, std::string_view title,
                         std::string_view project_path) {
  auto console = config::LoadGUIConfig(home);
  if (!console) return false;
  // Blanks go before slashes, so " / " becomes "/" and then empty, and is refused below.
  std::string_view url = base::TrimSpace(console->URL);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  if (url.empty() || base::TrimSpace(console->Token).empty()) return false;
  // The token opens every local route of the console: it never leaves this machine.
  if (!base::IsLoopbackHTTPURL(url)) return false;
  if (!processAlive(console->PID)) return false;

  base::json::Object body;
  body.Set("project_path", std::string(project_path));
  body.Set("session_key", std::string(session_key));
  body.Set("title", std::string(title));

  const base::HeaderList headers = {{"Content-Type", "application/json"}, {"X-Local-Token", console->Token}};
  auto status = base::PostLoopback(std::string(url) + "/api/local/notify/consent", headers,
                                   base::json::Write(base::json::Value(std::move(body))), kConsentNoticeTimeout);
  return status && *status >= 200 && *status <= 299;
}

base::Status defaultSpawnPromptSession(const std::string& home, const std::string& session_key) {
  std::string program = "tavoro";
  if (auto resolved = installer::resolveCLIBinaryPath(); resolved && !base::TrimSpace(*resolved).empty()) {
    program = base::Clean(*resolved);
  }
  std::vector<std::string> env;
  if (!base::TrimSpace(home).empty()) env.push_back("CORVANE_HOME=" + home);
  // Inside the agent's turn: its start is not waited for.
  auto pid = base::LaunchDetached({program, "prompt-session", "--session-key", session_key}, env,
                                  /*new_session=*/false);
  if (!pid) return base::Fail(pid.error());
  return {};
}

base::Status NotifyHookConsent(const std::string& home, const std::string& session_key, const std::string& title,
                               const std::string& project_path) {
  // Both ways get the trimmed key, so the console and the launcher name the same session.
  const std::string key(base::TrimSpace(session_key));
  if (key.empty()) return {};
  if (tryNotifyRunningGUI(home, key, title, project_path)) return {};
  return promptSessionLauncher()(home, key);
}

}  // namespace tavoro::capture
