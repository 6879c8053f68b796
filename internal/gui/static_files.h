// Serving the embedded web console files.
#pragma once

#include <string_view>

#include "internal/base/http_server.h"

namespace tavoro::gui {

// "/" is index.html, "/<name>" the embedded file of that name; anything else 404. Every reply has
// Cache-Control "no-store".
void serveWebFile(const base::HttpServerRequest& request, base::ResponseWriter& w);

// By extension; other files are text when they are valid UTF-8 without NUL, else binary.
std::string_view webContentType(std::string_view name, std::string_view data);

}  // namespace tavoro::gui
