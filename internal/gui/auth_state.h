// What the console remembers about signing in: the last answer of the credentials check (reused for
// 30 seconds per server and key), the one browser sign-in that may run at a time, and when the last
// sign-in completed. Nothing of it is stored on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/remote/server_records.h"

namespace tavoro::gui {

// Keys of this prefix may only upload events: the identity request refuses them, so the server's
// health stands in for it.
inline constexpr std::string_view kIngestionKeyPrefix = "tvi_";
inline constexpr std::chrono::seconds kAuthCacheTTL{30};

// Trimmed, every trailing "/" removed.
std::string trimServerURL(std::string_view url);

// A server address as the user may enter it: blank gives "" without error; otherwise an http or
// https URL with a host and no white space inside, returned trimmed without trailing slashes.
base::Result<std::string> normalizeServerURL(std::string_view text);

// A sign-in route's answer: its status and either its reply object or {"error": ...}.
struct authReply {
  int status = 200;
  base::json::Value body;
};

struct remoteAuthStatus {
  bool connected = false;
  std::optional<remote::AuthMeResponse> authMe;
  std::string authError;
};

// cachedRemoteAuth with its own lock; the remote requests are made without it.
class AuthCache {
 public:
  // "<server>|<key>" of the trimmed values.
  static std::string Key(std::string_view server_url, std::string_view api_key);

  // The stored answer for this key while it is younger than kAuthCacheTTL at `now`.
  std::optional<remoteAuthStatus> Lookup(const std::string& key, base::Time now) const;
  void Store(std::string key, base::Time checked_at, remoteAuthStatus status);
  void Invalidate();

 private:
  mutable std::mutex mu_;
  std::string key_;
  base::Time checked_at_{};  // zero: nothing stored
  remoteAuthStatus status_;
};

// The browser sign-in flow: at most one runs; every start and every reset advances the flow number,
// so the end of an older flow never clears the state of a newer one.
class LoginFlow {
 public:
  // The new flow's number, or nullopt while one runs. `cancel` ends the flow's context; `server_url`
  // is the server it signs in to.
  std::optional<int64_t> Begin(const base::Context& cancel, std::string server_url);
  // The running flow's server, if one runs.
  std::optional<std::string> RunningServer() const;
  // Clears the running state when `seq` is still the latest flow.
  void End(int64_t seq);
  // Ends the running flow, if any (its task then ends quietly).
  void CancelPending();

  void RecordSuccess(base::Time at, std::string server_url);
  struct Success {
    base::Time at{};  // zero: none since the console started
    std::string server_url;
  };
  Success LastSuccess() const;

 private:
  mutable std::mutex mu_;
  bool busy_ = false;
  int64_t seq_ = 0;
  std::optional<base::Context> cancel_;
  std::string server_url_;
  Success last_;
};

}  // namespace tavoro::gui
