// Asking the user about a held session: first through the running console's consent panel, and
// when no console takes the notice in time, through a detached `prompt-session` and its dialog.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::capture {

// The hook runs inside the agent's turn: a console that is slower than this counts as absent.
inline constexpr std::chrono::milliseconds kConsentNoticeTimeout{80};

// Tells the running console, else starts the prompt-session launcher. A blank key does nothing.
base::Status NotifyHookConsent(const std::string& home, const std::string& session_key, const std::string& title,
                               const std::string& project_path);

// Whether the console named in gui.json answered the notice with a 2xx status within
// kConsentNoticeTimeout. Nothing is sent when the file's pid is not a running process. Its token is
// sent only to an http:// loopback address, over a plain socket, and a redirect is not followed.
bool tryNotifyRunningGUI(std::string_view home, std::string_view session_key, std::string_view title,
                         std::string_view project_path);

// Starts "tavoro prompt-session --session-key <key>" with null standard streams in the caller's
// session, not waited for (nor its start: a failed exec is not reported); CORVANE_HOME is set for it
// when the data home was given.
base::Status defaultSpawnPromptSession(const std::string& home, const std::string& session_key);

using PromptSessionLauncher = std::function<base::Status(const std::string& home, const std::string& session_key)>;
// Replaces the launcher NotifyHookConsent falls back to (for tests); returns the previous one.
PromptSessionLauncher SetPromptSessionLauncher(PromptSessionLauncher launcher);

}  // namespace tavoro::capture
