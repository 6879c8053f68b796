// The shell's one delegate: launch, console supervision, the console window, the consent panel, the
// page bridge, the event stream's reactions, status polling, notifications and deep links.
// Main-thread state is touched only from ShellEvents callbacks and tasks posted to the main thread;
// the console address and the owned process are shared with the background work.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appshell/background_tasks.h"
#include "appshell/console_page.h"
#include "appshell/owned_console.h"
#include "appshell/shell_language.h"
#include "appshell/shell_platform.h"
#include "appshell/sse_client.h"
#include "appshell/status_state.h"

namespace tavoro::appshell {

// The environment variable through which the console hands its token to a shell it starts.
inline constexpr const char* kTokenEnv = "TAVORO_LOCAL_TOKEN";

// The token handed in kTokenEnv (trimmed), which is then removed from the environment: every
// program the shell starts, the browser an opened link goes to included, would inherit it. Called
// once, before any other thread runs.
std::string TakeHandedToken();

struct ShellEnvironment {
  std::function<std::string(const char*)> getenv;  // "" when unset
  std::vector<std::string> preferred_languages;
  std::string handed_token;  // from TakeHandedToken
};

// A ".app" bundle (any letter case), or a layer that counts as one, with a non-blank identifier: only
// then may the shell post notifications itself.
bool IsRunningInsideAppBundle(const AppInfo& info);

class TrayAppDelegate : public ShellEvents {
 public:
  TrayAppDelegate(ShellPlatform& platform, ShellEnvironment environment);
  ~TrayAppDelegate() override;  // waits for the background work
  TrayAppDelegate(const TrayAppDelegate&) = delete;
  TrayAppDelegate& operator=(const TrayAppDelegate&) = delete;

  void OnLaunched() override;
  void OnMenuAction(std::string_view id) override;
  void OnReopen() override;
  void OnOpenURLs(const std::vector<std::string>& urls) override;
  void OnWindowCloseRequest(Window window) override;
  void OnPageClosed(Window window) override;
  void OnPageLoaded(Window window) override;
  bool OnNavigation(Window window, const NavigationRequest& request) override;
  void OnNewWindowRequest(Window window, const std::string& url) override;
  void OnScriptMessage(Window window, const ScriptMessage& message) override;
  void OnFileChooser(Window window, bool multiple, FileChooserReply reply) override;
  void OnNotificationClicked(const base::json::Value& user_info) override;
  void OnTerminate() override;

  // Shows the console window, loading the page once and steering it by script afterwards (once the
  // page has loaded: a target that comes sooner is kept until then).
  void openMainWindow(NavigationTarget target);
  // Shows the consent panel for a held session under the pointer, with the page loaded afresh.
  void showConsentPanel(const std::string& session_key);
  // The reaction to one event of the console's stream.
  void handleSSEEvent(const std::string& name, const std::string& data);
  // Asks the console for its status and redraws the status item from the reply.
  void refreshStatus();
  // Stops the console this shell started, then ends the application.
  void quitApp();

  const TrayStatusState& state() const { return state_; }

 private:
  struct ConsoleReply {
    std::optional<int> status;
    std::optional<std::string> body;
  };

  std::string language() const;
  void refreshMenuUI();
  void parseArguments();
  std::pair<std::string, std::string> consoleAddress();
  void setConsoleAddress(std::string url, std::string token);
  void loadGUIConfigFromDisk();
  void preStage();
  void connectProcedure();
  bool spawnSiblingBackend();
  void terminateStaleBackend(const std::string& url, const std::string& token);
  void startConnectedServices();
  void connectionNotFound();
  void terminateOwnedBackend();
  void hideConsentPanel();
  void applyStatus(const std::optional<StatusReply>& reply);
  // One request to the console (5 s), on a background thread.
  ConsoleReply apiRequest(const std::string& method, const std::string& path,
                          const std::optional<base::json::Value>& body);
  // Forwards the links one after another, each reply steering the window.
  void forwardDeepLinks(std::vector<std::string> urls);
  void postNotification(const std::string& title, const std::string& subtitle, const std::string& body,
                        const NavigationTarget& target);

  ShellPlatform& platform_;
  ShellEnvironment environment_;
  LanguageSources language_sources_;
  const bool inside_bundle_;

  std::mutex mu_;  // guards localURL_, localToken_, backend_process_
  std::string localURL_;
  std::string localToken_;
  OwnedConsole backend_process_;
  std::mutex staging_lock_;

  // Main thread only.
  TrayStatusState state_;
  std::string labelled_language_;  // the language the menus and titles were last labelled in
  bool main_created_ = false;
  bool main_loaded_base_ = false;
  bool main_page_loaded_ = false;
  std::vector<NavigationTarget> targets_before_load_;  // in the order they came
  bool consent_created_ = false;
  std::string active_consent_session_key_;
  bool launch_silent_ = false;
  std::string launch_tab_;
  bool did_handle_initial_launch_ = false;
  std::vector<std::string> pending_deep_link_urls_;
  std::unique_ptr<SSEClient> sse_client_;
  std::optional<int> poll_timer_;

  std::atomic<bool> stopping_{false};
  BackgroundTasks tasks_;
};

}  // namespace tavoro::appshell
