#include "appshell/sse_client.h"

#include "appshell/event_stream_parser.h"
#include "internal/base/http_client.h"
#include "internal/base/url.h"

namespace tavoro::appshell {
namespace {

constexpr std::chrono::seconds kReconnectDelay{2};

}  // namespace

SSEClient::SSEClient(ShellPlatform& platform, std::string baseURL, std::string token, bool native_notify,
                     std::function<void(const std::string&, const std::string&)> onEvent)
    : platform_(platform),
      baseURL_(std::move(baseURL)),
      token_(std::move(token)),
      native_notify_(native_notify),
      onEvent_(std::move(onEvent)) {}

SSEClient::~SSEClient() { stop(); }

std::string SSEClient::StreamURL(const std::string& baseURL, bool native_notify) {
  return baseURL + "/api/local/events" + (native_notify ? "?native_notify=1" : "");
}

void SSEClient::start() {
  std::lock_guard lock(mu_);
  if (ctx_.Done() || reader_.joinable()) return;
  reader_ = std::thread([this] { run(); });
}

void SSEClient::stop() {
  *stopped_ = true;
  ctx_.Cancel();
  std::lock_guard lock(mu_);
  if (reader_.joinable()) reader_.join();
}

void SSEClient::run() {
  const std::string url = StreamURL(baseURL_, native_notify_);
  // An address that cannot be formed is given up silently: no connection, no retry.
  if (!base::ParseURL(url)) return;
  EventStreamParser parser;
  while (!ctx_.Done()) {
    parser.Reset();
    base::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "text/event-stream"}};
    if (!token_.empty()) request.headers.push_back({"X-Local-Token", token_});
    request.timeout = std::chrono::milliseconds(0);
    request.follow_redirects = false;
    request.max_body = 0;
    // A refusal's error page is no stream.
    request.on_response = [](int status, const base::HeaderList&) { return status == 200; };
    request.on_body = [&](std::string_view bytes) -> base::Status {
      for (StreamEvent& event : parser.Feed(bytes)) {
        platform_.PostToMain([on_event = onEvent_, stopped = stopped_, event = std::move(event)] {
          if (!*stopped) on_event(event.name, event.data);
        });
      }
      if (ctx_.Done()) return base::Fail(base::Error("event stream stopped"));
      return {};
    };
    (void)base::DoHTTP(request, ctx_);
    ctx_.WaitFor(kReconnectDelay);
  }
}

}  // namespace tavoro::appshell
