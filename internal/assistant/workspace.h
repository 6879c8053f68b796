// The working folder of the agent runs that the assistant starts. Those runs also carry
// TAVORO_INTERNAL=1, so their hooks record nothing; readers that find sessions by folder skip it.
#pragma once

#include <string>
#include <string_view>

namespace tavoro::assistant {

// "<cleaned data home>/assistant-workspace"; "" for a blank data home.
std::string AssistantWorkspaceDir(std::string_view home);

}  // namespace tavoro::assistant
