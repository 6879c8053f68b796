// `tavoro prompt-session`: the consent dialog for one held session, started by a hook when no
// console took its notice.
#pragma once

#include <string>
#include <vector>

#include "internal/base/text_io.h"

namespace tavoro::capture {

// Every message goes to `err`. Exit code 0 also when the user chose to decide later.
int ExecutePromptSessionCommand(const std::vector<std::string>& args, base::Output& err, const std::string& home);

}  // namespace tavoro::capture
