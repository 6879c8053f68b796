#include "internal/uploader/uploader.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "internal/base/http_client.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/redact/redact.h"

namespace tavoro::uploader {

namespace {

constexpr size_t kErrorBodyLimit = 4096;

// Agents' conversation titles are often the user's first prompt and are added to raw_meta by
// several readers after the finaliser ran; every event is masked once more here, where it leaves.
void maskConversationTitle(model::Event& event) {
  if (!event.RawMeta) return;
  base::json::Value* title = event.RawMeta->Find("conversation_title");
  if (title == nullptr || !title->IsString()) return;
  *title = base::json::Value(redact::Text(title->AsString()));
}

std::string_view trimServerURL(std::string_view url) {
  url = base::TrimSpace(url);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

}  // namespace

const base::Error& ErrServerURLNotConfigured() {
  static const base::Error& err = *new base::Error(base::Error::Sentinel("server_url is not configured"));
  return err;
}

std::string NotSignedInHint() { return i18n::Pick("未登录（请运行 `tavoro login`）", "not signed in (run `tavoro login`)"); }

Client NewClient(const config::Config& settings) {
  Client client;
  client.ServerURL = trimServerURL(settings.ServerURL);
  client.APIKey = base::TrimSpace(settings.APIKey);
  return client;
}

base::Status Client::UploadBatch(const base::Context& ctx, const std::vector<model::Event>& events) const {
  if (events.empty()) return {};
  const std::string_view server = trimServerURL(ServerURL);
  if (server.empty()) return base::Fail(ErrServerURLNotConfigured());

  model::BatchRequest batch;
  batch.Events = events;
  for (model::Event& event : batch.Events) maskConversationTitle(event);
  base::HttpRequest request;
  request.method = "POST";
  request.url = std::string(server) + "/api/v1/events/batch";
  request.headers.emplace_back("Content-Type", "application/json");
  if (!APIKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + APIKey);
  request.body = base::json::Write(model::BatchRequestToJSON(batch));
  request.timeout = RequestTimeout.count() > 0 ? RequestTimeout : kRequestTimeout;

  auto reply = base::DoHTTP(request, ctx);
  if (!reply) return base::Fail(reply.error());
  if (reply->status >= 200 && reply->status <= 299) return {};
  std::string_view text(reply->body);
  text = base::TrimSpace(text.substr(0, kErrorBodyLimit));
  return base::Fail(base::Error::WithDetail(fmt::format("upload failed: status {}: {}", reply->status, text),
                                            UploadRefused{reply->status}));
}

namespace {

bool refusedAsTooLarge(const base::Error& err) {
  const UploadRefused* refused = base::As<UploadRefused>(err);
  return refused != nullptr && refused->StatusCode == 413;
}

// Sends items[begin, end) as one batch and removes their files once it is accepted. A batch refused
// as too large is split in halves sent one after the other; an event refused alone is set aside.
base::Status sendRange(const base::Context& ctx, const queue::Queue& queue, const Client& client,
                       const std::vector<queue::Item>& items, size_t begin, size_t end, FlushResult& result) {
  std::vector<model::Event> events;
  std::vector<std::string> paths;
  events.reserve(end - begin);
  paths.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    events.push_back(items[i].Event);
    paths.push_back(items[i].Path);
  }
  base::Status sent = client.UploadBatch(ctx, events);
  if (!sent && refusedAsTooLarge(sent.error())) {
    if (end - begin == 1) {
      if (auto st = queue.Reject(paths.front()); !st) return st;
      ++result.Rejected;
      return {};
    }
    const size_t middle = begin + (end - begin) / 2;
    if (auto st = sendRange(ctx, queue, client, items, begin, middle, result); !st) return st;
    return sendRange(ctx, queue, client, items, middle, end, result);
  }
  if (!sent) return sent;
  if (auto st = queue.Remove(paths); !st) return st;
  result.Uploaded += static_cast<int64_t>(end - begin);
  return {};
}

// One listing of the queue and its upload; the caller holds the flush lock. `earlier` counts what
// earlier listings handled, for the progress report.
FlushResult flushListed(const base::Context& ctx, const queue::Queue& queue, const Client& client,
                        int64_t earlier, const ProgressFunc& progress) {
  FlushResult result;
  auto items = queue.List();
  if (!items) {
    result.status = base::Fail(items.error());
    return result;
  }
  const int64_t listed = static_cast<int64_t>(items->size());
  if (listed == 0) return result;
  if (trimServerURL(client.ServerURL).empty()) {
    result.Remaining = listed;
    result.status = base::Fail(ErrServerURLNotConfigured());
    return result;
  }

  const size_t batch_size = static_cast<size_t>(client.BatchSize > 0 ? client.BatchSize : kDefaultBatchSize);
  for (size_t start = 0; start < items->size(); start += batch_size) {
    const size_t end = std::min(items->size(), start + batch_size);
    if (base::Status step = sendRange(ctx, queue, client, *items, start, end, result); !step) {
      result.Remaining = listed - result.Uploaded - result.Rejected;
      result.status = std::move(step);
      return result;
    }
    if (progress) progress(earlier + result.Uploaded + result.Rejected, earlier + listed);
  }
  return result;
}

}  // namespace

// A hook that finds the lock taken starts no uploader, so the holder lists the queue again until a
// listing brings nothing new, and once more after letting go: an event queued between its last
// listing and the release is then taken up by this process (or by whoever took the lock), or, when
// the caller's time is over, reported as arrived so that the caller can hand it on.
FlushResult FlushQueue(const base::Context& ctx, const queue::Queue& queue, const Client& client,
                       const ProgressFunc& progress) {
  FlushResult total;
  for (bool first = true;; first = false) {
    auto lock = queue.TryLock();
    if (!lock) {
      total.status = base::Fail(lock.error());
      return total;
    }
    if (!lock->has_value()) {
      total.Busy = first;
      return total;
    }
    FlushResult pass;
    int64_t unsent = 0;  // files the last listing could not send (unreadable ones stay queued)
    do {
      const int64_t present = queue.Count().value_or(0);
      pass = flushListed(ctx, queue, client, total.Uploaded + total.Rejected, progress);
      total.Uploaded += pass.Uploaded;
      total.Rejected += pass.Rejected;
      total.Remaining = pass.Remaining;
      unsent = present - pass.Uploaded - pass.Rejected;
    } while (pass.status && (pass.Uploaded > 0 || pass.Rejected > 0) && !ctx.Done());
    lock->reset();
    const int64_t left = queue.Count().value_or(0);
    total.Arrived = left > unsent;
    if (total.Arrived && (!pass.status || ctx.Done())) total.Remaining = left;
    if (!pass.status) {
      total.status = std::move(pass.status);
      return total;
    }
    if (!total.Arrived) return total;
    if (std::optional<base::Error> ended = ctx.Err()) {
      total.status = base::Fail(std::move(*ended));
      return total;
    }
  }
}

bool StoppedByTimeLimit(const base::Context& ctx, const FlushResult& result) {
  if (result.status || (result.Uploaded <= 0 && !result.Arrived) || result.Remaining <= 0) return false;
  const std::optional<base::Error> ended = ctx.Err();
  return ended && base::Is(*ended, base::ErrDeadlineExceeded());
}

}  // namespace tavoro::uploader
