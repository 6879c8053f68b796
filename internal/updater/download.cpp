/*
 * Downloads a URL into a new file while hashing, counting and limiting the bytes, and computes
 * digests of files and strings. In downloadWithProgress the response callback sets the byte limit
 * and the total before the write callback sees data. Each accepted piece is checked against the
 * limit, written, hashed and then reported through ProgressThrottle. Errors from the write
 * callback are kept aside and take precedence over what the HTTP client returns.
 */
#include "internal/updater/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/manifest.h"

namespace tavoro::updater {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxPercent = 88;

// Scales to 0..88: 50 of 200 bytes gives 50 * 88 / 200 = 22. The product is taken in 128 bits so
// that large byte counts can't overflow, and the result is capped in case more bytes arrive than
// the total announced.
int percentOf(int64_t bytes, int64_t total) {
  if (total <= 0) return 0;
  const int64_t p = static_cast<int64_t>(static_cast<__int128>(bytes) * kMaxPercent / total);
  return static_cast<int>(std::min<int64_t>(p, kMaxPercent));
}

// Returns -1 for a missing header and for one stoll rejects, such as "junk" or a number out of
// range. 0 is a valid length, so callers test for >= 0.
int64_t contentLength(const base::HeaderList& headers) {
  const std::string* value = base::FindHeader(headers, "Content-Length");
  if (value == nullptr) return -1;
  try {
    return std::stoll(*value);
  } catch (...) {
    return -1;
  }
}

// Calls the progress callback for the first piece, then when the percent has grown by 2 or 120 ms
// have passed.
class ProgressThrottle {
 public:
  // Only a reference is kept, so the callback must outlive the throttle.
  explicit ProgressThrottle(const ProgressFunc& f) : f_(f) {}
  void Piece(int64_t bytes, int64_t total) {
    if (!f_) return;
    const int percent = percentOf(bytes, total);
    const auto now = Clock::now();
    if (!called_ || percent - last_percent_ >= 2 || now - last_at_ >= std::chrono::milliseconds(120)) {
      called_ = true;
      last_percent_ = percent;
      last_at_ = now;
      f_(bytes, total, percent);
    }
  }
  // Skips the throttle so the final count is reported even right after another call, and reports
  // 88 even when the total is unknown.
  void End(int64_t bytes, int64_t total) {
    if (f_) f_(bytes, total, kMaxPercent);
  }

 private:
  const ProgressFunc& f_;
  bool called_ = false;
  int last_percent_ = 0;
  Clock::time_point last_at_{};
};

}  // namespace

int64_t downloadLimit(int64_t published_size, const base::HeaderList& headers) {
  if (published_size > 0) return published_size;
  if (int64_t length = contentLength(headers); length >= 0) return length;
  return kMaxUnsizedDownload;
}

base::Result<Downloaded> downloadWithProgress(const base::Context& ctx, std::chrono::milliseconds timeout,
                                              const std::string& url, const std::string& dest,
                                              int64_t expected_size, const ProgressFunc& progress) {
  // Checked before the file is created, so a refused address leaves nothing at dest.
  if (auto ok = checkUpdateAddress(url); !ok) return base::Fail(ok.error());
  // O_EXCL fails on an existing file and O_NOFOLLOW on a link, so the download can't overwrite
  // something already at dest.
  auto file = base::OpenFile(dest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return base::Fail(file.error());

  base::Sha256Hasher hasher;
  Downloaded result;
  int64_t total = expected_size;
  int64_t limit = 0;
  bool body_started = false;
  std::optional<base::Error> write_error;
  ProgressThrottle throttle(progress);
  auto write = [&](std::string_view data) -> base::Status {
    // Compares with the room left, which avoids overflow in a sum. With a limit of 1000 and 900
    // bytes written, a piece of 200 is refused whole.
    if (limit > 0 && static_cast<int64_t>(data.size()) > limit - result.bytes) {
      write_error = base::Error(i18n::Pickf("更新下载超出预期大小 ({} 字节)，已停止",
                                            "update download exceeds its expected size of {} bytes; stopped", limit));
      return base::Fail(*write_error);
    }
    if (auto st = base::WriteAll(file->get(), data, dest); !st) {
      write_error = st.error();
      return st;
    }
    hasher.Update(data);
    result.bytes += static_cast<int64_t>(data.size());
    throttle.Piece(result.bytes, total);
    return {};
  };

  base::HttpRequest request = updateRequest(url, timeout);
  request.on_response = [&](int status, const base::HeaderList& headers) {
    if (status < 200 || status > 299) return false;
    body_started = true;
    // The reply's own length is preferred for the progress total, while the limit prefers the
    // published size.
    if (int64_t length = contentLength(headers); length >= 0) total = length;
    limit = downloadLimit(expected_size, headers);
    return true;
  };
  request.on_body = write;
  auto reply = base::DoHTTP(request, ctx);
  // Comes first so that the caller gets the size or disk error itself and not a general stream
  // failure.
  if (write_error) return base::Fail(*write_error);
  if (!reply) {
    if (body_started) {
      return base::Fail(base::Error::WithCause(
          i18n::Pickf("读取下载流失败: {}", "failed to read download stream: {}", reply.error().message()),
          reply.error()));
    }
    return base::Fail(base::Error::WithCause(
        i18n::Pickf("下载更新包失败: {}", "failed to download update: {}", reply.error().message()), reply.error()));
  }
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(base::Error(
        i18n::Pickf("下载更新包返回状态码 {}", "update download returned status {}", reply->status)));
  }
  throttle.End(result.bytes, total);
  result.sha256 = base::HexEncode(hasher.Final());
  return result;
}

base::Result<std::string> fileSHA256(const std::string& path) {
  auto file = base::OpenFile(path, O_RDONLY);
  if (!file) return base::Fail(file.error());
  base::Sha256Hasher hasher;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(file->get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is simply tried again.
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("read", path, errno));
    }
    if (n == 0) break;
    hasher.Update(std::string_view(buf, static_cast<size_t>(n)));
  }
  return base::HexEncode(hasher.Final());
}

std::string sha256HexBytes(std::string_view data) { return base::Sha256Hex(data); }

}  // namespace tavoro::updater
