// `tavoro prompt-session`: the consent dialog for a held session.
#include "cmd/tavoro/commands.h"
#include "internal/capture/prompt_session_dialog.h"

namespace tavoro::cli {

int runPromptSessionCommand(const CommandIO& io) {
  return capture::ExecutePromptSessionCommand(io.args, io.err, io.deps.homeDir);
}

}  // namespace tavoro::cli
