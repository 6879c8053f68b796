// What the app shell asks of the desktop, and what the desktop tells it. The shell's logic is portable;
// a desktop layer (GTK, AppKit), the headless shell and the tests' recording fake implement this.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/consent_panel.h"
#include "appshell/tray_icon.h"
#include "internal/base/json.h"

namespace tavoro::appshell {

// The shell's two web-view windows.
enum class Window { kMain, kConsent };
std::string_view WindowName(Window window);  // "main", "consent"

// Identity of the running shell: its bundle (a ".app" folder on macOS), its executable and argv.
struct AppInfo {
  std::string bundle_path{};      // "" when there is none
  std::string bundle_id{};
  std::string version{};          // the bundle's short version string, as stored
  std::string executable_path{};  // the bundle's executable; "" when unknown
  std::vector<std::string> arguments{};  // the process arguments, program path first
  // The Linux shell has no bundle folder: the installed program itself is the application and counts
  // as inside its bundle.
  bool counts_as_bundle = false;
};

struct WindowSpec {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string title{};
  std::string autosave_name{};  // "" for none
  bool panel = false;         // a floating, non-activating utility panel on every space
  int level = 0;              // window level; 25 is the status-window level above floating windows
};

// A desktop notification; user_info comes back when it is clicked.
struct Notification {
  std::string id;  // a new UUID
  std::string title;
  std::string subtitle;  // "" for none
  std::string body;
  base::json::Value user_info;  // {"tab", "subtab", "chat_id", "report_id", "status"}
};

struct MenuEntry {
  std::string id{};      // handed back through ShellEvents::OnMenuAction; "" for a separator
  std::string label{};
  std::string key{};     // key equivalent such as "cmd+W", "cmd+shift+Z"; "" for none
  bool separator = false;
};

struct Menu {
  std::string title;  // "" for the application menu
  std::vector<MenuEntry> items;
};

// One navigation the web view is about to make.
struct NavigationRequest {
  std::string url;  // "" when the request has none
  bool link_click = false;
  bool main_frame = true;
};

// A message the page posted to a script-message handler.
struct ScriptMessage {
  std::string handler;    // the handler's name
  std::string frame_url;  // address of the frame that posted it
  bool main_frame = false;
  base::json::Value body;
};

// The chosen files, or none when the user cancelled.
using FileChooserReply = std::function<void(std::optional<std::vector<std::string>>)>;

// Callbacks from the desktop, always on the main thread.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual void OnLaunched() = 0;
  virtual void OnMenuAction(std::string_view id) = 0;
  virtual void OnReopen() = 0;
  virtual void OnOpenURLs(const std::vector<std::string>& urls) = 0;
  // The window's close button; the window is hidden by the shell, never destroyed.
  virtual void OnWindowCloseRequest(Window window) = 0;
  // The page called window.close().
  virtual void OnPageClosed(Window window) = 0;
  // The page given to LoadURL has finished loading (or failed to).
  virtual void OnPageLoaded(Window window) = 0;
  // True allows the navigation.
  virtual bool OnNavigation(Window window, const NavigationRequest& request) = 0;
  // The page asked for a new window; none is ever made.
  virtual void OnNewWindowRequest(Window window, const std::string& url) = 0;
  virtual void OnScriptMessage(Window window, const ScriptMessage& message) = 0;
  virtual void OnFileChooser(Window window, bool multiple, FileChooserReply reply) = 0;
  // The user clicked (or otherwise answered) one of the shell's notifications.
  virtual void OnNotificationClicked(const base::json::Value& user_info) = 0;
  // The application is about to end (after ShellPlatform::Terminate).
  virtual void OnTerminate() = 0;
};

// Calls into the desktop. Everything but PostToMain, Now and Sleep is called on the main thread.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;

  // Loop and time.
  virtual void PostToMain(std::function<void()> task) = 0;
  virtual std::chrono::steady_clock::time_point Now() = 0;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;  // background threads only
  // A repeating timer on the main thread; the id cancels it.
  virtual int StartRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
  virtual void CancelTimer(int id) = 0;
  // Runs ShellEvents::OnTerminate, then ends the loop.
  virtual void Terminate() = 0;
  virtual AppInfo Info() = 0;

  // Status item and menus. Setting a menu again replaces it (relabelling).
  virtual void CreateStatusItem(const std::string& autosave_name, const TrayIcon& icon, const std::string& tooltip) = 0;
  virtual void SetStatusTitle(const std::string& title) = 0;  // beside the icon
  virtual void SetStatusTooltip(const std::string& tooltip) = 0;
  virtual void SetMainMenu(const std::vector<Menu>& menus) = 0;
  virtual void SetStatusMenu(const Menu& menu) = 0;

  // Windows with one web view each; the script-message handler "tavoro" is registered on creation.
  virtual void CreateWindow(Window window, const WindowSpec& window_spec) = 0;
  // Shows and raises; with activate the shell becomes the active application and the window key.
  virtual void ShowWindow(Window window, bool activate) = 0;
  virtual void HideWindow(Window window) = 0;
  virtual bool IsWindowVisible(Window window) = 0;
  virtual void SetWindowTitle(Window window, const std::string& title) = 0;
  // The window's outer size (content and title bar) and its placement, in screen coordinates.
  virtual Rect WindowFrame(Window window) = 0;
  virtual void SetWindowFrame(Window window, const Rect& frame) = 0;
  virtual std::vector<Screen> Screens() = 0;
  virtual std::pair<double, double> PointerLocation() = 0;
  virtual void LoadURL(Window window, const std::string& url) = 0;
  virtual void EvaluateScript(Window window, const std::string& script) = 0;
  // as_sheet: attached to the visible host window, else modal.
  virtual void ChooseFiles(Window host, bool multiple, bool as_sheet, FileChooserReply reply) = 0;

  // Notifications (inside an application bundle only).
  virtual void RequestNotificationPermission() = 0;
  virtual void PostNotification(const Notification& notification) = 0;

  // The system's default handler for the address (the browser, the mail program).
  virtual void OpenExternal(const std::string& url) = 0;
};

}  // namespace tavoro::appshell
