/*
 * Sends text to a descriptor, gathered in a buffer unless each write is to go out at once, and
 * reads bytes from a descriptor or a string. Write errors are dropped in writeFully, while read
 * errors are returned to the caller.
 */
#include "internal/base/text_io.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "internal/base/files.h"

namespace tavoro::base {

namespace {

constexpr size_t kOutputBuffer = 64 << 10;

// A failed write (a closed pipe) loses the text, as a standard stream would; the command goes on.
void writeFully(int fd, std::string_view text) { (void)WriteAll(fd, text, "standard output"); }

}  // namespace

FdOutput::FdOutput(int fd, bool each_write) : fd_(fd), each_write_(each_write) {}

FdOutput::~FdOutput() { Flush(); }

bool FdOutput::IsTerminal() const { return isatty(fd_) == 1; }

void FdOutput::Flush() {
  writeFully(fd_, buffer_);
  buffer_.clear();
}

void FdOutput::write(std::string_view text) {
  if (each_write_) {
    writeFully(fd_, text);
    return;
  }
  // Flushing first keeps the order: with 60,000 bytes held, 10,000 more would pass 65,536, so the
  // held bytes go out before the new text is buffered.
  if (buffer_.size() + text.size() > kOutputBuffer) {
    Flush();
    if (text.size() >= kOutputBuffer) {
      writeFully(fd_, text);
      return;
    }
  }
  buffer_.append(text);
}

Result<size_t> FdInput::Read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(Errorf("read standard input: {}", ErrnoMessage(errno)));
  }
}

Result<size_t> StringInput::Read(std::span<char> buffer) {
  // At the end of the text this is 0, the end-of-input sign.
  const size_t n = std::min(buffer.size(), text_.size() - offset_);
  std::memcpy(buffer.data(), text_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace tavoro::base
