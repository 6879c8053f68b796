// The command line, environment, working folder and input of one engine run.
#include "internal/assistant/engine_detect.h"
#include "internal/assistant/runner.h"
#include "internal/assistant/workspace.h"
#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"

extern char** environ;

namespace tavoro::assistant {
namespace {

// Tools a read-only Claude Code run may use without asking: reading the workspace and the Tavoro
// MCP server.
constexpr std::string_view kClaudeReadTools = "Read,Grep,Glob,LS,mcp__tavoro";
// A run without full permission passes this list as disallowed, so it must name the tools that can
// change files. Bash belongs here because a shell command can write as well.
constexpr std::string_view kClaudeWriteTools = "Edit,Write,NotebookEdit,Bash";

// Linux refuses to start a program with one argument of this many bytes or more (its terminating
// NUL counted).
constexpr size_t kMaxArgumentBytes = 128 * 1024;

// Engines other than Codex read the prompt from their command line only: one too long to pass there
// is refused before anything starts, rather than failing with the system's "argument list too long".
base::Status checkPromptArgument(const EngineID& engine, std::string_view name, const std::string& prompt) {
  // Codex gets its prompt through cmd.Stdin, so the limit on a single argument does not apply to
  // it.
  if (engine == "codex") return {};  // on standard input
  // Antigravity's prompt shares its argument with the "-p=" prefix, which costs 3 bytes. Its
  // longest prompt is therefore 131068 bytes, against 131071 for the other engines checked here.
  const size_t bytes = prompt.size() + (engine == "antigravity" ? std::string_view("-p=").size() : 0);
  if (bytes < kMaxArgumentBytes) return {};
  // Rounds up for the message: 131073 bytes are shown as 129 KiB, not 128.
  const size_t kib = (prompt.size() + 1023) / 1024;
  return base::Fail(base::Error(i18n::Pickf(
      "提示词过长（{} KiB）：{} 只能通过命令行参数接收提示词，单个参数最多 128 KiB，请缩短问题或新建对话后重试",
      "The prompt is too long ({} KiB): {} takes it as one command-line argument, which holds at most 128 KiB. "
      "Shorten the question or start a new chat.",
      kib, name)));
}

std::vector<std::string> currentEnviron() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

// Clean-up steps gathered during preparation, run newest first.
class CleanupStack {
 public:
  void Push(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void RunNow() {
    // Reverse order lets a later step still rely on what an earlier one set up.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
    steps_.clear();
  }
  // Hands the steps to the returned function, which owns them from then on. With no steps
  // gathered, calling it does nothing.
  std::function<void()> Release() {
    return [steps = std::move(steps_)] {
      for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
    };
  }

 private:
  std::vector<std::function<void()>> steps_;
};

}  // namespace

// The first character must be a letter or digit, so an id such as "--json" cannot be read as an
// option when it is placed on an engine's command line. "a1.b:2-c" passes; an empty id or one with
// a space or slash does not.
bool IsSafeSessionID(std::string_view id) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (id.empty() || !alnum(id[0])) return false;
  for (char c : id) {
    if (!alnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

// Splits at the first '=' only, so "A=b=c" gives A the value "b=c". Entries with no '=' or with an
// empty name are dropped, and for a repeated name the last entry wins.
std::map<std::string, std::string> environMap(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> out;
  for (const std::string& entry : entries) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return out;
}

// Checks that can fail without side effects come first: engine, binary, prompt size. Only then are
// the folder, the temporary MCP file and the synced MCP settings touched. On success the caller
// owns cmd.Cleanup and must run it once the engine no longer needs the files.
base::Result<PreparedCommand> Runner::PrepareCommand(const base::Context& ctx, const RunRequest& request) {
  const EngineID engine = NormalizeEngineID(request.Engine);
  const engineSpec* row = FindEngineRow(engine);
  if (row == nullptr) {
    return base::Fail(
        base::Error(i18n::Pickf("不支持的本地工具: {}", "unsupported local engine: {}", request.Engine)));
  }
  PreparedCommand cmd;
  cmd.Binary = std::string(base::TrimSpace(request.BinaryPath));
  if (cmd.Binary.empty()) cmd.Binary = FindEngineBinary(engine, request.UserHome);
  if (cmd.Binary.empty()) {
    return base::Fail(base::Error(i18n::Pickf("未检测到本地 {} CLI 命令", "local {} CLI command not found", row->Name)));
  }
  if (auto st = checkPromptArgument(engine, row->Name, request.Prompt); !st) return base::Fail(st.error());

  // Anything but the user's explicit "full" runs in the engine's restricted mode.
  const std::string permission =
      request.IsScheduled || request.Permission.empty() ? std::string(kPermissionReadOnly) : request.Permission;
  // A scheduled request is forced to read-only even if it asks for full, so scheduled implies not
  // full in the branches below.
  const bool full = permission == kPermissionFull;
  const bool scheduled = request.IsScheduled;

  cmd.WorkDir = std::string(base::TrimSpace(request.WorkspaceDir));
  if (cmd.WorkDir.empty()) cmd.WorkDir = AssistantWorkspaceDir(request.HomeDir);
  // A failure here is ignored and does not end the preparation. Mode 0700 limits a newly made
  // folder to its owner.
  if (!cmd.WorkDir.empty()) (void)base::MkdirAll(cmd.WorkDir, 0700);

  // Going through a map makes the settings below replace inherited variables of the same name
  // instead of adding a second entry.
  std::map<std::string, std::string> env = environMap(currentEnviron());
  env["PATH"] = EnrichedPATH(cmd.Binary, request.UserHome);
  env["TAVORO_INTERNAL"] = "1";
  env["NO_COLOR"] = "1";

  std::string session(base::TrimSpace(request.ExternalSessionID));
  // An unusable id is dropped rather than reported, so the run starts a new session. Workbuddy's
  // branch has no resume argument.
  if (!IsSafeSessionID(session) || engine == "workbuddy") session.clear();

  CleanupStack cleanup;
  // Writes the MCP configuration for engines that take it as a file argument. On failure the steps
  // gathered so far run at once, because the caller gets no command to clean up; on success the
  // removal waits in the stack.
  auto tempMCPFile = [&]() -> base::Result<std::string> {
    auto file = WriteTempMCPConfigFile(request.MCP, request.HomeDir);
    if (!file) {
      cleanup.RunNow();
      return base::Fail(file.error());
    }
    cleanup.Push(file->Cleanup);
    return file->Path;
  };

  std::vector<std::string>& args = cmd.Args;
  if (engine == "claude-code") {
    args = {"-p", "--output-format", "stream-json", "--verbose"};
    if (request.MCP.Configured) {
      auto path = tempMCPFile();
      if (!path) return base::Fail(path.error());
      args.insert(args.end(), {"--mcp-config", *path});
    }
    // Limits a restricted run to the servers named by --mcp-config, leaving out those from the
    // user's own Claude settings.
    if (!full) args.push_back("--strict-mcp-config");
    if (!session.empty()) args.insert(args.end(), {"--resume", session});
    if (full) {
      args.insert(args.end(), {"--permission-mode", "bypassPermissions"});
    } else {
      std::string disallowed(kClaudeWriteTools);
      // An unattended run also loses web access, making the list
      // "Edit,Write,NotebookEdit,Bash,WebFetch,WebSearch".
      if (scheduled) disallowed += ",WebFetch,WebSearch";
      args.insert(args.end(), {"--permission-mode", "default", "--allowedTools", std::string(kClaudeReadTools),
                               "--disallowedTools", disallowed});
    }
    // The "--" ends the options, so a prompt that starts with a dash is still read as text.
    args.insert(args.end(), {"--", request.Prompt});
  } else if (engine == "codex") {
    std::vector<std::string> overrides;
    if (request.MCP.Configured && !request.MCP.Endpoint.empty()) {
      overrides = {"-c", "mcp_servers.tavoro.url=" + base::Quote(request.MCP.Endpoint)};
      if (!request.MCP.APIKey.empty()) {
        // Only the variable's name goes on the command line. The key itself travels in the
        // environment, so it does not show up in the process's argument list.
        overrides.insert(overrides.end(), {"-c", "mcp_servers.tavoro.bearer_token_env_var=" + base::Quote("TAVORO_MCP_TOKEN")});
        env["TAVORO_MCP_TOKEN"] = request.MCP.APIKey;
      }
    }
    if (session.empty()) {
      args = {"exec", "--json", "--skip-git-repo-check", "-s", full ? "workspace-write" : "read-only"};
      if (!cmd.WorkDir.empty()) args.insert(args.end(), {"-C", cmd.WorkDir});
      if (scheduled) args.push_back("--ephemeral");
    } else {
      args = {"exec", "resume", session, "--json", "--skip-git-repo-check"};
      // The resume form is given its sandbox through a configuration override, where a new session
      // uses -s.
      if (!full) args.insert(args.end(), {"-c", "sandbox_mode=\"read-only\""});
    }
    args.insert(args.end(), overrides.begin(), overrides.end());
    // The "-" tells Codex to read the prompt from standard input. It is the positional argument,
    // so it follows the options.
    args.push_back("-");
    cmd.Stdin = request.Prompt;
  } else if (engine == "cursor") {
    // No MCP argument is passed to Cursor; its settings are synced beforehand instead. The sync
    // reports nothing back, so the run goes on whether or not it worked.
    if (request.MCP.Configured && request.AutoSyncMCP) {
      ensureManagedMCPSynced(ctx, engine, cmd.Binary, request.UserHome, request.MCP);
    }
    args = {"-p", "--output-format", "stream-json", "--stream-partial-output"};
    if (full) args.push_back("--force");
    if (!session.empty()) args.insert(args.end(), {"--resume", session});
    if (!full) args.insert(args.end(), {"--mode", "ask"});
    args.insert(args.end(), {"--", request.Prompt});
  } else if (engine == "workbuddy") {
    args = {"-p", "--output-format", "stream-json"};
    if (full) args.push_back("-y");
    if (request.MCP.Configured) {
      auto path = tempMCPFile();
      if (!path) return base::Fail(path.error());
      args.insert(args.end(), {"--mcp-config", *path});
    }
    if (!full) args.push_back("--strict-mcp-config");
    args.insert(args.end(), {"--", request.Prompt});
  } else {  // antigravity
    if (request.MCP.Configured && request.AutoSyncMCP) {
      ensureManagedMCPSynced(ctx, engine, cmd.Binary, request.UserHome, request.MCP);
    }
    args = {"--output-format", "stream-json"};
    if (full) args.push_back("--dangerously-skip-permissions");
    if (!session.empty()) args.insert(args.end(), {"--resume", session});
    // Joining the prompt to "-p=" keeps both in one argument, whatever character the prompt starts
    // with.
    args.insert(args.end(), {"--mode", full ? "auto" : "plan", "-p=" + request.Prompt});
  }

  for (const auto& [key, value] : env) cmd.Env.push_back(key + "=" + value);
  cmd.Cleanup = cleanup.Release();
  return cmd;
}

// Skips the sync when this Runner last synced the same endpoint and key for the engine; a change
// in either one makes a new key and syncs again. A failed sync is not recorded, so the next run
// tries again.
void Runner::ensureManagedMCPSynced(const base::Context& ctx, const EngineID& engine, const std::string& binary,
                                    const std::string& user_home, const MCPConfig& mcp) {
  const std::string key = mcp.Endpoint + "|" + mcp.APIKey;
  {
    // The lock covers only the map lookup and is released before the sync, so a slow sync does not
    // hold up runs of other engines.
    std::lock_guard lock(mcpMu_);
    if (auto it = syncedEngine_.find(engine); it != syncedEngine_.end() && it->second == key) return;
  }
  if (!SyncManagedMCP(ctx, engine, binary, user_home, mcp)) return;
  std::lock_guard lock(mcpMu_);
  syncedEngine_[engine] = key;
}

}  // namespace tavoro::assistant
