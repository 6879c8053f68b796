// `tavoro flush`: one pass of the batch upload over the queue of the data home.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/base/text_io.h"

namespace tavoro::capture {

inline constexpr std::chrono::seconds kFlushCommandTimeout{30};

// `home` empty: the default data home. Exit code 0 also when another upload holds the flush lock.
int ExecuteFlushCommand(const std::vector<std::string>& args, base::Output& out, base::Output& err,
                        const std::string& home);

}  // namespace tavoro::capture
