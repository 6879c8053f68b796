#include "internal/assistant/engine_detect.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"

namespace tavoro::assistant {
namespace {

using namespace std::chrono_literals;

std::vector<std::string_view> candidateNames(std::string_view engine) {
  if (engine == "claude-code") return {"claude"};
  if (engine == "codex") return {"codex"};
  if (engine == "antigravity") return {"agy"};
  if (engine == "workbuddy") return {"codebuddy"};
  if (engine == "cursor") return {"cursor-agent", "agent"};
  return {};
}

// Verdicts of the `agent --help` probe for the life of the process.
struct ProbeCache {
  std::mutex mu;
  std::unordered_map<std::string, bool> verdicts;
};
ProbeCache& probeCache() {
  static ProbeCache cache;
  return cache;
}

bool probeMentionsCursor(const std::string& path) {
  std::string output;
  auto result = RunEngineHelper(base::Context::Background(), {path, "--help"}, "", 1500ms, output);
  return result && !result->stopped && result->Success() && base::ToLower(output).find("cursor") != std::string::npos;
}

}  // namespace

base::json::Value EngineInfoJSON(const EngineInfo& info) {
  auto texts = [](const std::vector<std::string>& list) {
    base::json::Array out(list.begin(), list.end());
    return base::json::Value(std::move(out));
  };
  base::json::ObjectWriter w;
  w.String("id", info.ID).String("name", info.Name).String("command", info.Command);
  w.String("binary_path", info.BinaryPath, true);
  w.Bool("available", info.Available).Bool("hook_installed", info.HookInstalled);
  w.String("mcp_mode", info.MCPMode).Bool("mcp_configured", info.MCPConfigured);
  w.String("install_hint", info.InstallHint, true).String("install_cmd", info.InstallCmd, true);
  w.String("install_url", info.InstallURL, true);
  if (!info.InstallSteps.empty()) w.Field("install_steps", texts(info.InstallSteps));
  w.String("login_cmd", info.LoginCmd, true);
  if (!info.LoginSteps.empty()) w.Field("login_steps", texts(info.LoginSteps));
  w.Bool("supports_resume", info.SupportsResume);
  return w.Build();
}

bool isRegularFile(const std::string& path) {
  auto info = base::Stat(path);
  return info.has_value() && !info->is_dir;
}

std::string lookupExecutable(std::string_view name, const std::vector<std::string>& dirs) {
  if (auto found = base::LookPath(name); found && isRegularFile(*found)) return *found;
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    std::string candidate = base::Join({dir, name});
    if (isRegularFile(candidate)) return candidate;
  }
  return "";
}

bool isCursorAgentBinary(const std::string& path) {
  const std::string lower_path = base::ToLower(path);
  if (base::ToLower(base::Base(path)).find("cursor") != std::string::npos ||
      lower_path.find("/.cursor/") != std::string::npos || lower_path.find("/cursor.app/") != std::string::npos) {
    return true;
  }
  ProbeCache& cache = probeCache();
  {
    std::lock_guard lock(cache.mu);
    if (auto it = cache.verdicts.find(path); it != cache.verdicts.end()) return it->second;
  }
  const bool verdict = probeMentionsCursor(path);
  std::lock_guard lock(cache.mu);
  cache.verdicts[path] = verdict;
  return verdict;
}

std::string FindEngineBinary(std::string_view engine, std::string_view user_home) {
  const std::vector<std::string_view> names = candidateNames(engine);
  const std::vector<std::string> dirs = commonBinDirs(user_home);
  if (engine == "cursor") {
    if (std::string found = lookupExecutable("cursor-agent", dirs); !found.empty()) return found;
    std::string agent = lookupExecutable("agent", dirs);
    return !agent.empty() && isCursorAgentBinary(agent) ? agent : "";
  }
  for (std::string_view name : names) {
    if (std::string found = lookupExecutable(name, dirs); !found.empty()) return found;
  }
  return "";
}

std::vector<std::string> commonBinDirs(std::string_view user_home) {
  std::vector<std::string> dirs;
  if (!user_home.empty()) {
    for (std::string_view sub : {".local/bin", ".npm-global/bin", ".nvm/current/bin"}) {
      dirs.push_back(base::Join({user_home, sub}));
    }
    const std::string node_root = base::Join({user_home, ".nvm/versions/node"});
    if (auto entries = base::ListDir(node_root)) {
      std::vector<std::string> versions;
      for (const base::DirEntry& entry : *entries) {
        if (entry.is_dir && !entry.is_symlink && entry.name.starts_with("v")) versions.push_back(entry.name);
      }
      std::sort(versions.begin(), versions.end(), std::greater<>());
      for (const std::string& v : versions) dirs.push_back(base::Join({node_root, v, "bin"}));
    }
    for (std::string_view sub : {".volta/bin", ".cargo/bin", ".claude/local", ".antigravity/antigravity/bin"}) {
      dirs.push_back(base::Join({user_home, sub}));
    }
  }
  for (const char* dir : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) dirs.emplace_back(dir);
  return dirs;
}

std::string EnrichedPATH(std::string_view binary_path, std::string_view user_home) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  auto add = [&](std::string_view entry) {
    entry = base::TrimSpace(entry);
    if (entry.empty()) return;
    std::string cleaned = base::Clean(entry);
    if (seen.insert(cleaned).second) out.push_back(std::move(cleaned));
  };
  if (!binary_path.empty()) add(base::Dir(base::TrimSpace(binary_path)));
  for (const std::string& dir : commonBinDirs(user_home)) add(dir);
  const std::string path = base::Getenv("PATH");
  for (std::string_view entry : base::Split(path, ":")) add(entry);
  return base::Join(out, ":");
}

std::vector<EngineInfo> DetectEngines(std::string_view user_home, const std::vector<installer::DoctorItem>& items,
                                      const MCPConfig& mcp) {
  std::map<std::string, bool> installed;
  for (const installer::DoctorItem& item : items) installed[item.Target] = item.Installed;
  std::vector<EngineInfo> out;
  for (const engineSpec& row : EngineCatalogue()) {
    EngineInfo info;
    info.ID = std::string(row.ID);
    info.Name = std::string(row.Name);
    info.Command = std::string(row.Command);
    info.BinaryPath = FindEngineBinary(row.ID, user_home);
    info.Available = !info.BinaryPath.empty();
    if (auto it = installed.find(info.ID); it != installed.end()) info.HookInstalled = it->second;
    info.MCPMode = std::string(row.MCPMode);
    info.MCPConfigured =
        row.MCPMode == kMCPEphemeral ? mcp.Configured : CheckManagedMCPConfigured(row.ID, user_home);
    info.InstallHint = resolvedInstallHint(row);
    info.InstallCmd = std::string(row.InstallCmd);
    info.InstallURL = std::string(row.InstallURL);
    info.InstallSteps = InstallSteps(row);
    info.LoginCmd = std::string(row.LoginCmd);
    info.LoginSteps = LoginSteps(row);
    info.SupportsResume = row.SupportsResume;
    out.push_back(std::move(info));
  }
  return out;
}

base::Result<base::StreamingResult> RunEngineHelper(const base::Context& ctx, std::vector<std::string> argv,
                                                    std::string_view user_home, std::chrono::milliseconds limit,
                                                    std::string& output) {
  base::StreamingOptions options;
  const std::string binary = argv.empty() ? "" : argv[0];
  options.argv = std::move(argv);
  options.env_set = {"TAVORO_INTERNAL=1", "PATH=" + EnrichedPATH(binary, user_home)};
  options.on_stdout = [&](std::string_view piece) { output.append(piece); };
  options.on_stderr = [&](std::string_view piece) { output.append(piece); };
  return base::RunStreaming(base::Context::WithTimeout(ctx, limit), options);
}

}  // namespace tavoro::assistant
