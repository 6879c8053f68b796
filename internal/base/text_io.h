// The command line's standard input and output: plain byte streams over a file descriptor or a string.
// Not std::istream/std::ostream: building the first C++ stream builds the C++ locale, which costs a
// short command (the hook on every prompt) a visible share of its start-up.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"

namespace tavoro::base {

class Output {
 public:
  virtual ~Output() = default;

  Output& operator<<(std::string_view text) {
    write(text);
    return *this;
  }
  Output& operator<<(const char* text) { return *this << std::string_view(text); }
  Output& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
  // Numbers only: bool and the character types are left out, as a standard stream would not print them as
  // numbers either.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, signed char> &&
             !std::same_as<T, unsigned char>)
  Output& operator<<(T number) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    return *this << std::string_view(digits, static_cast<size_t>(end - digits));
  }

  // Hands what is buffered to its destination now.
  virtual void Flush() {}
  // Whether a person watches it on a terminal (a progress line is worth drawing).
  virtual bool IsTerminal() const { return false; }

 protected:
  virtual void write(std::string_view text) = 0;
};

// Writes to a descriptor it does not own. Buffered unless `each_write` asks for every piece to go out at
// once (standard error, a terminal); Flush and the destructor hand on the rest. Write failures (a closed
// pipe) are dropped, as a standard stream drops them.
class FdOutput final : public Output {
 public:
  FdOutput(int fd, bool each_write);
  ~FdOutput() override;
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;

  void Flush() override;
  bool IsTerminal() const override;

 protected:
  void write(std::string_view text) override;

 private:
  int fd_;
  bool each_write_;
  std::string buffer_;
};

// Collects everything written; for tests and callers that want the text.
class StringOutput final : public Output {
 public:
  const std::string& str() const { return text_; }
  void clear() { text_.clear(); }
  // Lets a test stand in for a terminal.
  void SetTerminal(bool terminal) { terminal_ = terminal; }
  bool IsTerminal() const override { return terminal_; }

 protected:
  void write(std::string_view text) override { text_.append(text); }

 private:
  std::string text_;
  bool terminal_ = false;
};

class Input {
 public:
  virtual ~Input() = default;
  // Up to buffer.size() bytes into buffer; 0 at the end of the input.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
};

// Reads a descriptor it does not own.
class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<char> buffer) override;

 private:
  int fd_;
};

class StringInput final : public Input {
 public:
  explicit StringInput(std::string text = "") : text_(std::move(text)) {}
  Result<size_t> Read(std::span<char> buffer) override;
  size_t consumed() const { return offset_; }

 private:
  std::string text_;
  size_t offset_ = 0;
};

}  // namespace tavoro::base
