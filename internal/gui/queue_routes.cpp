// Pushing or emptying the upload queue by hand, and trying redaction terms on a text.
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/policy/policy.h"
#include "internal/queue/queue.h"
#include "internal/redact/redact.h"
#include "internal/uploader/uploader.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

constexpr std::chrono::seconds kFlushTimeout{30};

config::Config effectiveOrDefault(std::string_view home) {
  config::LoadResult loaded = config::LoadFrom(home);
  return loaded.status ? loaded.config : config::Config{};
}

}  // namespace

void Server::handleQueueFlush(const base::HttpServerRequest&, base::ResponseWriter& w) {
  const config::Config settings = effectiveOrDefault(home_dir_);
  auto q = queue::New(home_dir_);
  if (!q) {
    writeError(w, 500, q.error().message());
    return;
  }
  uploader::FlushResult flushed;
  {
    RequestContext request_ctx(w);
    flushed = uploader::FlushQueue(base::Context::WithTimeout(request_ctx.ctx(), kFlushTimeout), *q,
                                   uploader::NewClient(settings));
  }
  notifyStateChanged();
  if (!flushed.status) {
    const base::Error& err = flushed.status.error();
    writeError(w, base::Is(err, uploader::ErrServerURLNotConfigured()) ? 400 : 502, err.message());
    return;
  }
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("flushed", flushed.Uploaded);
  reply.Set("remaining", flushed.Remaining);
  reply.Set("locked_by_other", flushed.Busy);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleQueueClear(const base::HttpServerRequest&, base::ResponseWriter& w) {
  auto q = queue::New(home_dir_);
  if (!q) {
    writeError(w, 500, q.error().message());
    return;
  }
  auto items = q->List();
  if (!items) {
    writeError(w, 500, items.error().message());
    return;
  }
  std::vector<std::string> paths;
  paths.reserve(items->size());
  for (const queue::Item& item : *items) paths.push_back(item.Path);
  if (auto removed = q->Remove(paths); !removed) {
    writeError(w, 500, removed.error().message());
    return;
  }
  notifyStateChanged();
  json::Object reply;
  reply.Set("ok", true);
  reply.Set("cleared", static_cast<int64_t>(paths.size()));
  writeJSON(w, 200, json::Value(std::move(reply)));
}

void Server::handleRedactPreview(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  std::string text;
  std::optional<std::vector<std::string>> custom_terms;
  auto decoded = decodeJSONBody(request, [&](const json::Value& v) {
    return json::ObjectReader(v, "redact preview request")
        .String("text", text)
        .StringList("custom_terms", custom_terms)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const std::vector<std::string> terms =
      custom_terms ? *custom_terms : policy::LoadFrom(home_dir_).policy.CustomRedactTerms;
  const std::string redacted = redact::TextWithTerms(text, terms);
  json::Object reply;
  reply.Set("redacted_text", redacted);
  reply.Set("text", redacted);
  writeJSON(w, 200, json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
