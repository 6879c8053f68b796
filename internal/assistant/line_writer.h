// The runner's two output sinks: stdout cut into lines (with a cap on one line), stderr's tail.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace tavoro::assistant {

class lineCallbackWriter {
 public:
  static constexpr size_t kMaxLine = 4 << 20;
  static constexpr size_t kRoom = 64 << 10;

  // The callback gets each line and whether it was cut for length.
  using Callback = std::function<void(std::string_view line, bool cut)>;

  explicit lineCallbackWriter(Callback callback, size_t max_line = kMaxLine)
      : callback_(std::move(callback)), max_line_(max_line) {}

  // Hands each complete line (without "\n" and one trailing "\r") to the callback, in order. More
  // than max_line pending bytes go out at once as the head of a cut line, and the rest of that line,
  // up to its line feed, is dropped. Dropped once closed.
  void Write(std::string_view bytes);
  // kRoom bytes behind the pending ones, valid until the next call: bytes read there and then
  // written are taken without a copy, so a line longer than a read is never copied whole. Room and
  // the Write of what was read into it come from one thread.
  std::span<char> Room();
  // With flush, the unterminated rest goes out first when not empty. Then the writer is closed.
  void CloseAndFlush(bool flush);

 private:
  void emit(std::string_view line, bool cut = false);
  void reserve(size_t more);

  std::mutex mu_;
  Callback callback_;
  size_t max_line_;
  std::unique_ptr<char[]> pending_;  // the bytes of an unfinished line: [0, size_)
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t scanned_ = 0;  // pending bytes known to hold no line feed
  bool skipping_ = false;  // inside the dropped rest of a cut line
  bool closed_ = false;
};

class boundedBuffer {
 public:
  static constexpr size_t kMax = 8192;
  void Write(std::string_view bytes);
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string data_;
};

}  // namespace tavoro::assistant
