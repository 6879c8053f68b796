#include "internal/gui/routes.h"

#include <algorithm>

#include "internal/gui/reply.h"
#include "internal/gui/server.h"

namespace tavoro::gui {

namespace {

// Routes that read no body, and the web files, take at most this much.
constexpr size_t kSmallBodyLimit = size_t{64} << 10;
// Raw artifact uploads: room above the 50 MiB limit, so the route itself answers a body just over it.
constexpr size_t kArtifactBodyLimit = (size_t{51} << 20);

}  // namespace

void Mux::Handle(std::string path, Route route) { routes_[std::move(path)] = std::move(route); }

const Route* Mux::Find(std::string_view path) const {
  auto it = routes_.find(path);
  return it == routes_.end() ? nullptr : &it->second;
}

size_t Mux::BodyLimit(std::string_view path) const {
  const Route* route = Find(path);
  return route ? route->body_limit : kSmallBodyLimit;
}

bool Mux::StreamsBody(std::string_view path) const {
  const Route* route = Find(path);
  return route != nullptr && route->stream_body;
}

void Mux::Dispatch(Server& server, const base::HttpServerRequest& request, base::ResponseWriter& w) const {
  const Route* route = Find(request.path);
  if (route == nullptr) {
    server.handleStatic(request, w);
    return;
  }
  // Methods are matched exactly: HEAD is not GET here.
  if (!route->methods.empty() &&
      std::find(route->methods.begin(), route->methods.end(), request.method) == route->methods.end()) {
    writeError(w, 405, "method not allowed");
    return;
  }
  (server.*(route->handler))(request, w);
}

std::shared_ptr<const Mux> buildMux() {
  auto mux = std::make_shared<Mux>();
  mux->Handle("/api/local/ping", {{"GET"}, &Server::handlePing, kSmallBodyLimit});
  mux->Handle("/api/local/events", {{"GET"}, &Server::handleSSE, kSmallBodyLimit});
  mux->Handle("/api/local/status", {{"GET"}, &Server::handleStatus, kSmallBodyLimit});
  mux->Handle("/api/local/language", {{"GET", "PUT", "POST"}, &Server::handleLanguage, kJSONBodyLimit});
  mux->Handle("/api/local/policy", {{"GET", "PUT", "POST"}, &Server::handlePolicy, kJSONBodyLimit});
  mux->Handle("/api/local/policy/pause", {{"POST"}, &Server::handlePolicyPause, kJSONBodyLimit});
  mux->Handle("/api/local/policy/resume", {{"POST"}, &Server::handlePolicyResume, kSmallBodyLimit});
  mux->Handle("/api/local/policy/project-rule", {{"POST", "DELETE"}, &Server::handleProjectRule, kJSONBodyLimit});
  mux->Handle("/api/local/pending", {{"GET"}, &Server::handlePendingList, kSmallBodyLimit});
  mux->Handle("/api/local/pending/detail", {{"GET"}, &Server::handlePendingDetail, kSmallBodyLimit});
  mux->Handle("/api/local/pending/resolve", {{"POST"}, &Server::handlePendingResolve, kJSONBodyLimit});
  mux->Handle("/api/local/pending/dismiss", {{"POST"}, &Server::handlePendingDismiss, kJSONBodyLimit});
  mux->Handle("/api/local/window/open", {{"POST"}, &Server::handleWindowOpen, kJSONBodyLimit});
  mux->Handle("/api/local/sync/scan", {{"POST"}, &Server::handleSyncScan, kJSONBodyLimit});
  mux->Handle("/api/local/sync/preview", {{"POST"}, &Server::handleSyncPreview, kJSONBodyLimit});
  mux->Handle("/api/local/sync/run", {{"POST"}, &Server::handleSyncRun, kJSONBodyLimit});
  mux->Handle("/api/local/queue/flush", {{"POST"}, &Server::handleQueueFlush, kSmallBodyLimit});
  mux->Handle("/api/local/queue/clear", {{"POST"}, &Server::handleQueueClear, kSmallBodyLimit});
  mux->Handle("/api/local/redact/preview", {{"POST"}, &Server::handleRedactPreview, kJSONBodyLimit});
  mux->Handle("/api/local/auth/login/start", {{"POST"}, &Server::handleAuthLoginStart, kJSONBodyLimit});
  mux->Handle("/api/local/auth/exchange", {{"POST"}, &Server::handleAuthExchange, kJSONBodyLimit});
  mux->Handle("/api/local/deeplink", {{"POST"}, &Server::handleDeepLink, kJSONBodyLimit});
  mux->Handle("/api/local/auth/config", {{"POST"}, &Server::handleAuthConfig, kJSONBodyLimit});
  mux->Handle("/api/local/auth/logout", {{"POST"}, &Server::handleAuthLogout, kSmallBodyLimit});
  mux->Handle("/api/local/hooks/install", {{"POST"}, &Server::handleHooksInstall, kJSONBodyLimit});
  mux->Handle("/api/local/hooks/uninstall", {{"POST"}, &Server::handleHooksUninstall, kJSONBodyLimit});
  mux->Handle("/api/local/agents/detect", {{"POST"}, &Server::handleAgentsDetect, kJSONBodyLimit});
  mux->Handle("/api/local/agents/config", {{"POST"}, &Server::handleAgentsConfig, kJSONBodyLimit});
  mux->Handle("/api/local/agents/pick-path", {{"POST"}, &Server::handleAgentsPickPath, kJSONBodyLimit});
  mux->Handle("/api/local/autostart", {{"POST"}, &Server::handleAutoStart, kJSONBodyLimit});
  mux->Handle("/api/local/update/check", {{"GET"}, &Server::handleUpdateCheck, kSmallBodyLimit});
  mux->Handle("/api/local/update/apply", {{"POST"}, &Server::handleUpdateApply, kJSONBodyLimit});
  mux->Handle("/api/local/update/open-download", {{"POST"}, &Server::handleUpdateOpenDownload, kJSONBodyLimit});
  mux->Handle("/api/local/quit", {{"POST"}, &Server::handleQuit, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/status", {{"GET"}, &Server::handleAssistantStatus, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/config", {{"GET", "PUT", "POST"}, &Server::handleAssistantConfig, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/mcp/sync", {{"POST"}, &Server::handleAssistantMCPSync, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/engine/login", {{"POST"}, &Server::handleAssistantEngineLogin, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/chats", {{"GET", "POST", "DELETE"}, &Server::handleAssistantChats, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/chats/detail", {{"GET"}, &Server::handleAssistantChatDetail, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/chat/send", {{"POST"}, &Server::handleAssistantChatSend, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/chat/abort", {{"POST"}, &Server::handleAssistantChatAbort, kJSONBodyLimit});
  mux->Handle("/api/local/assistant/reports", {{"GET", "DELETE"}, &Server::handleAssistantReports, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/reports/detail", {{"GET"}, &Server::handleAssistantReportDetail, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/reports/export", {{"GET"}, &Server::handleAssistantReportExport, kSmallBodyLimit});
  mux->Handle("/api/local/assistant/reports/generate", {{"POST"}, &Server::handleAssistantReportGenerate, kJSONBodyLimit});
  mux->Handle("/api/local/notify/consent", {{"POST"}, &Server::handleNotifyConsent, kJSONBodyLimit});
  mux->Handle("/api/local/remote/overview", {{}, &Server::handleRemoteOverview, kSmallBodyLimit});
  mux->Handle("/api/local/remote/sessions", {{}, &Server::handleRemoteSessions, kSmallBodyLimit});
  mux->Handle("/api/local/remote/sessions/detail", {{}, &Server::handleRemoteSessionDetail, kSmallBodyLimit});
  mux->Handle("/api/local/remote/sessions/batch-delete", {{}, &Server::handleRemoteSessionsBatchDelete, kJSONBodyLimit});
  mux->Handle("/api/local/remote/colleagues", {{}, &Server::handleRemoteColleagues, kSmallBodyLimit});
  mux->Handle("/api/local/remote/shares", {{}, &Server::handleRemoteShares, kJSONBodyLimit});
  mux->Handle("/api/local/remote/shares/detail", {{}, &Server::handleRemoteShareDetail, kSmallBodyLimit});
  mux->Handle("/api/local/remote/shares/ack", {{}, &Server::handleRemoteShareAck, kJSONBodyLimit});
  mux->Handle("/api/local/remote/share-links", {{}, &Server::handleRemoteShareLinks, kJSONBodyLimit});
  mux->Handle("/api/local/remote/shares/artifacts", {{}, &Server::handleShareArtifacts, kArtifactBodyLimit, true});
  mux->Handle("/api/local/remote/share-links/artifacts", {{}, &Server::handleShareLinkArtifacts, kArtifactBodyLimit, true});
  mux->Handle("/api/local/remote/shares/artifacts/from-path", {{}, &Server::handleShareArtifactFromPath, kJSONBodyLimit});
  mux->Handle("/api/local/remote/share-links/artifacts/from-path",
              {{}, &Server::handleShareLinkArtifactFromPath, kJSONBodyLimit});
  mux->Handle("/api/local/remote/shares/artifacts/download", {{}, &Server::handleShareArtifactDownload, kSmallBodyLimit});
  mux->Handle("/api/local/sessions/artifacts", {{"POST"}, &Server::handleSessionArtifacts, kJSONBodyLimit});
  mux->Handle("/api/local/relay/analyze-artifacts", {{"POST"}, &Server::handleRelayAnalyzeArtifacts, kJSONBodyLimit});
  mux->Handle("/api/local/relay/analyze-artifacts/abort",
              {{"POST"}, &Server::handleRelayArtifactsJobAbort, kJSONBodyLimit});
  mux->Handle("/api/local/remote/shares/auto-artifacts",
              {{"POST"}, &Server::handleRemoteShareAutoArtifacts, kJSONBodyLimit});
  mux->Handle("/api/local/remote/shares/auto-artifacts/abort",
              {{"POST"}, &Server::handleRelayArtifactsJobAbort, kJSONBodyLimit});
  return mux;
}

}  // namespace tavoro::gui
