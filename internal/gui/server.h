// The console server of `tavoro gui`: one per console process. It serves the local console API,
// its event stream and the embedded web console on 127.0.0.1, publishes its address and token in
// gui.json, and owns the console's background work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/authcli/approval.h"
#include "internal/relay/artifact_file.h"
#include "internal/config/config.h"
#include "internal/gui/auth_state.h"
#include "internal/gui/events.h"
#include "internal/gui/first_run.h"
#include "internal/gui/scan_singleflight.h"
#include "internal/gui/task_group.h"
#include "internal/gui/update_manager.h"
#include "internal/installer/target.h"
#include "internal/remote/client.h"
#include "internal/sync/worker_pool.h"
#include "internal/tray/tray.h"

namespace tavoro::assistant {
struct ReportRecord;
struct DueJob;
}  // namespace tavoro::assistant

namespace tavoro::relay {
struct relayAutoArtifactsRequest;
}  // namespace tavoro::relay

namespace tavoro::gui {

class assistantManager;
struct assistantBundle;

// The version a console reports when it is given none.
inline constexpr std::string_view kDefaultVersion = "0.2.32";

struct ServerOptions {
  std::string HomeDir;   // data home; blank: each store's default
  std::string UserHome;  // blank: the operating system's
  std::string Addr;      // blank: "127.0.0.1:0"
  std::string Token;     // blank: a new one
  std::string Version;   // blank: kDefaultVersion
  std::shared_ptr<tray::Controller> Tray;
  std::function<void()> OnQuit;  // the quit route's action
  // Opens an address in the user's browser (the browser sign-in); empty: the system browser.
  std::function<base::Status(const std::string& url)> OpenBrowser;
  std::function<base::Time()> Now;
  bool SkipPersist = false;  // no gui.json and no background tasks
  std::string Language;      // interface language preference; blank: the settings file's
  // The program file a Linux or Windows update replaces; blank: the running executable.
  std::string UpdateProgramPath;
};

class Mux;

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(ServerOptions options, std::string token, std::shared_ptr<const Mux> mux);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>"; "" before Start.
  std::string URL() const;
  // The page with the token in the query and the tab (one leading "#" dropped) as fragment.
  std::string AppURL(std::string_view tab) const;
  // The consent view of one held session.
  std::string ConsentURL(std::string_view session_key) const;
  void SetTray(std::shared_ptr<tray::Controller> controller);
  int Port() const;
  const std::string& Token() const { return token_; }

  // Listens, writes gui.json (unless skip-persist), serves, and shuts down once ctx ends.
  base::Status Start(const base::Context& ctx);
  // Ends the event streams, removes gui.json while it holds our token, stops the HTTP server and
  // waits for the background tasks, all within ctx's deadline (3 s when it has none). Safe to call
  // more than once and concurrently; later calls wait for the first. Returns the HTTP server's error.
  base::Status Shutdown(const base::Context& ctx);

  // Queues an event for every stream client; no payload is sent as "{}". True when an app shell
  // (a native_notify client) took it.
  bool Broadcast(std::string_view event, const std::optional<base::json::Value>& payload = std::nullopt);
  // Hands the current status to the tray controller, when there is one.
  void SyncTrayState();

  // The security wrapper around the route table: the HTTP server's handler.
  void ServeHTTP(const base::HttpServerRequest& request, base::ResponseWriter& w);
  EventHub& Events() { return events_; }

  // Shared with the other parts of the console.
  void notifyStateChanged();
  void sendDesktopNotification(const std::string& title, const std::string& subtitle, const std::string& body,
                               const std::string& tab, const std::map<std::string, std::string>& extras);
  // Announces a held session on the event stream; the tray asks too unless an app shell took it.
  void triggerLocalConsent(const std::string& session_key, const std::string& title, const std::string& project_path);
  void bringMainWindowToFront(std::string_view tab);
  // The context given to Start (background before): work that must outlive its request.
  base::Context lifecycleContext() const;

  // Route handlers (bound in routes.cpp).
  void handlePing(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleSSE(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePendingList(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePendingDetail(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePendingResolve(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePendingDismiss(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleWindowOpen(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleQuit(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleNotifyConsent(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleStatic(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Hook and agent routes (agent_routes.cpp) and start at login (autostart_routes.cpp).
  void handleHooksInstall(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleHooksUninstall(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAgentsDetect(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAgentsConfig(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAgentsPickPath(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAutoStart(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Status, language and policy routes (status_routes.cpp, policy_routes.cpp).
  void handleStatus(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleLanguage(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePolicy(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePolicyPause(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handlePolicyResume(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleProjectRule(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Sync, queue and redaction routes (sync_routes.cpp, queue_routes.cpp).
  void handleSyncScan(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleSyncPreview(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleSyncRun(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleQueueFlush(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleQueueClear(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRedactPreview(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Sign-in routes (auth_routes.cpp).
  void handleAuthLoginStart(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAuthExchange(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleDeepLink(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAuthConfig(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAuthLogout(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Update routes (update_routes.cpp).
  void handleUpdateCheck(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleUpdateApply(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleUpdateOpenDownload(const base::HttpServerRequest& request, base::ResponseWriter& w);

  // Assistant routes (assistant_routes.cpp, assistant_chat_routes.cpp, assistant_report_routes.cpp).
  void handleAssistantStatus(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantConfig(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantMCPSync(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantEngineLogin(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantChats(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantChatDetail(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantChatSend(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantChatAbort(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantReports(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantReportDetail(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantReportExport(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleAssistantReportGenerate(const base::HttpServerRequest& request, base::ResponseWriter& w);

  // Remote server proxy routes (remote_routes.cpp); they check their methods themselves.
  void handleRemoteOverview(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteSessions(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteSessionDetail(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteSessionsBatchDelete(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteColleagues(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Relay and share-link routes (share_routes.cpp).
  void handleRemoteShares(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteShareDetail(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteShareAck(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteShareLinks(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Artifact transfers and local artifact discovery (artifact_routes.cpp).
  void handleShareArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleShareLinkArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleShareArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleShareLinkArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleShareArtifactDownload(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleSessionArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w);
  // Relay analysis and automatic artifact jobs (relay_job_routes.cpp); one abort serves both.
  void handleRelayAnalyzeArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRemoteShareAutoArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w);
  void handleRelayArtifactsJobAbort(const base::HttpServerRequest& request, base::ResponseWriter& w);

  // A remote client from the settings as they are now (never cached); a blank server address is
  // remote::ErrServerURLNotConfigured.
  base::Result<remote::Client> remoteClient() const;
  // The same, or nothing once the remote-error reply for the missing client is written.
  std::optional<remote::Client> remoteClientOrReply(base::ResponseWriter& w) const;

  // Whether the settings' credentials work, from the cache (30 s per server and key) unless forced
  // (auth_check.cpp).
  remoteAuthStatus checkRemoteAuthStatus(const base::Context& ctx, bool force, const config::Config& settings);
  void invalidateAuthCache();
  // A `tavoro` link: a sign-in callback redeems its code, any other link opens the window at its tab.
  authReply processDeepLink(const base::Context& ctx, std::string_view link);

  // First run (first_run.cpp).
  initialSyncStatus getInitialSyncStatus() const;
  // Connects the detected agents unless this data home already had its first-run connect.
  std::vector<installer::Target> ensureInitialAutoConnect();
  // Starts the initial sync in a counted task when the settings are signed in and never synced.
  void triggerInitialSyncAsync(const base::Context& ctx);
  // The status, and whether a sync ran in this call.
  std::pair<initialSyncStatus, bool> runInitialSyncIfNeeded(const base::Context& ctx);

 private:
  std::shared_ptr<tray::Controller> tray() const;
  // Starts one task counted in bg_ that runs `task` with the lifecycle context.
  void startCountedTask(std::function<void(const base::Context&)> task);
  void uploadAfterResolve(const base::Context& ctx);
  // Where the desktop session's tasks of later subsystems start; none is part of this build yet.
  void startSessionTasks(const base::Context& ctx);
  // The received-relay poller, ended by the console's end or its shutdown (relay_poller.cpp).
  void startRelayPoller();

  // Sign-in (auth_routes.cpp).
  void cancelPendingLogin();
  base::Result<std::vector<installer::Target>> completeAuthConfig(const authcli::LoginResult& result);
  bool wasRecentlyAuthenticated(std::string_view server_url, std::chrono::seconds span);
  authReply redeemAuthCode(const base::Context& ctx, std::string_view code, std::string_view server_url);
  void runLoginFlow(int64_t seq, base::Context flow, std::string server_url, config::Config base_settings);
  // The background update of the apply route (update_routes.cpp).
  void runUpdateTask(const base::Context& lifetime, const std::string& server, bool force);
  // The assistant (assistant_routes.cpp, assistant_report_routes.cpp).
  assistantManager& assistant();
  assistantBundle assistantContext(const base::Context& ctx);
  base::Result<assistant::ReportRecord> startReportGeneration(const base::Context& ctx, const std::string& kind,
                                                              const std::string& period_key, const std::string& trigger,
                                                              const std::string& engine, const std::string& prompt);
  base::Status executeScheduledReport(const base::Context& ctx, const assistant::DueJob& job);
  // Sync (sync_routes.cpp).
  base::Result<sharedScanResult> runScanSingleflight(const base::Context& ctx, const sync::ScanOptions& options);
  // Artifacts (artifact_routes.cpp).
  void handleArtifactTransfer(const base::HttpServerRequest& request, base::ResponseWriter& w, bool share);
  void handleArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w, bool share);
  // Chooses the engine, registers the job and answers 202; the automatic job brings its client.
  void startRelayArtifactsJob(base::ResponseWriter& w, relay::relayAutoArtifactsRequest request, bool automatic,
                              std::optional<remote::Client> client);

  const std::string home_dir_;
  const std::string user_home_;
  const std::string addr_;
  const std::string token_;
  const std::string version_;
  const std::function<void()> on_quit_;
  const std::function<base::Status(const std::string& url)> open_browser_;
  const std::function<base::Time()> now_;
  const bool skip_persist_;
  const std::shared_ptr<const Mux> mux_;

  mutable std::mutex mu_;  // guards the fields below up to base_url_
  std::shared_ptr<tray::Controller> tray_;
  base::Context lifecycle_ctx_;
  base::Context watch_ctx_;  // ends the shutdown watcher
  std::unique_ptr<base::HttpServer> http_;
  bool started_ = false;
  int port_ = 0;
  std::string base_url_;

  std::mutex shutdown_mu_;  // one shutdown at a time
  TaskGroup bg_;
  std::thread codex_watcher_;  // joined by Shutdown; set under mu_
  EventHub events_;

  AuthCache auth_cache_;         // authCacheMu, authCache
  LoginFlow login_;              // the browser sign-in and the last completed sign-in
  ScanSingleflight scans_;       // scanInflightMu, scanInflight
  sync::WorkerPool scan_workers_;  // the scans' and previews' threads, kept between requests; stopped by Shutdown
  std::mutex initial_connect_mu_;  // initialConnectMu: held for the whole first-run connect
  InitialSyncState initial_sync_;  // initialSyncMu, initialSync
  UpdateManager updates_;          // updateManager
  std::mutex assistant_mu_;
  std::unique_ptr<assistantManager> assistant_;  // made on first use, then kept

  relay::ArtifactGrants artifact_grants_;  // what the local artifact discoveries handed to the page
};

// Makes the console server; only the embedded web files can fail it.
base::Result<std::shared_ptr<Server>> NewServer(ServerOptions options);

}  // namespace tavoro::gui
