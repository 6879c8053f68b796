// One hook call of an agent: decode the payload, compute the reply the agent expects, and hand the
// payload to the agent's parser, which builds the turn's event.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/model/event.h"
#include "internal/state/state.h"

namespace tavoro::parser {

struct ParseInput {
  std::string Agent;      // from --agent, trimmed
  std::string EventName;  // from --event, trimmed; may be empty
  std::string Stdin;      // the raw payload (the hook command reads at most 16 MiB)
  config::Config Config;  // with environment overrides applied
  const state::Store* Store = nullptr;  // none when the state directory cannot be resolved
  std::function<base::Time()> Now;      // none: the system clock
  std::string UserHome;        // where agents' files are looked up; empty: the process's home
  std::string AgentConfigDir;  // the user's override of the agent's configuration directory
  std::vector<std::string> RedactTerms;  // the policy's custom terms, masked before texts are cut
};

struct ParseResult {
  std::optional<model::Event> Event;
  bool Emit = false;     // false: this call records nothing, the hook only replies
  std::string Stdout;    // the reply line, without line end
  std::string StateKey;  // the session's parse-state key as the parser formed it
};

// Never fails a hook: the reply is computed first and comes back in the result on every path, also
// with the error (bad payload, unknown agent).
std::pair<ParseResult, base::Status> Parse(const ParseInput& input);

// The reply that the agent expects for the hook: "{"continue":true}" for Cursor's beforeSubmitPrompt,
// "{"decision":"allow"}" for Antigravity's Stop, "{}" otherwise.
std::string StdoutFor(std::string_view agent, std::string_view event_name);

// One of the three event kinds; an unknown or empty name is a finished turn.
std::string normalizeHookEvent(std::string_view event_name);

// The shape of every agent parser: event name as Parse resolved it (not normalised), the payload, the
// call's time (UTC), the result pre-filled by Parse (Emit true, Stdout set) and the input. A parser
// sets Event and StateKey, or sets Emit to false; it never changes Stdout.
using AgentParser = base::Status (*)(std::string_view event_name, const base::json::Object& payload,
                                     base::Time now, ParseResult& result, const ParseInput& input);

}  // namespace tavoro::parser
