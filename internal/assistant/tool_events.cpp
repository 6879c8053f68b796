#include "internal/assistant/runner.h"

namespace tavoro::assistant {

void mergeToolEvent(std::vector<ToolEvent>& tools, const ToolEvent& event) {
  if (!event.Name.empty() || event.Status.empty()) {
    if (event.Status != "running") {
      for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
        if (it->Name == event.Name && it->Server == event.Server && it->Status == "running") {
          it->Status = event.Status;
          if (!event.Summary.empty()) it->Summary = event.Summary;
          return;
        }
      }
    }
    tools.push_back(event);
    return;
  }
  for (auto it = tools.rbegin(); it != tools.rend(); ++it) {
    if (it->Status == "running") {
      it->Status = event.Status;
      return;
    }
  }
}

}  // namespace tavoro::assistant
