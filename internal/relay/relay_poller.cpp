/*
 * Polls the server for received relays and turns the unseen ones into a single notice and a single
 * event per poll. runRelayPoller keeps one relayPollState and hands it to pollRelayOnce round
 * after round; the first successful listing for a server and key only fills the seen set, and
 * later listings are compared against it. Results leave through the notify hook first and then the
 * received hook.
 */
#include "internal/relay/relay_poller.h"


#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::relay {

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

// The ellipsis counts within n: with n = 80 a longer text keeps 79 code points plus the ellipsis.
// For n = 1 there is room for one character only, so the first one is kept bare.
std::string truncateNotifyBody(std::string_view text, int64_t n) {
  std::string collapsed = base::CollapseSpace(text);
  if (n <= 0 || base::RuneCount(collapsed) <= static_cast<size_t>(n)) return collapsed;
  if (n == 1) return std::string(base::CutRunes(collapsed, 1));
  return std::string(base::CutRunes(collapsed, static_cast<size_t>(n - 1))) + "…";
}

void pollRelayOnce(const base::Context& ctx, relayPollState& state, const relayPollHooks& hooks) {
  auto client = hooks.client();
  if (!client || client->APIKey.empty()) return;
  std::string_view server = base::TrimSpace(client->ServerURL);
  while (server.ends_with('/')) server.remove_suffix(1);
  const std::string scope = std::string(server) + "|" + trimmed(client->APIKey);
  // The seen ids belong to one server and key, so a change of either drops them and the next
  // successful listing seeds again.
  if (scope != state.scope_key) {
    state.scope_key = scope;
    state.initialized = false;
    state.seen.clear();
  }

  remote::ShareListQuery query;
  query.Box = "received";
  query.Limit = 50;
  const base::Context limited = base::Context::WithTimeout(ctx, kRelayPollTimeout);
  auto list = client->ListShares(limited, query);
  if (!list) return;
  const std::vector<remote::SessionShare> shares = list->Shares.value_or(std::vector<remote::SessionShare>{});

  if (!state.initialized) {
    for (const remote::SessionShare& share : shares) {
      if (const std::string id = trimmed(share.ID); !id.empty()) state.seen.insert(id);
    }
    state.initialized = true;
    return;
  }
  // Holds pointers into shares, which must stay alive and unresized while they are used.
  std::vector<const remote::SessionShare*> fresh;
  for (const remote::SessionShare& share : shares) {
    const std::string id = trimmed(share.ID);
    // The id is recorded before the status is looked at, so a relay first listed as answered stays
    // silent even if it later turns pending.
    if (id.empty() || !state.seen.insert(id).second) continue;
    const std::string status = base::ToLowerASCII(base::TrimSpace(share.MyStatus));
    if (status.empty() || status == "pending") fresh.push_back(&share);
  }
  if (fresh.empty()) return;

  const remote::SessionShare& first = *fresh.front();
  std::string title = trimmed(first.Title);
  if (title.empty()) title = i18n::Pick("新的团队接力任务", "New team relay task");
  std::string from = trimmed(first.SharedByName);
  if (from.empty()) from = trimmed(first.SharedByUsername);
  if (from.empty()) from = i18n::Pick("同事", "Teammate");
  std::string project = trimmed(first.ProjectName);
  if (project.empty()) project = trimmed(first.ProjectKey);

  const int64_t count = static_cast<int64_t>(fresh.size());
  std::string subtitle;
  std::string body;
  if (count == 1) {
    subtitle = project.empty() ? i18n::Pickf("来自 {}", "From {}", from)
                               : i18n::Pickf("来自 {} · {}", "From {} · {}", from, project);
    body = truncateNotifyBody(title, 80);
  } else {
    subtitle = i18n::Pickf("收到 {} 条新的团队接力", "Received {} new team relays", count);
    body = truncateNotifyBody(i18n::Pickf("{} 等 {} 条任务", "{} and {} more tasks", title, count), 80);
  }
  hooks.notify(i18n::Pick("Tavoro 团队接力", "Tavoro Team Relay"), subtitle, body, "relay",
               {{"subtab", "received"}, {"status", "pending"}});

  base::json::Object payload;
  payload.Set("unacknowledged_count", list->UnacknowledgedCount);
  payload.Set("new_count", count);
  payload.Set("latest_title", title);
  payload.Set("latest_from", from);
  hooks.received(base::json::Value(std::move(payload)));
}

// The state lives only as long as this call, so a restarted poller seeds anew.
void runRelayPoller(const base::Context& ctx, const relayPollHooks& hooks, std::chrono::milliseconds interval) {
  relayPollState state;
  do {
    pollRelayOnce(ctx, state, hooks);
  } while (!ctx.WaitFor(interval));
}

}  // namespace tavoro::relay
