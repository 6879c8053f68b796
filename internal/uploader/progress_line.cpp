#include "internal/uploader/progress_line.h"

#include "internal/i18n/i18n.h"

namespace tavoro::uploader {

namespace {

// Back to the start of the line and erase it.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

std::string GroupDigits(int64_t count) {
  std::string digits = std::to_string(count);
  const size_t first = digits.front() == '-' ? 1 : 0;
  for (size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

ProgressLine::ProgressLine(base::Output& err, Clock clock)
    : err_(err),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      terminal_(err.IsTerminal()),
      start_(clock_()) {}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Update(int64_t handled, int64_t total) {
  if (!terminal_ || clock_() - start_ < kProgressDelay) return;
  err_ << kClearLine
       << i18n::Pickf("正在上报 {} / {} 条事件", "uploading {} / {} events", GroupDigits(handled), GroupDigits(total));
  err_.Flush();
  drawn_ = true;
}

void ProgressLine::Finish() {
  if (!drawn_) return;
  err_ << kClearLine;
  err_.Flush();
  drawn_ = false;
}

}  // namespace tavoro::uploader
