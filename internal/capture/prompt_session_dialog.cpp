/*
 * Turns the command line into one RunPromptSession call and its outcome into an exit code: 1 for
 * bad flags, a blank key or a failed run, otherwise 0.
 */
#include "internal/capture/prompt_session_dialog.h"

#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/text.h"
#include "internal/capture/prompt_session.h"
#include "internal/i18n/i18n.h"

namespace tavoro::capture {

int ExecutePromptSessionCommand(const std::vector<std::string>& args, base::Output& err, const std::string& home) {
  std::string session_key;
  base::FlagSet flags("prompt-session");
  flags.String("session-key", &session_key, "", "pending session key (<agent>:<session_id>)");
  if (!flags.Parse(args, err)) return 1;
  // A missing flag leaves the default empty string, so this catches both an absent and a blank
  // key.
  if (base::TrimSpace(session_key).empty()) {
    err << i18n::Pick("错误: 必须提供 --session-key", "error: --session-key is required") << '\n';
    return 1;
  }
  // The dialog waits for the user as long as they take.
  if (auto shown = RunPromptSession(base::Context::Background(), home, session_key); !shown) {
    err << i18n::Pickf("会话确认弹窗失败: {}\n", "prompt-session failed: {}\n", shown.error().message());
    return 1;
  }
  return 0;
}

}  // namespace tavoro::capture
