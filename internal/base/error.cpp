/*
 * Builds errors and compares them by identity, not by text. A sentinel's tag is the address of its
 * own node; copies share the node, and Tagged copies the tag into a new one.
 */
#include "internal/base/error.h"

namespace tavoro::base {

Error::Error(std::string message) : node_(std::make_shared<Node>()) { node_->message = std::move(message); }

Error Error::Sentinel(std::string message) {
  Error e(std::move(message));
  e.node_->tag = e.node_.get();
  return e;
}

Error Error::Tagged(const Error& sentinel, std::string message) {
  Error e(std::move(message));
  e.node_->tag = sentinel.node_->tag;
  return e;
}

Error Error::WithCause(std::string message, Error cause) {
  Error e(std::move(message));
  e.node_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Is(const Error& err, const Error& target) {
  const void* want = target.node_->tag;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    // A target without a tag matches only copies of itself, which share its node. The tag is
    // compared, never followed.
    if (want != nullptr ? e->node_->tag == want : e->node_ == target.node_) return true;
  }
  return false;
}

// Sentinels are never destroyed: a detached thread may still compare against one while the process exits.
const Error& ErrNotExist() {
  static const Error& kErr = *new Error(Error::Sentinel("file does not exist"));
  return kErr;
}

}  // namespace tavoro::base
