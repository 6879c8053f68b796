// The received-relay poller: every 20 seconds the console asks the server for the relays handed to
// the user and announces the new ones that still wait for an answer. What was listed before the
// console watched (or before the user switched account) is never announced.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/remote/client.h"

namespace tavoro::relay {

inline constexpr std::chrono::seconds kRelayPollInterval{20};
inline constexpr std::chrono::seconds kRelayPollTimeout{8};

// Owned by the poller task alone.
struct relayPollState {
  bool initialized = false;
  std::string scope_key;  // server URL "|" API key; memory only
  std::set<std::string> seen;
};

// What one poll may do.
struct relayPollHooks {
  std::function<base::Result<remote::Client>()> client;
  std::function<void(const std::string& title, const std::string& subtitle, const std::string& body,
                     const std::string& tab, const std::map<std::string, std::string>& extras)>
      notify;
  std::function<void(const base::json::Value& payload)> received;  // the relay_received event
};

// One poll; every failure leaves the state as it was.
void pollRelayOnce(const base::Context& ctx, relayPollState& state, const relayPollHooks& hooks);

// Polls at once and then every interval until ctx ends.
void runRelayPoller(const base::Context& ctx, const relayPollHooks& hooks,
                    std::chrono::milliseconds interval = kRelayPollInterval);

// White space collapsed and trimmed; cut to n code points with "…" as the last one (n <= 0: uncut).
std::string truncateNotifyBody(std::string_view text, int64_t n);

}  // namespace tavoro::relay
