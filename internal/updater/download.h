// Streamed downloads with progress and SHA-256, and digests of files and bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace tavoro::updater {

// bytes so far, total bytes (0: unknown), percent (0 to 88)
using ProgressFunc = std::function<void(int64_t bytes, int64_t total, int percent)>;

struct Downloaded {
  int64_t bytes = 0;
  std::string sha256;  // lower-case hexadecimal of the bytes written
};

// GET url into a new file at dest (created exclusively, mode 0600). The file is closed on every way
// out but never removed here: that is the caller's task.
base::Result<Downloaded> downloadWithProgress(const base::Context& ctx, std::chrono::milliseconds timeout,
                                              const std::string& url, const std::string& dest,
                                              int64_t expected_size, const ProgressFunc& progress);

// SHA-256 of a file read as a stream; a missing file is tagged with base::ErrNotExist().
base::Result<std::string> fileSHA256(const std::string& path);
std::string sha256HexBytes(std::string_view data);

}  // namespace tavoro::updater
