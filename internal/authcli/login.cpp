#include "internal/authcli/login.h"

#include <algorithm>

#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

namespace tavoro::authcli {

namespace json = base::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxReplyBytes = size_t{1} << 20;
constexpr auto kDefaultPollInterval = std::chrono::milliseconds(1500);
constexpr auto kDefaultWait = std::chrono::seconds(600);
// Server-given times are capped so that they cannot overflow the clock.
constexpr int64_t kMaxServerSeconds = int64_t{1} << 28;

struct StartResponse {
  std::string RequestID;
  std::string PollSecret;
  std::string UserCode;
  std::string AuthorizeURL;
  int64_t ExpiresIn = 0;       // seconds
  int64_t PollIntervalMs = 0;  // milliseconds
};

base::Status FromJSON(const json::Value& value, StartResponse& out) {
  json::ObjectReader r(value, "start response");
  r.String("request_id", out.RequestID)
      .String("poll_secret", out.PollSecret)
      .String("user_code", out.UserCode)
      .String("authorize_url", out.AuthorizeURL)
      .Int64("expires_in", out.ExpiresIn)
      .Int64("poll_interval_ms", out.PollIntervalMs);
  return r.status();
}

std::string trimServer(std::string_view url) {
  std::string_view trimmed = base::TrimSpace(url);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// The given address, else the settings' one, else the built-in default server.
std::string baseAddress(std::string_view server_url, const config::Config& base_config) {
  std::string address = trimServer(server_url);
  if (address.empty()) address = trimServer(base_config.ServerURL);
  if (address.empty()) address = trimServer(config::DefaultServerURL());
  return address;
}

// Sign-in requests carry no Authorization header: the poll secret or the code proves the caller.
base::Result<base::HttpResponse> postJSON(const base::Context& ctx,
                                          const std::optional<remote::HTTPClientOptions>& client,
                                          const std::string& url, std::string body) {
  base::HttpRequest http;
  http.method = "POST";
  http.url = url;
  http.headers = {{"Content-Type", "application/json"}};
  http.body = std::move(body);
  http.timeout = client ? client->Timeout : remote::kDefaultHTTPTimeout;
  http.max_body = kMaxReplyBytes;
  return base::DoHTTP(http, ctx);
}

// One poll; a 401 reads as the status "unauthorized" without decoding the body.
base::Result<PollResponse> pollOnce(const base::Context& ctx, const std::optional<remote::HTTPClientOptions>& client,
                                    const std::string& base_url, const std::string& poll_body) {
  auto reply = postJSON(ctx, client, base_url + "/api/auth/cli/poll", poll_body);
  if (!reply) return base::Fail(reply.error());
  if (reply->status == 401) return PollResponse{"unauthorized", std::nullopt, "unauthorized poll secret"};
  auto parsed = json::Parse(reply->body);
  if (!parsed) return base::Fail(parsed.error());
  PollResponse poll;
  if (auto st = FromJSON(*parsed, poll); !st) return base::Fail(st.error());
  return poll;
}

class Printer {
 public:
  explicit Printer(base::Output* out) : out_(out) {}
  void Line(std::string_view text) {
    if (out_ != nullptr) {
      *out_ << text << '\n';
      out_->Flush();
    }
  }

 private:
  base::Output* out_;
};

// Asks for a sign-in request and checks that it can be polled and shown.
base::Result<StartResponse> startLogin(const base::Context& ctx, const std::optional<remote::HTTPClientOptions>& client,
                                       const std::string& base_url) {
  auto reply = postJSON(ctx, client, base_url + "/api/auth/cli/start", "{}");
  if (!reply) {
    return base::Fail(base::Error::WithCause(
        i18n::Pickf("连接服务端失败 {}: {}", "contact server {}: {}", base_url, reply.error().message()),
        reply.error()));
  }
  if (reply->status != 200) {
    return base::Fail(base::Error(i18n::Pickf("发起登录失败 ({}): {}", "start login failed ({}): {}", reply->status,
                                              TerminalText(base::TrimSpace(reply->body)))));
  }
  StartResponse start;
  auto parsed = json::Parse(reply->body);
  base::Status decoded = parsed ? FromJSON(*parsed, start) : base::Status(base::Fail(parsed.error()));
  if (!decoded) {
    return base::Fail(base::Error::WithCause(
        i18n::Pickf("解析登录启动响应失败: {}", "decode login start response: {}", decoded.error().message()),
        decoded.error()));
  }
  if (start.RequestID.empty() || start.PollSecret.empty() || start.AuthorizeURL.empty()) {
    return base::Fail(
        base::Error(i18n::Pick("服务端返回的登录会话信息不完整", "server returned incomplete login session")));
  }
  return start;
}

void showAndOpen(Printer& out, const StartResponse& start, const LoginOptions& options) {
  out.Line(i18n::Pick("正在打开浏览器进行 Tavoro 登录...", "Opening browser for Tavoro login..."));
  out.Line(i18n::Pick("  授权地址", "  Authorize URL ") + ": " + TerminalText(start.AuthorizeURL));
  out.Line(i18n::Pick("  确认码  ", "  Confirm Code  ") + ": " + TerminalText(start.UserCode));
  if (options.NoBrowser) {
    out.Line(i18n::Pick("已禁用自动打开浏览器，请手动打开上方授权地址。",
                        "Browser auto-open disabled. Please open the URL above manually."));
  } else {
    // The address comes from the server: only a web address is handed to the opener.
    base::Status opened =
        IsBrowsableURL(start.AuthorizeURL)
            ? (options.OpenBrowser ? options.OpenBrowser(start.AuthorizeURL) : OpenSystemBrowser(start.AuthorizeURL))
            : base::Status(base::Fail(base::Error("not an http or https address")));
    if (!opened) {
      out.Line(i18n::Pickf("无法自动打开浏览器（{}），请手动打开上方授权地址。",
                           "Could not open browser automatically ({}). Please open the URL above manually.",
                           opened.error().message()));
    }
  }
  out.Line(i18n::Pick("等待浏览器确认中...", "Waiting for browser confirmation..."));
}

std::string pollBody(const StartResponse& start) {
  json::Object body;
  body.Set("poll_secret", json::Value(start.PollSecret));
  body.Set("request_id", json::Value(start.RequestID));
  return json::Write(json::Value(std::move(body)));
}

base::Error contextError(const base::Context& ctx) { return ctx.Err().value_or(base::ErrCanceled()); }

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t r = base::DecodeRune(text, i);
    if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) continue;
    base::AppendRune(out, r);
  }
  return out;
}

const base::Error& ErrAuthCodeConsumed() {
  static const base::Error& err = *new base::Error(base::Error::Sentinel("auth code consumed"));
  return err;
}

base::Result<LoginResult> Login(const base::Context& ctx, const LoginOptions& options) {
  const std::string base_url = baseAddress(options.ServerURL, options.BaseConfig);
  Printer out(options.Output);

  auto start = startLogin(ctx, options.HTTPClient, base_url);
  if (!start) return base::Fail(start.error());
  showAndOpen(out, *start, options);

  Clock::duration period = kDefaultPollInterval;
  if (options.PollInterval.count() >= 1) {
    period = options.PollInterval;
  } else if (start->PollIntervalMs >= 1) {
    period = std::chrono::milliseconds(std::min(start->PollIntervalMs, kMaxServerSeconds * 1000));
  }
  Clock::duration wait = kDefaultWait;
  if (options.Timeout.count() >= 1) {
    wait = options.Timeout;
  } else if (start->ExpiresIn >= 1) {
    wait = std::chrono::seconds(std::min(start->ExpiresIn, kMaxServerSeconds));
  }
  const Clock::time_point began = Clock::now();
  const Clock::time_point deadline = began + wait;
  const std::string body = pollBody(*start);

  // A ticker: the first poll one period after the start; ticks missed during a slow poll are dropped.
  Clock::time_point next_tick = began + period;
  while (true) {
    const auto until_tick = next_tick - Clock::now();
    if (until_tick.count() > 0) {
      if (ctx.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(until_tick))) return base::Fail(contextError(ctx));
    } else if (ctx.Done()) {
      return base::Fail(contextError(ctx));
    }
    const Clock::time_point now = Clock::now();
    next_tick += period * ((now - next_tick) / period + 1);
    if (now > deadline) {
      return base::Fail(
          base::Error(i18n::Pick("等待浏览器授权确认超时", "login timed out waiting for browser approval")));
    }

    auto poll = pollOnce(ctx, options.HTTPClient, base_url, body);
    if (!poll) continue;  // a lost or garbled reply: ask again on the next tick
    const std::string& status = poll->Status;
    if (status == "pending") continue;
    if (status == "approved") return mergeAuthConfig(base_url, *poll, start->UserCode, options.BaseConfig);
    if (status == "consumed") {
      return base::Fail(base::Error(i18n::Pick("该登录请求已被使用", "login request was already consumed")));
    }
    if (status == "expired") {
      return base::Fail(base::Error(i18n::Pick("登录请求已过期，请重新运行 'tavoro login'",
                                               "login request expired; please run 'tavoro login' again")));
    }
    if (!poll->Error.empty()) return base::Fail(base::Error(TerminalText(poll->Error)));
    return base::Fail(
        base::Error(i18n::Pickf("未知的登录状态: {}", "unexpected login status: {}", TerminalText(status))));
  }
}

base::Result<LoginResult> ExchangeCode(const base::Context& ctx, std::string_view server_url, std::string_view code,
                                       std::optional<remote::HTTPClientOptions> http_client,
                                       const config::Config& base_config) {
  const std::string base_url = baseAddress(server_url, base_config);
  const std::string_view trimmed_code = base::TrimSpace(code);
  if (trimmed_code.empty()) {
    return base::Fail(base::Error(i18n::Pick("请输入网页授权码", "please enter the web authorization code")));
  }
  json::Object request;
  request.Set("exchange_code", json::Value(trimmed_code));
  auto reply =
      postJSON(ctx, http_client, base_url + "/api/auth/cli/exchange", json::Write(json::Value(std::move(request))));
  if (!reply) {
    return base::Fail(
        base::Error::WithCause(i18n::Pickf("连接服务端失败 ({}): {}", "failed to connect to server ({}): {}", base_url,
                                           reply.error().message()),
                               reply.error()));
  }
  PollResponse poll;
  if (!base::TrimSpace(reply->body).empty()) {
    auto parsed = json::Parse(reply->body);
    if (!parsed || !FromJSON(*parsed, poll)) poll = PollResponse{};
  }
  const bool ok_status = reply->status >= 200 && reply->status <= 299;
  if (ok_status && poll.Status == "approved") return mergeAuthConfig(base_url, poll, "", base_config);
  const std::string error_text = TerminalText(base::TrimSpace(poll.Error));
  if (poll.Status == "consumed" || reply->status == 409) {
    return base::Fail(base::Error::Tagged(
        ErrAuthCodeConsumed(),
        error_text.empty() ? i18n::Pick("该授权码已被使用", "authorization code was already used") : error_text));
  }
  if (!error_text.empty()) return base::Fail(base::Error(error_text));
  return base::Fail(
      base::Error(i18n::Pickf("授权码验证失败 ({})", "authorization code verification failed ({})", reply->status)));
}

}  // namespace tavoro::authcli
