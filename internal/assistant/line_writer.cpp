#include "internal/assistant/line_writer.h"

#include <algorithm>
#include <cstring>

namespace tavoro::assistant {

void lineCallbackWriter::emit(std::string_view line, bool cut) {
  if (!cut && line.ends_with('\r')) line.remove_suffix(1);
  callback_(line, cut);
}

void lineCallbackWriter::reserve(size_t more) {
  if (capacity_ - size_ >= more) return;
  const size_t capacity = std::max(capacity_ * 2, size_ + more);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(grown.get(), pending_.get(), size_);
  pending_ = std::move(grown);
  capacity_ = capacity;
}

std::span<char> lineCallbackWriter::Room() {
  std::lock_guard lock(mu_);
  reserve(kRoom);
  return {pending_.get() + size_, kRoom};
}

void lineCallbackWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (skipping_) {
    // Nothing is pending while the rest of a cut line goes by.
    const size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return;
    skipping_ = false;
    const bool in_room = pending_ != nullptr && bytes.data() == pending_.get();
    bytes.remove_prefix(nl + 1);
    if (in_room) {
      std::memmove(pending_.get(), bytes.data(), bytes.size());
      bytes = std::string_view(pending_.get(), bytes.size());
    }
  }
  if (pending_ != nullptr && bytes.data() == pending_.get() + size_) {
    size_ += bytes.size();  // read into Room()
  } else {
    // Lines wholly inside a piece from elsewhere are handed on from it.
    if (size_ == 0) {
      for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n')) {
        emit(bytes.substr(0, nl));
        bytes.remove_prefix(nl + 1);
      }
      scanned_ = bytes.size();
    }
    reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(pending_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  const std::string_view pending(pending_.get(), size_);
  size_t start = 0;
  for (size_t nl = pending.find('\n', scanned_); nl != std::string_view::npos; nl = pending.find('\n', start)) {
    emit(pending.substr(start, nl - start));
    start = nl + 1;
  }
  if (start > 0) {
    size_ -= start;
    std::memmove(pending_.get(), pending_.get() + start, size_);
  }
  scanned_ = size_;
  if (size_ > max_line_) {
    emit(std::string_view(pending_.get(), size_), true);
    size_ = 0;
    scanned_ = 0;
    skipping_ = true;
  }
}

void lineCallbackWriter::CloseAndFlush(bool flush) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (flush && size_ > 0) {
    std::string_view rest(pending_.get(), size_);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    if (!rest.empty()) callback_(rest, false);
  }
  size_ = 0;
  closed_ = true;
}

void boundedBuffer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (bytes.size() >= kMax) {
    data_.assign(bytes.substr(bytes.size() - kMax));
    return;
  }
  data_.append(bytes);
  if (data_.size() > kMax) data_.erase(0, data_.size() - kMax);
}

std::string boundedBuffer::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

}  // namespace tavoro::assistant
