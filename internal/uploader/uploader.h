// The batch upload: the only road by which queued events leave the machine. Events go to the
// remote server in queue order, a batch at a time, and a queue file is deleted only after the
// server accepted the batch that carried it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/config/config.h"
#include "internal/model/event.h"
#include "internal/queue/queue.h"

namespace tavoro::uploader {

// "server_url is not configured". Compared as a value: the remote client's error of the same text
// is a different one.
const base::Error& ErrServerURLNotConfigured();

// The detail of an "upload failed: status ..." error: the server's status (found with base::As).
struct UploadRefused {
  int64_t StatusCode = 0;
};

// What a user without a key, or whose key the server refused (401), is told, in the interface language.
std::string NotSignedInHint();

inline constexpr int64_t kDefaultBatchSize = 50;
inline constexpr std::chrono::milliseconds kRequestTimeout{10000};

struct Client {
  std::string ServerURL;  // without surrounding blanks and trailing "/"
  std::string APIKey;     // empty: no Authorization header
  // The limit of one request, connection to reply; zero or less means kRequestTimeout.
  std::chrono::milliseconds RequestTimeout = kRequestTimeout;
  int64_t BatchSize = kDefaultBatchSize;  // zero or less means kDefaultBatchSize

  // Posts one batch. An empty list succeeds without sending anything.
  base::Status UploadBatch(const base::Context& ctx, const std::vector<model::Event>& events) const;
};

// A client for the settings' server and key; nothing else of the settings is used.
Client NewClient(const config::Config& settings);

struct FlushResult {
  int64_t Uploaded = 0;
  int64_t Remaining = 0;
  // Events the server refused as too large even alone, moved into the queue's rejected folder.
  int64_t Rejected = 0;
  bool Busy = false;  // another process holds the flush lock; nothing was touched
  // Events were queued after the last listing by processes that left them to this upload (they
  // found the lock taken); counted in Remaining when the upload ended by a failure or its time.
  bool Arrived = false;
  base::Status status;
};

// Told after each batch the server took: events handled so far (sent or set aside) and that count plus
// what the current listing has left.
using ProgressFunc = std::function<void(int64_t handled, int64_t total)>;

// Uploads the whole queue under the flush lock, stopping at the first batch that fails; the failed
// batch and everything after it stay queued. A batch refused as too large (413) is split in halves
// that are sent in turn, and an event refused alone is moved aside (Queue::Reject), so the rest of
// the queue moves on.
FlushResult FlushQueue(const base::Context& ctx, const queue::Queue& queue, const Client& client,
                       const ProgressFunc& progress = {});

// Whether the caller's own time limit, not a fault, ended an upload that was moving (batches were
// taken until the deadline cut the next one off) or that others had left their events to. The rest
// is then worth handing to a background flush.
bool StoppedByTimeLimit(const base::Context& ctx, const FlushResult& result);

}  // namespace tavoro::uploader
