// `tavoro prompt-session`: the consent dialog for one held session, started by a hook when no
// console took its notice.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tavoro::gui {

// Every message goes to `err`. Exit code 0 also when the user chose to decide later.
int ExecutePromptSessionCommand(const std::vector<std::string>& args, std::ostream& err, const std::string& home);

}  // namespace tavoro::gui
