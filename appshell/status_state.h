// What the shell mirrors of the console in the menu bar, read from GET /api/local/status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/time.h"

namespace tavoro::appshell {

struct TrayStatusState {
  bool connected = false;     // the shell has a console
  bool serverOnline = false;  // the console reaches the remote server with working credentials
  int64_t pendingCount = 0;
  int64_t queueCount = 0;
  int64_t installedHooksCount = 0;
  std::string uploadMode = "ask";
  bool paused = false;
  bool autoStart = false;
  std::string resolvedLanguage{};  // replaced only by a non-empty value
};

// The members of one status reply; a member of the wrong type counts as missing.
struct StatusReply {
  bool connected = false;
  int64_t queue_count = 0;
  int64_t pending_count = 0;
  int64_t installed_hooks = 0;
  std::string upload_mode = "ask";
  bool paused = false;
  bool autostart = false;
  std::string resolved_language{};
};

// None when the body is not a JSON object. `now` decides whether paused_until lies ahead.
std::optional<StatusReply> ParseStatusReply(std::string_view body, base::Time now);

// Folds a reply into the record.
void ApplyStatusReply(TrayStatusState& state, const StatusReply& reply);

// " 3" next to the icon; "" with nothing pending.
std::string StatusTitle(const TrayStatusState& state);
// "Tavoro (Online) · Pending 2 · Queue 5" in the shell's language.
std::string StatusTooltip(const TrayStatusState& state, std::string_view language);

}  // namespace tavoro::appshell
