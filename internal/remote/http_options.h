// The HTTP client a remote call sends with. Of a full client only its overall time limit matters
// here; a caller that wants a shorter limit than the default sets one.
#pragma once

#include <chrono>

namespace tavoro::remote {

struct HTTPClientOptions {
  // Covers the whole exchange; zero means no limit.
  std::chrono::milliseconds Timeout{0};
};

inline constexpr std::chrono::milliseconds kDefaultHTTPTimeout{15000};

}  // namespace tavoro::remote
