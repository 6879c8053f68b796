// The Linux desktop layer: GLib's main loop and timers, an Ayatana indicator with its menu, GTK windows
// each holding a WebKitGTK view, libnotify notifications and a single-instance GtkApplication that
// receives opened tavoro: links. The only code that includes GTK, WebKit or libnotify headers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appshell/shell_platform.h"

namespace tavoro::appshell {

class GtkPlatform : public ShellPlatform {
 public:
  GtkPlatform(std::string application_id, AppInfo info);
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // Runs the application: the first instance launches and runs until Terminate; a later one hands its
  // tavoro: links (or a plain re-open) to the first and returns. The exit status.
  int Run(ShellEvents& events, const std::vector<std::string>& links);

  void PostToMain(std::function<void()> task) override;
  std::chrono::steady_clock::time_point Now() override;
  void Sleep(std::chrono::milliseconds duration) override;
  int StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) override;
  void CancelTimer(int id) override;
  void Terminate() override;
  AppInfo Info() override { return info_; }

  void CreateStatusItem(const std::string& autosave_name, const TrayIcon& icon, const std::string& tooltip) override;
  void SetStatusTitle(const std::string& title) override;
  void SetStatusTooltip(const std::string& tooltip) override;
  void SetMainMenu(const std::vector<Menu>& menus) override;
  void SetStatusMenu(const Menu& menu) override;

  void CreateWindow(Window window, const WindowSpec& window_spec) override;
  void ShowWindow(Window window, bool activate) override;
  void HideWindow(Window window) override;
  bool IsWindowVisible(Window window) override;
  void SetWindowTitle(Window window, const std::string& title) override;
  Rect WindowFrame(Window window) override;
  void SetWindowFrame(Window window, const Rect& frame) override;
  std::vector<Screen> Screens() override;
  std::pair<double, double> PointerLocation() override;
  void LoadURL(Window window, const std::string& url) override;
  void EvaluateScript(Window window, const std::string& script) override;
  void ChooseFiles(Window host, bool multiple, bool as_sheet, FileChooserReply reply) override;

  void RequestNotificationPermission() override;
  void PostNotification(const Notification& notification) override;
  void OpenExternal(const std::string& url) override;

  // Runs script in the window's page; done gets the result as JSON text, none on an error or without
  // the window. Main thread.
  void EvaluateForResult(Window window, const std::string& script,
                         std::function<void(std::optional<std::string>)> done);

  struct Native;  // the GTK objects, defined in the implementation

 private:
  std::string application_id_;
  AppInfo info_;
  std::unique_ptr<Native> native_;
};

}  // namespace tavoro::appshell
