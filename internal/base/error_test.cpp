/*
 * Checks that identity, cause and detail survive wrapping, and that equal text alone never makes
 * two errors match.
 */
#include "internal/base/error.h"

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

struct StatusDetail {
  int code;
};

TEST(Error, WrapKeepsCauseAndSentinelIdentity) {
  const Error sentinel_a = Error::Sentinel("server_url is not configured");
  const Error sentinel_b = Error::Sentinel("server_url is not configured");
  // Wrapf stores the sentinel as cause, so Is has to walk one step to find it.
  Error wrapped = Wrapf(sentinel_a, "read {}", "/x");
  EXPECT_EQ(wrapped.message(), "read /x: server_url is not configured");
  EXPECT_TRUE(Is(wrapped, sentinel_a));
  EXPECT_FALSE(Is(wrapped, sentinel_b));  // same text, different identity
  EXPECT_FALSE(Is(Error("server_url is not configured"), sentinel_a));
}

TEST(Error, TaggedAndDetailAreFoundThroughWrapping) {
  Error missing = Error::Tagged(ErrNotExist(), "open /nope: no such file or directory");
  EXPECT_TRUE(Is(Wrapf(missing, "load"), ErrNotExist()));
  Error api = Error::WithDetail("status 500", StatusDetail{500});
  // The wrapper is a temporary, but d stays valid because api shares the node that holds the
  // detail.
  const StatusDetail* d = As<StatusDetail>(Wrapf(api, "sessions"));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, 500);
  EXPECT_EQ(As<StatusDetail>(Error("plain")), nullptr);
}

}  // namespace
}  // namespace tavoro::base
