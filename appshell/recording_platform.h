// A ShellPlatform without a desktop: every call becomes one JSON record ({"call": name, ...}) and the
// windows' visibility and loaded pages are remembered. The headless shell prints the records; the
// tests' fake keeps them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appshell/shell_platform.h"
#include "internal/base/json.h"

namespace tavoro::appshell {

class RecordingPlatform : public ShellPlatform {
 public:
  explicit RecordingPlatform(AppInfo info) : info_(std::move(info)) {}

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

  // The desktop's screens and pointer. Without a call: one 1440 x 900 screen, pointer at its centre.
  void SetScreens(std::vector<Screen> screens, double pointer_x, double pointer_y);

  // The page last loaded into the window; "" when none.
  std::string PageURL(Window window);
  // Answers the open file chooser (none: cancelled); false when no chooser is open.
  bool AnswerFileChooser(std::optional<std::vector<std::string>> files);

 protected:
  // One record per call, in call order; called on the calling thread.
  virtual void record(base::json::Value call) = 0;
  void call(std::string_view name, base::json::ObjectWriter fields);

 private:
  AppInfo info_;
  std::mutex mu_;
  std::map<Window, bool> visible_;
  std::map<Window, std::string> pages_;
  std::map<Window, Rect> frames_;
  std::vector<Screen> screens_ = {{.frame = {0, 0, 1440, 900}, .visible_frame = {0, 25, 1440, 875}, .main = true}};
  std::pair<double, double> pointer_ = {720, 450};
  FileChooserReply chooser_;
};

}  // namespace tavoro::appshell
