// The reply conventions of every console route: JSON replies, the console error reply
// {"error": "..."}, remote-server errors turned into replies, and reading JSON request bodies.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"

namespace tavoro::gui {

// The most of a request body a route reads as JSON.
inline constexpr size_t kJSONBodyLimit = size_t{2} << 20;

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the status, then the
// value's JSON and a newline.
void writeJSON(base::ResponseWriter& w, int status, const base::json::Value& value);
// The same for a body already written as JSON (the newline is appended here).
void writeJSONText(base::ResponseWriter& w, int status, std::string body);
// The same reply sent before the handler returns, so what the handler still holds (a large result)
// is let go after the client has its answer.
void sendJSONTextNow(base::ResponseWriter& w, int status, std::string body);
void writeError(base::ResponseWriter& w, int status, std::string_view message);

// The remote client's errors: no server configured 400 (bilingual text), a remote API error with
// its status when that is 400-599 (else 502) and its message, anything else 502 with its text.
void writeRemoteError(base::ResponseWriter& w, const base::Error& err);

// Reads at most kJSONBodyLimit bytes of the body and hands the decoded value to `decode`. A body
// that is empty or only white space leaves the target untouched; anything that does not parse, or
// that `decode` refuses, is the error (routes answer it with 400 "invalid JSON body").
base::Status decodeJSONBody(const base::HttpServerRequest& request,
                            const std::function<base::Status(const base::json::Value&)>& decode);

}  // namespace tavoro::gui
