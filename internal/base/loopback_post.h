// One small POST to a program on this machine over a plain socket. The hook uses it to reach the
// running console: loading the HTTP library would cost it more than the whole rest of its work.
#pragma once

#include <chrono>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/http_header.h"

namespace tavoro::base {

// POSTs body to an http:// address on a loopback host and returns the reply's status code; the
// rest of the reply is not read and no redirect is followed. The deadline covers connecting,
// sending and the status line. Any other address, and a header name or value that could split
// the request, is an error before anything is sent.
Result<int> PostLoopback(std::string_view url, const HeaderList& headers, std::string_view body,
                         std::chrono::milliseconds timeout);

}  // namespace tavoro::base
