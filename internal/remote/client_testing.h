// Test fixture: a fake remote server on 127.0.0.1 and clients made for it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/base/context.h"
#include "internal/config/config.h"
#include "internal/remote/client.h"
#include "tests/support/fake_server.h"

namespace tavoro::remote {

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start().has_value()); }

  Client client(std::string key = "key-123", std::string server_suffix = "") const {
    config::Config cfg;
    cfg.ServerURL = server_.URL() + server_suffix;
    cfg.APIKey = std::move(key);
    return NewClient(cfg);
  }

  // The only request the server saw, or an empty one (and a failure) otherwise.
  testing::RecordedRequest onlyRequest() const {
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? testing::RecordedRequest{} : requests.back();
  }

  static const APIError* apiError(const base::Error& err) { return base::As<APIError>(err); }

  base::Context ctx_ = base::Context::Background();
  testing::FakeServer server_;
};

}  // namespace tavoro::remote
