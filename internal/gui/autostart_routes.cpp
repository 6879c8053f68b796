// The route that switches start at login on or off.
#include <optional>

#include "internal/autostart/autostart.h"
#include "internal/gui/autostart_command.h"
#include "internal/gui/reply.h"
#include "internal/gui/server.h"
#include "internal/policy/policy.h"

namespace tavoro::gui {

void Server::handleAutoStart(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::optional<bool> enabled;
  std::optional<bool> enable;
  auto decoded = decodeJSONBody(request, [&](const base::json::Value& v) {
    base::json::ObjectReader reader(v, "autostart request");
    for (auto [key, out] : {std::pair{"enabled", &enabled}, std::pair{"enable", &enable}}) {
      if (reader.member(key) == nullptr) continue;
      bool flag = false;
      reader.Bool(key, flag);
      *out = flag;
    }
    return reader.status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  if (!enabled && !enable) {
    writeError(w, 400, "enabled is required");
    return;
  }
  const bool wanted = enabled ? *enabled : *enable;
  const LaunchCommand launch = resolveAutoStartCommand(user_home_, home_dir_);
  if (auto set = autostart::SetEnabled(user_home_, launch.command, launch.args, wanted); !set) {
    writeError(w, 500, set.error().message());
    return;
  }
  (void)policy::Update(home_dir_, [wanted](policy::Policy& policy) -> base::Status {
    policy.AutoStart = wanted;
    policy.AutoStartConfigured = true;
    return {};
  });
  notifyStateChanged();
  base::json::Object reply;
  reply.Set("ok", true);
  reply.Set("autostart", autostart::IsEnabled(user_home_));
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
