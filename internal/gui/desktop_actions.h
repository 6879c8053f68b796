// What the desktop run loop hands the tray controller in window mode, and whether a quiet start may
// keep the window closed.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "internal/tray/tray.h"

namespace tavoro::gui {

class Server;

// The tray's actions. The controller they open windows in is made with them, so it is handed over
// once it exists; neither it nor the server is kept alive by them.
class desktopActions : public std::enable_shared_from_this<desktopActions> {
 public:
  struct Inputs {
    std::weak_ptr<Server> server;
    base::Context console;  // cancelled by quit
    std::string home_dir;
    std::string user_home;
    std::function<base::Time()> now;  // empty: the system clock
  };
  explicit desktopActions(Inputs inputs) : in_(std::move(inputs)) {}

  // Every action bound to this object.
  tray::Callbacks callbacks();
  void setController(std::weak_ptr<tray::Controller> controller);

  // Tells the page, then opens the main window on the tab.
  void openMain(const std::string& tab);
  void openConsent(const std::string& session_key);
  // "ask", "auto" or "manual" exactly; anything else changes nothing.
  void setUploadMode(const std::string& mode);
  // Resumes when paused now, otherwise pauses for an hour.
  void togglePause();
  // Flips the login item; the policy records the new state only when that worked.
  void toggleAutoStart();

 private:
  std::shared_ptr<tray::Controller> controller();
  void stateChanged();

  Inputs in_;
  std::mutex mu_;
  std::weak_ptr<tray::Controller> controller_;
};

// Whether --silent may keep the window closed: signed in (by the cached sign-in check) and at least
// one agent's hooks installed.
bool alreadySetUp(Server& server, const base::Context& ctx, const std::string& user_home,
                  const std::string& home_dir);

}  // namespace tavoro::gui
