// The shell's one delegate: launch, console supervision, the console window and the page bridge.
// Main-thread state is touched only from ShellEvents callbacks and tasks posted to the main thread;
// the console address and the owned process are shared with the background connect procedure.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appshell/console_page.h"
#include "appshell/owned_console.h"
#include "appshell/shell_language.h"
#include "appshell/shell_platform.h"

namespace tavoro::appshell {

// The environment variable through which the console hands its token to a shell it starts.
inline constexpr const char* kTokenEnv = "TAVORO_LOCAL_TOKEN";

struct ShellEnvironment {
  std::function<std::string(const char*)> getenv;  // "" when unset
  std::vector<std::string> preferred_languages;
};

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
  bool OnNavigation(Window window, const NavigationRequest& request) override;
  void OnNewWindowRequest(Window window, const std::string& url) override;
  void OnScriptMessage(Window window, const ScriptMessage& message) override;
  void OnFileChooser(Window window, bool multiple, FileChooserReply reply) override;
  void OnTerminate() override;

  // Shows the console window, loading the page once and steering it by script afterwards.
  void openMainWindow(NavigationTarget target);
  // Stops the console this shell started, then ends the application.
  void quitApp();

 private:
  std::string language() const;
  void refreshMenuUI();
  void parseArguments();
  std::pair<std::string, std::string> consoleAddress();
  void setConsoleAddress(std::string url, std::string token);
  void loadGUIConfigFromDisk();
  bool versionMatches(const std::string& shell_version, const std::string& console_version) const;
  void runInBackground(std::function<void()> work);
  void preStage();
  void connectProcedure();
  bool spawnSiblingBackend();
  void terminateStaleBackend(const std::string& url, const std::string& token);
  void startConnectedServices();
  void connectionNotFound();
  void terminateOwnedBackend();
  void hideConsentPanel();

  ShellPlatform& platform_;
  ShellEnvironment environment_;
  LanguageSources language_sources_;

  std::mutex mu_;  // guards localURL_, localToken_, backend_process_
  std::string localURL_;
  std::string localToken_;
  OwnedConsole backend_process_;
  std::mutex staging_lock_;

  // Main thread only.
  bool connected_ = false;
  std::string resolved_language_;
  bool main_created_ = false;
  bool main_loaded_base_ = false;
  bool consent_created_ = false;
  std::string active_consent_session_key_;
  bool launch_silent_ = false;
  std::string launch_tab_;
  bool did_handle_initial_launch_ = false;

  std::atomic<bool> stopping_{false};
  std::mutex workers_mu_;
  std::vector<std::thread> workers_;
};

}  // namespace tavoro::appshell
