/*
 * Builds, starts and stops the local console server. NewServer settles the token and the language;
 * Start binds the port, publishes the address and contexts under mu_, and then launches the
 * background work; Shutdown takes the handles back out under the same lock and ends what they
 * stand for. Requests pass the security wrapper before the route table. Callbacks and long-lived
 * threads hold weak references, so they do not keep the server alive, while counted tasks hold a
 * shared one. The server must therefore be owned by a shared_ptr before Start is called.
 */
#include "internal/gui/server.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/config/config.h"
#include "internal/gui/assistant_manager.h"
#include "internal/capture/codex_watcher.h"
#include "internal/gui/discovery_file.h"
#include "internal/gui/routes.h"
#include "internal/gui/security.h"
#include "internal/gui/web_files.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/stale_files.h"

namespace tavoro::gui {

namespace {

// The whole deadline when the destructor or the watching thread shuts down. For a context without
// a deadline, each wait in Shutdown gets this much anew.
constexpr std::chrono::seconds kShutdownBudget{3};

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// "host:port" of the listen address.
base::Result<std::pair<std::string, int>> splitListenAddr(std::string_view addr) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:8080" gives "[::1]" and 8080.
  // Without a colon the port text is empty and the address is refused.
  const size_t colon = addr.rfind(':');
  const std::string_view port_text = colon == std::string_view::npos ? std::string_view() : addr.substr(colon + 1);
  int port = 0;
  bool valid = !port_text.empty() && port_text.size() <= 5;
  for (char c : port_text) {
    if (c < '0' || c > '9') valid = false;
    port = port * 10 + (c - '0');
  }
  // Five digits can still be too large, as in 99999. Port 0 is accepted and lets the system choose
  // a free one.
  if (!valid || port > 65535) return base::Fail(base::Errorf("listen tcp {}: invalid port", addr));
  return std::pair{std::string(addr.substr(0, colon)), port};
}

// What is left of ctx's deadline; kShutdownBudget without one.
std::chrono::milliseconds remaining(const base::Context& ctx) {
  // Read afresh for each wait, so successive waits share one deadline: if the HTTP server takes 2
  // of 3 seconds, the tasks get the last one.
  auto deadline = ctx.Deadline();
  if (!deadline) return kShutdownBudget;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Now());
  // A deadline already past gives 0, not a negative wait.
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

base::Result<std::shared_ptr<Server>> NewServer(ServerOptions options) {
  std::string token = trimmed(options.Token);
  if (token.empty()) token = generateLocalToken();
  const auto files = EmbeddedWebFiles();
  // Checked before the language is set, so a failed creation leaves the language preference as it
  // was.
  if (std::none_of(files.begin(), files.end(), [](const EmbeddedFile& f) { return f.name == "index.html"; })) {
    return base::Fail(base::Error("web console: index.html is not embedded"));
  }
  // A language given in the options wins over the settings file. If the settings cannot be loaded,
  // the preference becomes empty.
  if (std::string language = trimmed(options.Language); !language.empty()) {
    i18n::SetPreference(language);
  } else {
    config::LoadResult settings = config::LoadFileFrom(options.HomeDir);
    i18n::SetPreference(settings.status ? settings.config.Language : "");
  }
  return std::make_shared<Server>(std::move(options), std::move(token), buildMux());
}

Server::Server(ServerOptions options, std::string token, std::shared_ptr<const Mux> mux)
    : home_dir_(trimmed(options.HomeDir)),
      user_home_([&] {
        std::string home = trimmed(options.UserHome);
        if (home.empty()) home = base::UserHomeDir().value_or("");
        return home;
      }()),
      addr_([&] {
        std::string addr = trimmed(options.Addr);
        return addr.empty() ? std::string("127.0.0.1:0") : addr;
      }()),
      token_(std::move(token)),
      version_([&] {
        std::string version = trimmed(options.Version);
        return version.empty() ? std::string(kDefaultVersion) : version;
      }()),
      on_quit_(std::move(options.OnQuit)),
      open_browser_(std::move(options.OpenBrowser)),
      now_(options.Now ? std::move(options.Now) : std::function<base::Time()>([] { return base::Now(); })),
      skip_persist_(options.SkipPersist),
      mux_(std::move(mux)),
      tray_(std::move(options.Tray)),
      updates_(options.UpdateProgramPath) {}

// The lock is let go before Shutdown, which takes mu_ itself. Cancelling the watch context also
// releases the thread parked in Start, and its weak reference can no longer be locked. After an
// earlier Shutdown http_ is null and nothing is repeated.
Server::~Server() {
  bool running = false;
  {
    std::lock_guard lock(mu_);
    running = http_ != nullptr;
    watch_ctx_.Cancel();
  }
  if (running) (void)Shutdown(base::Context::WithTimeout(base::Context::Background(), kShutdownBudget));
}

// Empty until Start has bound the port; Shutdown does not clear it.
std::string Server::URL() const {
  std::lock_guard lock(mu_);
  return base_url_;
}

// The token travels in the query, so the first page load is answered with the cookie. A tab of "
// #usage " and one of "usage" both end the address in "#usage".
std::string Server::AppURL(std::string_view tab) const {
  const std::string base_url = URL();
  if (base_url.empty()) return "";
  std::string url = fmt::format("{}/?token={}", base_url, base::QueryEscape(token_));
  std::string_view fragment = base::TrimSpace(tab);
  if (fragment.starts_with('#')) fragment.remove_prefix(1);
  if (!fragment.empty()) url += fmt::format("#{}", fragment);
  return url;
}

std::string Server::ConsentURL(std::string_view session_key) const {
  const std::string base_url = URL();
  if (base_url.empty()) return "";
  // Escaping keeps a '&' or '#' inside the session key from ending the parameter early.
  return fmt::format("{}/?token={}&view=consent&session_key={}", base_url, base::QueryEscape(token_),
                     base::QueryEscape(session_key));
}

void Server::SetTray(std::shared_ptr<tray::Controller> controller) {
  std::lock_guard lock(mu_);
  tray_ = std::move(controller);
}

// Returns a shared owner, so the controller outlives a SetTray that replaces it meanwhile.
std::shared_ptr<tray::Controller> Server::tray() const {
  std::lock_guard lock(mu_);
  return tray_;
}

int Server::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

// This is the context given to Start, not the watch context derived from it: cancelling watch_ctx_
// does not end work bound to this one.
base::Context Server::lifecycleContext() const {
  std::lock_guard lock(mu_);
  return lifecycle_ctx_;
}

void Server::ServeHTTP(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  // The header filter set in Start has already refused bad requests by now, but the wrapper is
  // also what sets the cookie, and it covers direct calls of ServeHTTP.
  withSecurity(request, w, token_, [this](const base::HttpServerRequest& r, base::ResponseWriter& out) {
    mux_->Dispatch(*this, r, out);
  });
}

base::Status Server::Start(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (started_) return base::Fail(base::Error("console server: already started"));
    // Not reset when a later step fails, so a server gets one attempt to start.
    started_ = true;
  }
  auto addr = splitListenAddr(addr_);
  if (!addr) return base::Fail(addr.error());
  // Downloads left by an update that was killed with an earlier console.
  updater::RemoveStaleDownloads(base::Join({home_dir_, "updates"}), now_());

  auto http = std::make_unique<base::HttpServer>();
  base::HttpServerOptions options;
  options.host = addr->first;
  options.port = addr->second;
  // The callbacks own the route table and a copy of the token instead of pointing at the server,
  // so they stay valid if it is destroyed first.
  options.body_limit = [mux = mux_](std::string_view path) { return mux->BodyLimit(path); };
  // Connections without the token are turned away before they can send (or hold back) a body.
  options.header_filter = [token = token_](const base::HttpServerRequest& request, base::ResponseWriter& w) {
    return passesSecurity(request, w, token);
  };
  options.reply_headers = consoleReplyHeaders();
  options.stream_body = [mux = mux_](std::string_view path) { return mux->StreamsBody(path); };
  // Handlers run on the HTTP server's threads; a request that arrives while the server is being
  // destroyed finds nothing to serve it.
  std::weak_ptr<Server> weak = weak_from_this();
  auto bound = http->Start(options, [weak](const base::HttpServerRequest& request, base::ResponseWriter& w) {
    // The locked reference keeps the server alive until this request is answered.
    if (auto self = weak.lock()) {
      self->ServeHTTP(request, w);
    } else {
      w.SetStatus(503);
    }
  });
  if (!bound) return base::Fail(bound.error());

  // The port really bound, which the options do not tell when they ask for port 0.
  const std::string base_url = fmt::format("http://127.0.0.1:{}", *bound);
  // Ended by ctx, or by our own shutdown so the watcher does not outlive the server.
  const base::Context watch = base::Context::WithCancel(ctx);
  {
    std::lock_guard lock(mu_);
    lifecycle_ctx_ = ctx;
    watch_ctx_ = watch;
    http_ = std::move(http);
    port_ = *bound;
    base_url_ = base_url;
  }
  if (!skip_persist_) {
    // A console that cannot be discovered still serves.
    (void)SaveGUIConfig(home_dir_, getpid(), *bound, base_url, token_, version_, now_());
  }
  // Waits for the context to end; the hour limits a single wait, not the whole. When the server's
  // own Shutdown did the cancelling, the call below waits for it to finish and finds http_ already
  // taken.
  std::thread([weak, watch] {
    while (!watch.WaitFor(std::chrono::hours(1))) {
    }
    if (auto self = weak.lock()) {
      (void)self->Shutdown(base::Context::WithTimeout(base::Context::Background(), kShutdownBudget));
    }
  }).detach();
  if (!skip_persist_) startSessionTasks(watch);
  SyncTrayState();
  return {};
}

// Start must have stored the lifecycle context before this runs, because the counted task reads it
// from there. The Codex watcher and the scheduler use the watch context passed in.
void Server::startSessionTasks(const base::Context& ctx) {
  // Each comes with its own subsystem and binds to ctx: the first-run agent connect followed by the
  // initial sync (counted in bg_), the Codex rollout watcher, the received-relay poller and the
  // assistant's report scheduler.
  startCountedTask([this](const base::Context& first_run) {
    (void)ensureInitialAutoConnect();
    (void)runInitialSyncIfNeeded(first_run);
  });
  capture::CodexWatcherOptions watcher;
  watcher.HomeDir = home_dir_;
  watcher.UserHome = user_home_;
  watcher.Now = now_;
  // Once the server is gone nobody is asked.
  watcher.TriggerConsent = [weak = weak_from_this()](const std::string& key, const std::string& title,
                                                     const std::string& path) {
    if (std::shared_ptr<Server> self = weak.lock()) self->triggerLocalConsent(key, title, path);
  };
  std::thread thread = capture::startCodexWatcher(ctx, std::move(watcher));
  {
    // Handed over under the lock so that Shutdown can take the handle out and join the thread.
    std::lock_guard lock(mu_);
    codex_watcher_ = std::move(thread);
  }
  assistant().startScheduler(
      ctx,
      [weak = weak_from_this()](const base::Context& job_ctx, const assistant::DueJob& job) -> base::Status {
        // A job that falls due after the server is gone counts as done without running.
        if (std::shared_ptr<Server> self = weak.lock()) return self->executeScheduledReport(job_ctx, job);
        return {};
      },
      now_);
  startRelayPoller();
}

base::Status Server::Shutdown(const base::Context& ctx) {
  // A second caller waits for the first to finish, then goes through the same steps with http_ and
  // the watcher handle already gone.
  std::lock_guard serial(shutdown_mu_);
  events_.CloseAll();
  std::unique_ptr<base::HttpServer> http;
  std::thread codex_watcher;
  {
    // Handles are moved out here and waited for after the lock is released. Joining while holding
    // mu_ would hang if the joined thread called something like URL(), which needs the same lock.
    std::lock_guard lock(mu_);
    http = std::move(http_);
    watch_ctx_.Cancel();
    codex_watcher = std::move(codex_watcher_);
  }
  // The watcher ends at its next look at the cancelled context. When the last owner of the server
  // lets go on the watcher's own thread (a consent it asked for), that thread cannot wait for itself.
  if (codex_watcher.joinable()) {
    if (codex_watcher.get_id() == std::this_thread::get_id()) {
      codex_watcher.detach();
    } else {
      // Not limited by ctx: it returns when the watcher thread does.
      codex_watcher.join();
    }
  }
  assistantManager* assistant = nullptr;
  {
    // Engine runs end with their process groups; a console that never used the assistant has none.
    std::lock_guard lock(assistant_mu_);
    assistant = assistant_.get();
  }
  if (assistant) assistant->shutdown();
  // The discovery entry goes before the server stops listening, so newcomers are not sent to a
  // closing port.
  if (!skip_persist_) RemoveGUIConfig(home_dir_, token_);
  base::Status result;
  // The caller learns how the HTTP stop went; the outcome of the waits below is dropped. Without a
  // running server the result stays a success.
  if (http) result = http->Shutdown(remaining(ctx));
  scan_workers_.Stop();
  (void)bg_.WaitUntil(std::chrono::steady_clock::now() + remaining(ctx));
  if (assistant) (void)assistant->waitScheduler(std::chrono::steady_clock::now() + remaining(ctx));
  return result;
}

void Server::startCountedTask(std::function<void(const base::Context&)> task) {
  const base::Context ctx = lifecycleContext();
  // Counted before the thread exists, so a Shutdown that begins right afterwards already waits for
  // the task.
  bg_.Add();
  try {
    // The shared reference keeps bg_ alive until Done has run. If it is the last one, the server
    // is destroyed on this thread.
    std::thread([self = shared_from_this(), ctx, task = std::move(task)] {
      task(ctx);
      self->bg_.Done();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be created: the task is dropped and its count given back, or Shutdown would
    // wait out its time for nothing.
    bg_.Done();
  }
}

}  // namespace tavoro::gui
