// The native consent dialog for one held session: what it shows, and running it through
// `osascript` on macOS or `zenity` on Linux with every text handed over as an argument, never as
// script text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"

namespace tavoro::capture {

// Answers of a consent dialog.
inline constexpr std::string_view kAnswerAllowProject = "allow_project";
inline constexpr std::string_view kAnswerAllowOnce = "allow_once";
inline constexpr std::string_view kAnswerDenyProject = "deny_project";
inline constexpr std::string_view kAnswerSkipOnce = "skip_once";
inline constexpr std::string_view kAnswerLater = "later";

// Whether the session belongs to a real project: a key that is not temporary and a path or a key.
bool isBoundDialogProject(const policy::PendingSession& session);
// The latest prompt, else the first prompt, else the title, cut to 180 code points.
std::string resolveDialogPrompt(const policy::PendingSession& session);
// "<name> (<workspace>)", the name alone without a workspace, or the unbound-folder text.
std::string formatDialogProject(const policy::PendingSession& session);

struct ConsentDialog {
  std::string Title;
  std::string Message;  // real line breaks
  // Left to right: the first is the cancel button (Escape), the last the default one (Return).
  std::vector<std::string> Buttons;
};

// The dialog in the current interface language.
ConsentDialog buildConsentDialog(const policy::PendingSession& session, const policy::Policy& policy);

// "osascript", "-e", the fixed script, then the title, the message and the button texts.
std::vector<std::string> consentDialogArgv(const ConsentDialog& dialog);

// The answer for the text of the pressed button; anything unknown is kAnswerLater.
std::string consentAnswerFor(std::string_view pressed);

// Shows the dialog and waits for the user. Failures of the dialog count as "later".
std::string runDarwinDialog(const policy::PendingSession& session, const policy::Policy& policy);

// The same dialog through `zenity --question` on a Linux desktop, each text one argument.
std::vector<std::string> zenityConsentArgv(const ConsentDialog& dialog);
// The entries that put zenity under a UTF-8 locale when ours is not one (or is not installed).
std::vector<std::string> zenityEnvironment();
// The cancel button or a closed window count as "later". An exit that is no button's (a zenity
// that cannot show the dialog) or a missing zenity asks nobody: a notification announces the held
// session instead, and it stays held ("later").
std::string runZenityDialog(const policy::PendingSession& session, const policy::Policy& policy);

// The default dialog runner for this system (osascript on macOS, zenity elsewhere); never returns
// an error.
base::Result<std::string> runNativeConsentDialog(const base::Context& ctx, const policy::PendingSession& session,
                                                 const policy::Policy& policy);

}  // namespace tavoro::capture
