#include <thread>

#include "internal/gui/server.h"
#include "internal/relay/relay_poller.h"

namespace tavoro::gui {

void Server::startRelayPoller() {
  base::Context ctx;
  {
    std::lock_guard lock(mu_);
    ctx = watch_ctx_;
  }
  relay::relayPollHooks hooks;
  hooks.client = [this] { return remoteClient(); };
  hooks.notify = [this](const std::string& title, const std::string& subtitle, const std::string& body,
                        const std::string& tab, const std::map<std::string, std::string>& extras) {
    sendDesktopNotification(title, subtitle, body, tab, extras);
  };
  hooks.received = [this](const base::json::Value& payload) { Broadcast("relay_received", payload); };
  // Counted, so shutdown (which ends ctx first) waits until the poller has let go of the server.
  bg_.Add();
  try {
    std::thread([self = shared_from_this(), ctx, hooks = std::move(hooks)] {
      relay::runRelayPoller(ctx, hooks);
      self->bg_.Done();
    }).detach();
  } catch (const std::system_error&) {
    bg_.Done();
  }
}

}  // namespace tavoro::gui
