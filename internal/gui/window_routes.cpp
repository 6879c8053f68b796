// Bringing the console window forward, stopping the console, and the liveness probe.
#include <unistd.h>

#include <thread>

#include "internal/base/text.h"
#include "internal/gui/reply.h"
#include "internal/gui/server.h"
#include "internal/gui/static_files.h"

namespace tavoro::gui {

namespace {

// Lets the quit reply reach the client before the console starts to stop.
constexpr std::chrono::milliseconds kQuitDelay{50};

base::json::Value okReply() {
  base::json::Object reply;
  reply.Set("ok", true);
  return base::json::Value(std::move(reply));
}

}  // namespace

void Server::handlePing(const base::HttpServerRequest&, base::ResponseWriter& w) {
  base::json::Object reply;
  reply.Set("ok", true);
  reply.Set("pid", static_cast<int64_t>(getpid()));
  reply.Set("version", version_);
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

void Server::handleStatic(const base::HttpServerRequest& request, base::ResponseWriter& w) { serveWebFile(request, w); }

void Server::handleWindowOpen(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string tab;
  auto decoded = decodeJSONBody(request, [&tab](const base::json::Value& v) {
    return base::json::ObjectReader(v, "window request").String("tab", tab).status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  bringMainWindowToFront(tab);
  writeJSON(w, 200, okReply());
}

void Server::bringMainWindowToFront(std::string_view tab) {
  std::string_view shown = base::TrimSpace(tab);
  if (shown.starts_with('#')) shown.remove_prefix(1);
  base::json::Object event;
  event.Set("tab", std::string(shown));
  Broadcast("open_window", base::json::Value(std::move(event)));
  if (std::shared_ptr<tray::Controller> controller = tray()) {
    std::thread([controller, url = AppURL(shown)] { (void)controller->OpenAppWindow(url, 1120, 760, false); }).detach();
  }
}

void Server::handleQuit(const base::HttpServerRequest&, base::ResponseWriter& w) {
  writeJSON(w, 200, okReply());
  if (!on_quit_) return;
  std::thread([quit = on_quit_] {
    std::this_thread::sleep_for(kQuitDelay);
    quit();
  }).detach();
}

}  // namespace tavoro::gui
