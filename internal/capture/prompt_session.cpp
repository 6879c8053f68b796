/*
 * Takes one held session from lookup through the dialog to its resolution. RunPromptSession reads
 * the pending session and the policy, passes both to the current dialog runner, maps the answer to
 * an allow flag and an optional project rule, and has the policy store apply them together with
 * the queue. Only when that enqueued events does it try an upload, whose result does not affect
 * the return value.
 */
#include "internal/capture/prompt_session.h"

#include <optional>
#include <utility>

#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/capture/consent_dialog.h"
#include "internal/i18n/i18n.h"
#include "internal/queue/queue.h"
#include "internal/uploader/uploader.h"

namespace tavoro::capture {

namespace {

ConsentDialogRunner& dialogRunner() {
  static ConsentDialogRunner runner = runNativeConsentDialog;
  return runner;
}

struct Resolution {
  bool allow = false;
  std::string_view project_decision;  // empty: no project rule
};

// Maps an answer to its effect: kAnswerAllowProject gives allow plus an allow rule,
// kAnswerSkipOnce a denial with no rule. Any other text gives nullopt, which the caller treats as
// "later".
std::optional<Resolution> resolutionFor(std::string_view answer) {
  if (answer == kAnswerAllowProject) return Resolution{true, policy::kDecisionAllow};
  if (answer == kAnswerAllowOnce) return Resolution{true, ""};
  if (answer == kAnswerDenyProject) return Resolution{false, policy::kDecisionDeny};
  if (answer == kAnswerSkipOnce) return Resolution{false, ""};
  return std::nullopt;
}

}  // namespace

ConsentDialogRunner SetConsentDialogRunner(ConsentDialogRunner runner) {
  return std::exchange(dialogRunner(), std::move(runner));
}

base::Status RunPromptSession(const base::Context& ctx, std::string_view home, std::string_view session_key) {
  const std::string key(base::TrimSpace(session_key));
  if (key.empty()) return base::Fail(base::Error("session_key is required"));
  auto held = policy::GetPendingSession(home, key);
  if (!held && base::Is(held.error(), base::ErrNotExist())) {
    // The store's path means nothing to the user; the key does.
    return base::Fail(base::Error::WithCause(i18n::Pickf("没有待确认的会话 {}", "no held session {}", key), held.error()));
  }
  if (!held) return base::Fail(held.error());
  const policy::Policy current_policy = policy::LoadFrom(home).policy;

  auto answer = dialogRunner()(ctx, held->Session, current_policy);
  if (!answer) return base::Fail(answer.error());
  const std::optional<Resolution> resolution = resolutionFor(*answer);
  if (!resolution) return {};

  // Opened only after a deciding answer: "later" has already returned with nothing changed.
  auto queue = queue::New(home);
  if (!queue) return base::Fail(queue.error());
  policy::ResolveResult resolved = policy::ResolvePendingSession(home, key, resolution->allow,
                                                                 resolution->project_decision, &*queue, base::Now());
  if (!resolved.status) return base::Fail(resolved.status.error());

  if (resolution->allow && resolved.Enqueued > 0) {
    const config::LoadResult settings = config::LoadFrom(home);
    if (settings.status && !base::TrimSpace(settings.config.ServerURL).empty()) {
      // The limit starts here, after the answer, so the user's thinking time does not use it up. A
      // failed flush is ignored, since the session is already resolved and the answer stands.
      const base::Context upload_ctx = base::Context::WithTimeout(ctx, kReleaseUploadTimeout);
      (void)uploader::FlushQueue(upload_ctx, *queue, uploader::NewClient(settings.config));
    }
  }
  return {};
}

}  // namespace tavoro::capture
