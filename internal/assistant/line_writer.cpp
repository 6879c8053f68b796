#include "internal/assistant/line_writer.h"

namespace tavoro::assistant {

void lineCallbackWriter::emit(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  callback_(line);
}

void lineCallbackWriter::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Lines wholly inside this piece skip the pending buffer.
  if (pending_.empty()) {
    for (size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n')) {
      emit(bytes.substr(0, nl));
      bytes.remove_prefix(nl + 1);
    }
    pending_.assign(bytes);
    scanned_ = pending_.size();
  } else {
    pending_.append(bytes);
    size_t start = 0;
    for (size_t nl = pending_.find('\n', scanned_); nl != std::string::npos; nl = pending_.find('\n', start)) {
      emit(std::string_view(pending_).substr(start, nl - start));
      start = nl + 1;
    }
    pending_.erase(0, start);
    scanned_ = pending_.size();
  }
  if (pending_.size() > max_line_) {
    emit(pending_);
    pending_.clear();
    scanned_ = 0;
  }
}

void lineCallbackWriter::CloseAndFlush(bool flush) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (flush && !pending_.empty()) {
    std::string_view rest = pending_;
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    if (!rest.empty()) callback_(rest);
  }
  pending_.clear();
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
