// Streamed downloads with progress and SHA-256, and digests of files and bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_header.h"

namespace tavoro::updater {

// bytes so far, total bytes (0: unknown), percent (0 to 88)
using ProgressFunc = std::function<void(int64_t bytes, int64_t total, int percent)>;

struct Downloaded {
  int64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal of the bytes written
};

// The most a download (package, patch, helper) accepts when neither the manifest nor the reply gives
// its size.
inline constexpr int64_t kMaxUnsizedDownload = int64_t{512} << 20;

// The most bytes a download may bring: the published size when above 0, else the reply's
// Content-Length, else kMaxUnsizedDownload.
int64_t downloadLimit(int64_t published_size, const base::HeaderList& headers);

// GET url into a new file at dest (created exclusively, mode 0600). The body may not exceed
// downloadLimit(expected_size, <reply headers>): the transfer stops at the first byte past it. Every
// redirect is checked like the address itself. The file is closed on every way out but never removed
// here: that is the caller's task.
base::Result<Downloaded> downloadWithProgress(const base::Context& ctx, std::chrono::milliseconds timeout,
                                              const std::string& url, const std::string& dest,
                                              int64_t expected_size, const ProgressFunc& progress);

// SHA-256 of a file read as a stream; a missing file is tagged with base::ErrNotExist().
base::Result<std::string> fileSHA256(const std::string& path);
std::string sha256HexBytes(std::string_view data);

}  // namespace tavoro::updater
