#include "internal/installer/agent_paths.h"

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::installer {

std::string customAgentConfigDirFromPolicy(std::string_view agent, const policy::Policy& policy) {
  const std::string key = base::ToLower(base::TrimSpace(agent));
  auto found = policy.AgentOverrides.find(key);
  if (found == policy.AgentOverrides.end()) return "";
  std::string_view configured = base::TrimSpace(found->second.ConfigPath);
  if (configured.empty()) return "";
  std::string dir = base::Clean(configured);
  if (base::EqualFold(base::Ext(dir), ".json")) dir = base::Dir(dir);
  if (key == "antigravity" && base::EqualFold(base::Base(dir), "config")) dir = base::Dir(dir);
  return dir;
}

base::Result<std::string> resolveCLIBinaryPath() {
  auto self = base::ExecutablePath();
  if (!self) return base::Fail(self.error());
  if (base::ToLower(base::Base(*self)).find("tavoro-gui") != std::string::npos) {
    const std::string sibling = base::Join({base::Dir(*self), "tavoro"});
    if (auto info = base::Stat(sibling); info && !info->is_dir) return sibling;
  }
  return *self;
}

}  // namespace tavoro::installer
