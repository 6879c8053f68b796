// The event stream /api/local/events, broadcasting, and the tray status push.
#include <algorithm>
#include <chrono>

#include "internal/autostart/autostart.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/policy/pending.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"

namespace tavoro::gui {

namespace {

constexpr std::chrono::seconds kPingInterval{25};
// How soon a stream notices that its client went away while no event comes.
constexpr std::chrono::milliseconds kGoneCheck{1000};

}  // namespace

void Server::handleSSE(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/event-stream");
  w.SetHeader("Cache-Control", "no-cache");
  w.SetHeader("Connection", "keep-alive");
  const bool native_notify = request.Query("native_notify") == "1";
  const std::shared_ptr<sseClient> client = events_.Subscribe(native_notify);

  using Clock = std::chrono::steady_clock;
  auto next_ping = Clock::now() + kPingInterval;
  bool open = w.StreamWrite(": connected\n\n");
  while (open) {
    const auto until_ping = std::chrono::duration_cast<std::chrono::milliseconds>(next_ping - Clock::now());
    std::shared_ptr<const sseMessage> message;
    switch (client->Pop(std::clamp(until_ping, std::chrono::milliseconds(0), kGoneCheck), message)) {
      case sseClient::Next::kMessage:
        open = w.StreamWrite(sseFrame(*message));
        break;
      case sseClient::Next::kClosed:
        open = false;
        break;
      case sseClient::Next::kTimeout:
        if (Clock::now() >= next_ping) {
          open = w.StreamWrite(": ping\n\n");
          next_ping = Clock::now() + kPingInterval;
        }
        if (open && w.ClientGone()) open = false;
        break;
    }
  }
  events_.Unsubscribe(client);
}

bool Server::Broadcast(std::string_view event, const std::optional<base::json::Value>& payload) {
  return events_.Broadcast(event, payload ? base::json::Write(*payload) : std::string("{}"));
}

void Server::notifyStateChanged() {
  SyncTrayState();
  base::json::Object payload;
  payload.Set("ts", base::FormatRFC3339UTC(now_()));
  Broadcast("state_changed", base::json::Value(std::move(payload)));
}

void Server::SyncTrayState() {
  const std::shared_ptr<tray::Controller> controller = tray();
  if (!controller) return;
  config::LoadResult settings = config::LoadFrom(home_dir_);
  if (!settings.status) settings.config = config::Config{};
  const policy::LoadResult loaded = policy::LoadFrom(home_dir_);

  tray::State state;
  if (auto pending = policy::ListPendingSessions(home_dir_)) state.PendingCount = static_cast<int>(pending->size());
  if (auto queue = queue::New(home_dir_)) state.QueueCount = static_cast<int>(queue->Count().value_or(0));
  state.UploadMode = loaded.policy.UploadMode;
  state.Paused = policy::IsPaused(loaded.policy, now_());
  state.AutoStart = autostart::IsEnabled(user_home_);
  state.ServerOnline =
      !base::TrimSpace(settings.config.ServerURL).empty() && !base::TrimSpace(settings.config.APIKey).empty();
  state.Language = i18n::Current();
  controller->UpdateState(state);
}

}  // namespace tavoro::gui
