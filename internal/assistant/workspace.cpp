#include "internal/assistant/workspace.h"

#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::assistant {

std::string AssistantWorkspaceDir(std::string_view home) {
  if (base::TrimSpace(home).empty()) return "";
  return base::Join({base::Clean(home), "assistant-workspace"});
}

}  // namespace tavoro::assistant
