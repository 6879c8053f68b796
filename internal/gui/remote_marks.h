// What a deletion on the remote server changes locally: the sessions' decisions turn "deny" with
// `deleted_remote`, so nothing of them is uploaded again, and their sync counts go back to 0.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

// The local session keys of the remote session ids: the policy's decisions for each id, the agents
// the server names for it (when `client` is given and answers), and, for an id that neither knows,
// the keys of all five agents.
std::set<std::string> collectDeletedSessionKeys(const base::Context& ctx, std::string_view data_home,
                                                const std::vector<std::string>& session_ids,
                                                const remote::Client* client);

// Marks the keys inside one locked policy update, then resets each session's synced-turn count.
// Failures only leave things unmarked.
void markRemoteSessionsDeleted(std::string_view data_home, const std::set<std::string>& session_keys, base::Time now);

}  // namespace tavoro::gui
