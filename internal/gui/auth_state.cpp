#include "internal/gui/auth_state.h"

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"

namespace tavoro::gui {

namespace {

base::Error invalidServerURL() {
  const std::string_view example = config::DefaultServerURL();
  return base::Error(i18n::Pickf("服务地址格式无效，请以 http:// 或 https:// 开头（例如 {}）",
                                 "Invalid server URL. Please start with http:// or https:// (e.g. {}).", example));
}

}  // namespace

std::string trimServerURL(std::string_view url) {
  std::string_view trimmed = base::TrimSpace(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

base::Result<std::string> normalizeServerURL(std::string_view text) {
  const std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return std::string();
  if (trimmed.find_first_of(" \t\r\n") != std::string_view::npos) return base::Fail(invalidServerURL());
  auto parsed = base::ParseURL(trimmed);
  if (!parsed) return base::Fail(invalidServerURL());
  const std::string scheme = base::ToLowerASCII(base::TrimSpace(parsed->scheme));
  if ((scheme != "http" && scheme != "https") || base::TrimSpace(parsed->host).empty()) {
    return base::Fail(invalidServerURL());
  }
  return trimServerURL(trimmed);
}

std::string AuthCache::Key(std::string_view server_url, std::string_view api_key) {
  return fmt::format("{}|{}", trimServerURL(server_url), base::TrimSpace(api_key));
}

std::optional<remoteAuthStatus> AuthCache::Lookup(const std::string& key, base::Time now) const {
  std::lock_guard lock(mu_);
  if (key_ != key || checked_at_ == base::Time{} || now - checked_at_ >= kAuthCacheTTL) return std::nullopt;
  return status_;
}

void AuthCache::Store(std::string key, base::Time checked_at, remoteAuthStatus status) {
  std::lock_guard lock(mu_);
  key_ = std::move(key);
  checked_at_ = checked_at;
  status_ = std::move(status);
}

void AuthCache::Invalidate() {
  std::lock_guard lock(mu_);
  key_.clear();
  checked_at_ = base::Time{};
  status_ = {};
}

std::optional<int64_t> LoginFlow::Begin(const base::Context& cancel, std::string server_url) {
  std::lock_guard lock(mu_);
  if (busy_) return std::nullopt;
  busy_ = true;
  cancel_ = cancel;
  server_url_ = trimServerURL(server_url);
  return ++seq_;
}

std::optional<std::string> LoginFlow::RunningServer() const {
  std::lock_guard lock(mu_);
  if (!busy_) return std::nullopt;
  return server_url_;
}

void LoginFlow::End(int64_t seq) {
  std::lock_guard lock(mu_);
  if (seq_ != seq) return;
  busy_ = false;
  cancel_.reset();
}

void LoginFlow::CancelPending() {
  std::optional<base::Context> cancel;
  {
    std::lock_guard lock(mu_);
    cancel = std::exchange(cancel_, std::nullopt);
    busy_ = false;
    ++seq_;
  }
  if (cancel) cancel->Cancel();
}

void LoginFlow::RecordSuccess(base::Time at, std::string server_url) {
  std::lock_guard lock(mu_);
  last_ = {at, trimServerURL(server_url)};
}

LoginFlow::Success LoginFlow::LastSuccess() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace tavoro::gui
