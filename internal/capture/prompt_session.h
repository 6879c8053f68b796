// Resolving one held session by the user's answer in the consent dialog, and uploading what the
// answer released.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"

namespace tavoro::capture {

// How long the upload after an allowing answer may take.
inline constexpr std::chrono::seconds kReleaseUploadTimeout{20};

// Shows the dialog and returns the answer (one of the kAnswer texts, or anything else for "later").
using ConsentDialogRunner = std::function<base::Result<std::string>(
    const base::Context& ctx, const policy::PendingSession& session, const policy::Policy& policy)>;
// Replaces the runner RunPromptSession uses (default runNativeConsentDialog); returns the previous one.
ConsentDialogRunner SetConsentDialogRunner(ConsentDialogRunner runner);

// Asks about the held session and acts on the answer: allowing moves its events into the queue and
// starts an upload, denying drops them, "later" leaves it held.
base::Status RunPromptSession(const base::Context& ctx, std::string_view home, std::string_view session_key);

}  // namespace tavoro::capture
