// Whether the configured credentials work: the identity request, with the server's health standing
// in for ingestion keys, and one cached answer per server and key for 30 seconds so the often-polled
// status route does not reach the server every time.
#include "internal/base/text.h"
#include "internal/gui/auth_state.h"
#include "internal/gui/server.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

namespace {

constexpr std::chrono::seconds kAuthRequestTimeout{6};

std::string healthNotReady() { return i18n::Pick("服务端健康检查未就绪", "server health check not ready"); }

}  // namespace

remoteAuthStatus Server::checkRemoteAuthStatus(const base::Context& ctx, bool force, const config::Config& settings) {
  const std::string server = trimServerURL(settings.ServerURL);
  const std::string key(base::TrimSpace(settings.APIKey));
  if (server.empty() || key.empty()) return {};
  const std::string cache_key = AuthCache::Key(server, key);
  if (!force) {
    if (auto cached = auth_cache_.Lookup(cache_key, now_())) return *cached;
  }

  remote::Client client = remote::NewClient(settings);
  client.HTTPClient = remote::HTTPClientOptions{kAuthRequestTimeout};
  const bool ingestion_key = key.starts_with(kIngestionKeyPrefix);

  remoteAuthStatus status;
  auto me = client.GetAuthMe(ctx);
  if (!me) {
    status.authError = me.error().message();
    if (ingestion_key) {
      auto health = client.GetHealth(ctx);
      if (health && health->Status == "ok") {
        status.connected = true;
        status.authError.clear();
      }
    }
  } else {
    status.authMe = *me;
    status.connected = me->Authenticated || !me->LoginRequired;
    if (!status.connected && ingestion_key) {
      auto health = client.GetHealth(ctx);
      if (!health) {
        status.authError = health.error().message();
      } else if (health->Status == "ok") {
        status.connected = true;
      } else {
        status.authError = healthNotReady();
      }
    } else if (!status.connected) {
      status.authError = i18n::Pick("API Key 无效或未通过认证", "invalid or unauthorized API key");
    }
  }
  // An answer cut short because the page went away says nothing about the credentials.
  if (!ctx.Done()) auth_cache_.Store(cache_key, now_(), status);
  return status;
}

void Server::invalidateAuthCache() { auth_cache_.Invalidate(); }

}  // namespace tavoro::gui
