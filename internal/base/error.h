// Errors as values: a message, an optional cause, an identity for sentinels and an optional detail
// record reachable through wrapping.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tavoro::base {

class Error {
 public:
  // A new error with its own identity-less message.
  explicit Error(std::string message);

  // A sentinel: copies compare equal under Is, other errors with the same text do not.
  static Error Sentinel(std::string message);
  // A new message that carries the identity of `sentinel` (an error that Is(sentinel)).
  static Error Tagged(const Error& sentinel, std::string message);
  // A new message with `cause` reachable through Is/As/Cause.
  static Error WithCause(std::string message, Error cause);
  // A new error carrying a detail record, found with As<T>.
  template <class T>
  static Error WithDetail(std::string message, T detail) {
    Error e(std::move(message));
    e.node_->detail = std::move(detail);
    return e;
  }

  const std::string& message() const { return node_->message; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  friend bool Is(const Error& err, const Error& target);
  template <class T>
  friend const T* As(const Error& err);

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Error> cause;
    const void* tag = nullptr;
    std::any detail;
  };
  std::shared_ptr<Node> node_;
};

// True when err or any error it wraps has the identity of target (a sentinel).
bool Is(const Error& err, const Error& target);

// The first detail of type T along the wrap chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const T* d = std::any_cast<T>(&e->node_->detail)) return d;
  }
  return nullptr;
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// fmt-style formatting of a new error.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Go's "<formatted>: %w": the formatted text, ": " and the cause's message, with the cause reachable.
template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  std::string msg = fmt::format(f, std::forward<Args>(args)...);
  msg += ": ";
  msg += cause.message();
  return Error::WithCause(std::move(msg), std::move(cause));
}

// Sentinel for a missing file or directory; file operations tag ENOENT with it.
const Error& ErrNotExist();

}  // namespace tavoro::base

template <>
struct fmt::formatter<tavoro::base::Error> : fmt::formatter<std::string_view> {
  auto format(const tavoro::base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
