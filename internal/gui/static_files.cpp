#include "internal/gui/static_files.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/gui/web_files.h"

namespace tavoro::gui {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".map", "application/json"},
}};

}  // namespace

std::string_view webContentType(std::string_view name, std::string_view data) {
  const std::string ext = base::ToLowerASCII(base::Ext(name));
  for (const auto& [known, type] : kTypes) {
    if (ext == known) return type;
  }
  if (base::ValidUTF8(data) && data.find('\0') == std::string_view::npos) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void serveWebFile(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  w.SetHeader("Cache-Control", "no-store");
  std::string_view name = request.path;
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  const auto files = EmbeddedWebFiles();
  const auto found = std::lower_bound(files.begin(), files.end(), name,
                                      [](const EmbeddedFile& file, std::string_view key) { return file.name < key; });
  if (!request.path.starts_with('/') || found == files.end() || found->name != name) {
    w.SetHeader("Content-Type", "text/plain; charset=utf-8");
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetStatus(404);
    w.Write("404 page not found\n");
    return;
  }
  w.SetHeader("Content-Type", webContentType(found->name, found->data));
  w.Write(found->data);
}

}  // namespace tavoro::gui
