// The one updating line that a long upload shows on a terminal's standard error, so that a person
// watching a sync or flush of thousands of events sees it move. Nothing is drawn when standard error
// is not a terminal, nor for an upload that ends within the first second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internal/base/text_io.h"

namespace tavoro::uploader {

inline constexpr std::chrono::milliseconds kProgressDelay{1000};

// "15,182": the count with a comma between groups of three digits.
std::string GroupDigits(int64_t count);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The delay counts from construction; `clock` empty: the steady clock.
  explicit ProgressLine(base::Output& err, Clock clock = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws "uploading <handled> / <total> events" once the delay has passed.
  void Update(int64_t handled, int64_t total);
  // Clears a drawn line, so the command's own lines start at the left margin.
  void Finish();

 private:
  base::Output& err_;
  Clock clock_;
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
  bool drawn_ = false;
};

}  // namespace tavoro::uploader
