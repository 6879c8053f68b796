// Helpers for the update tests: the published release, file ages, the process's peak memory, endless
// replies, and a trap that catches any request to an address off this machine before it could leave it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <iterator>
#include <chrono>
#include <limits>
#include <string>

#include "internal/base/error.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "tests/support/fake_server.h"

namespace tavoro::updater {

// The manifest of release 0.3.0 whose linux-amd64 program is `entry`.
inline base::json::Value ReleaseManifest(base::json::Object entry) {
  base::json::Object binaries;
  binaries.Set("linux-amd64", base::json::Value(std::move(entry)));
  base::json::Object manifest;
  manifest.Set("version", base::json::Value("0.3.0"));
  manifest.Set("binaries", base::json::Value(std::move(binaries)));
  return base::json::Value(std::move(manifest));
}

// Sets path's modification time to `age` before now.
inline bool SetFileAge(const std::string& path, std::chrono::seconds age) {
  const int64_t at = base::Unix(base::Now()) - age.count();
  const timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// The most memory this process has held so far, in KiB.
inline int64_t PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A reply whose body never ends (until the client goes away).
inline testing::FakeReply EndlessReply(int status, base::HeaderList headers = {}) {
  testing::FakeReply reply{status, "", std::move(headers)};
  reply.trailing_zeros = std::numeric_limits<int64_t>::max();
  return reply;
}

// For its lifetime every request to a host that is not loopback goes to a local proxy that only
// counts it: a fault that would send update traffic elsewhere shows as a count, and nothing leaves.
class ProxyTrap {
 public:
  ProxyTrap() {
    auto port = server_.Start({}, [this](const base::HttpServerRequest&, base::ResponseWriter& w) {
      ++requests_;
      w.Write("caught");
    });
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port.value_or(0));
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (const char* old = getenv(kNames[i])) {
        saved_[i] = old;
        had_[i] = true;
      }
    }
    setenv("http_proxy", proxy.c_str(), 1);
    setenv("https_proxy", proxy.c_str(), 1);
    setenv("ALL_PROXY", proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
  }
  ~ProxyTrap() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (had_[i]) {
        setenv(kNames[i], saved_[i].c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
    (void)server_.Shutdown();
  }
  ProxyTrap(const ProxyTrap&) = delete;
  ProxyTrap& operator=(const ProxyTrap&) = delete;

  int requests() const { return requests_; }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "https_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
  std::string saved_[std::size(kNames)];
  bool had_[std::size(kNames)] = {};
  std::atomic<int> requests_{0};
  base::HttpServer server_;
};

}  // namespace tavoro::updater
