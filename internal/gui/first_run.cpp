// The console's first-run work: the one-time agent connect of a data home and the initial 30-day
// sync and upload of a signed-in account.
#include "internal/gui/first_run.h"

#include <system_error>
#include <thread>

#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/gui/agent_connection.h"
#include "internal/gui/auth_state.h"
#include "internal/gui/server.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/sync/selected_sync.h"
#include "internal/uploader/uploader.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

constexpr std::chrono::seconds kInitialUploadTimeout{120};

// Signed in (server and key) and never synced.
bool initialSyncDue(const config::LoadResult& settings) {
  return settings.status && !base::TrimSpace(settings.config.APIKey).empty() &&
         !base::TrimSpace(settings.config.ServerURL).empty() && base::TrimSpace(settings.config.InitialSyncAt).empty();
}

// The same account as `before`: the mark must not land on a sign-out or another account.
bool sameAccount(const config::Config& before, const config::Config& now) {
  return trimServerURL(before.ServerURL) == trimServerURL(now.ServerURL) &&
         base::TrimSpace(before.APIKey) == base::TrimSpace(now.APIKey);
}

}  // namespace

initialSyncStatus Server::getInitialSyncStatus() const { return initial_sync_.Get(); }

std::vector<installer::Target> Server::ensureInitialAutoConnect() {
  std::lock_guard serial(initial_connect_mu_);
  policy::LoadResult current = policy::LoadFrom(home_dir_);
  if (!current.status || current.policy.InitialConnectDone) return {};
  std::vector<installer::Target> connected = autoConnectDetectedAgents(user_home_, home_dir_);
  // Marked even when nothing was found, so the connect runs once per data home.
  (void)policy::Update(home_dir_, [](policy::Policy& p) -> base::Status {
    p.InitialConnectDone = true;
    return {};
  });
  if (!connected.empty()) notifyStateChanged();
  return connected;
}

void Server::triggerInitialSyncAsync(const base::Context& ctx) {
  if (ctx.Done()) return;
  if (!initialSyncDue(config::LoadFrom(home_dir_))) return;
  bg_.Add();
  try {
    std::thread([self = shared_from_this(), ctx] {
      (void)self->runInitialSyncIfNeeded(ctx);
      self->bg_.Done();
    }).detach();
  } catch (const std::system_error&) {
    bg_.Done();
  }
}

std::pair<initialSyncStatus, bool> Server::runInitialSyncIfNeeded(const base::Context& ctx) {
  if (ctx.Done()) return {getInitialSyncStatus(), false};
  config::LoadResult loaded = config::LoadFrom(home_dir_);
  if (!initialSyncDue(loaded)) return {getInitialSyncStatus(), false};
  const config::Config settings = loaded.config;

  const policy::Policy current = policy::LoadFrom(home_dir_).policy;
  if (current.FrontendEnabled &&
      (current.UploadMode == policy::kUploadModeManual || policy::IsPaused(current, now_()))) {
    return {getInitialSyncStatus(), false};
  }
  if (!initial_sync_.TryBegin()) return {getInitialSyncStatus(), false};

  json::Object started;
  started.Set("days", kInitialSyncDays);
  Broadcast("initial_sync_started", json::Value(std::move(started)));

  sync::SyncAllOptions options;
  options.HomeDir = home_dir_;
  options.UserHome = user_home_;
  options.Config = settings;
  options.Days = kInitialSyncDays;
  options.Now = now_;
  base::Result<sync::Summary> summary = sync::SyncAllLocalSessions(std::move(options));

  uploader::FlushResult upload;
  if (summary && summary->EventsQueued > 0) {
    if (auto q = queue::New(home_dir_)) {
      upload = uploader::FlushQueue(base::Context::WithTimeout(ctx, kInitialUploadTimeout), *q,
                                    uploader::NewClient(settings));
    } else {
      upload.status = base::Fail(q.error());
    }
  }

  if (summary && !ctx.Done()) {
    config::LoadResult again = config::LoadFrom(home_dir_);
    if (again.status && sameAccount(settings, again.config)) {
      // The mark goes into the file's own record: overrides from the environment are never written.
      config::LoadResult file = config::LoadFileFrom(home_dir_);
      if (file.status) {
        file.config.InitialSyncAt = base::FormatRFC3339UTC(now_());
        (void)config::Save(home_dir_, file.config);
      }
    }
  }

  initialSyncStatus done;
  done.Completed = summary.has_value();
  done.Days = kInitialSyncDays;
  if (summary) {
    done.SessionsSynced = summary->SessionsScanned;
    done.EventsQueued = summary->EventsQueued;
  }
  done.EventsUploaded = upload.Uploaded;
  done.RemainingQueue = upload.Remaining;
  if (!summary) {
    done.Error = summary.error().message();
  } else if (!upload.status) {
    done.Error = upload.status.error().message();
  }
  done.CompletedAt = base::FormatRFC3339UTC(now_());
  initial_sync_.Finish(done);

  Broadcast("initial_sync_done", initialSyncStatusToJSON(done));
  notifyStateChanged();
  return {done, true};
}

}  // namespace tavoro::gui
