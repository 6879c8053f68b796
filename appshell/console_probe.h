// Short requests to a console that may or may not be there: its ping and its quit route.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavoro::appshell {

struct ProbeReply {
  std::optional<int> status;  // none: no answer in time or a transport failure
  std::optional<std::string> body;
};

// One GET of base_url + path with a 1.5 s limit, the token in X-Local-Token when not empty; none when
// the address cannot be formed.
std::optional<ProbeReply> ProbeLocalEndpoint(std::string_view base_url, std::string_view path, std::string_view token);

struct PingResult {
  bool alive = false;
  std::string version;  // trimmed; "" when the console did not say
};

// /api/local/ping; a console without that route (404) is alive when /api/local/status answers 2xx.
PingResult ProbeBackendPing(std::string_view base_url, std::string_view token);

// POST /api/local/quit with "{}", waiting at most 1.2 s; the answer is not used.
void RequestBackendQuit(std::string_view base_url, std::string_view token);

}  // namespace tavoro::appshell
