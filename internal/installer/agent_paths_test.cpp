#include "internal/installer/agent_paths.h"

#include <gtest/gtest.h>

#include "internal/base/text.h"

namespace tavoro::installer {
namespace {

TEST(AgentPaths, ConfigDirFromPolicy) {
  struct Case {
    const char* agent;
    const char* config_path;
    const char* dir;
  };
  const Case cases[] = {
      {"claude-code", " /u/.claude/ ", "/u/.claude"},
      {" Claude-Code ", "/u/.claude/settings.JSON", "/u/.claude"},
      {"antigravity", "/u/.gemini/antigravity/Config", "/u/.gemini/antigravity"},
      {"antigravity", "/u/.gemini/config/mcp.json", "/u/.gemini"},
      {"codex", "/u/.codex/config", "/u/.codex/config"},
      {"cursor", "   ", ""},
      {"workbuddy", "/u/.workbuddy", ""},  // no override for this agent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.config_path);
    policy::Policy one;
    const std::string key = base::ToLower(base::TrimSpace(c.agent));
    if (key != "workbuddy") one.AgentOverrides[key].ConfigPath = c.config_path;
    EXPECT_EQ(customAgentConfigDirFromPolicy(c.agent, one), c.dir);
  }
}

}  // namespace
}  // namespace tavoro::installer
