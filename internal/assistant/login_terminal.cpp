#include "internal/assistant/login_terminal.h"

#include <fcntl.h>

#include <chrono>
#include <optional>
#include <vector>

#include "internal/assistant/engine_detect.h"
#include "internal/assistant/engines.h"
#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"

namespace tavoro::assistant {
namespace {

using namespace std::chrono_literals;

std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

base::Error writeError(const base::Error& cause) {
  return i18n::IsEnglish() ? base::Wrapf(cause, "failed to write login helper script")
                           : base::Wrapf(cause, "写入登录引导脚本失败");
}

}  // namespace

base::json::Value TerminalLoginResultJSON(const TerminalLoginResult& result) {
  return base::json::ObjectWriter()
      .String("engine", result.Engine)
      .String("engine_name", result.EngineName)
      .String("login_cmd", result.LoginCmd)
      .String("terminal", result.Terminal)
      .String("script_path", result.ScriptPath)
      .Build();
}

std::string BuildPOSIXLoginScript(std::string_view engine, std::string_view binary, std::string_view search_path) {
  const engineSpec* row = FindEngineRow(engine);
  const std::string name = row != nullptr ? std::string(row->Name) : std::string(engine);
  const EngineLogin login = EngineLoginSpec(engine);
  const std::string rule = "echo \"" + std::string(40, '=') + "\"\n";
  std::string s;
  s += "#!/usr/bin/env bash\n";
  s += "export PATH=" + shellQuote(search_path) + "\n";
  s += "unset TAVORO_INTERNAL\n\n";
  s += rule;
  s += "echo " + shellQuote(i18n::Pickf(" Tavoro · {} 登录引导", " Tavoro - {} Sign-In Guide", name)) + "\n";
  if (!login.Cmd.empty()) {
    s += "echo " + shellQuote(i18n::Pickf(" 执行命令: {}", " Running: {}", login.Cmd)) + "\n";
  }
  s += rule;
  s += "echo \"\"\n\n";
  s += shellQuote(binary);
  for (const std::string& arg : login.Args) s += " " + shellQuote(arg);
  s += "\nrc=$?\n";
  if (login.InteractiveFallback && !login.Args.empty()) {
    s += "if [ \"$rc\" -ne 0 ]; then\n";
    s += "  echo \"\"\n";
    s += "  echo \"" +
         i18n::Pick("登录子命令退出码为 $rc，正在启动交互模式（按提示完成登录或输入 /login）...",
                    "Login subcommand exited with code $rc, launching interactive mode (follow prompts or type /login)...") +
         "\"\n";
    s += "  " + shellQuote(binary) + "\n";
    s += "  rc=$?\n";
    s += "fi\n";
  }
  s += "\necho \"\"\n";
  s += "if [ \"$rc\" -eq 0 ]; then\n";
  s += "  echo \"" +
       i18n::Pick("✓ 登录流程已完成，可关闭此窗口，返回 Tavoro 点击「已完成登录，立即重试」。",
                  "✓ Sign-in finished. You can close this window and click 'I've Signed In, Retry' in Tavoro.") +
       "\"\n";
  s += "else\n";
  s += "  echo \"" +
       i18n::Pick("⚠ 命令退出码为 $rc，请检查终端提示信息；如仍未登录，可在下方手动执行登录命令。",
                  "⚠ Command exited with code $rc. Check the terminal output above; if still not signed in, run the login command manually.") +
       "\"\n";
  s += "fi\n";
  s += "read -r -p \"" + i18n::Pick("按回车键结束...", "Press Enter to close...") + "\" _ || true\n";
  return s;
}

base::Result<std::string> resolveLoginTmpDir(std::string_view data_home) {
  if (!base::TrimSpace(data_home).empty()) return base::Join({base::Clean(base::TrimSpace(data_home)), "tmp"});
  auto home = config::HomeDir();
  if (home && !base::TrimSpace(*home).empty()) return base::Join({*home, "tmp"});
  return base::Fail(base::Error("data home is not known"));
}

void cleanupStaleLoginScripts(const std::string& dir) {
  base::RemoveOldEntries(dir, base::Now() - std::chrono::hours(1),
                         [](const base::DirEntry& e) { return !e.is_dir && e.name.starts_with("login-"); });
}

namespace {

// A terminal that fails to come up (no display, a broken install) does so within this.
constexpr std::chrono::milliseconds kTerminalSettle{1000};

struct terminalCommand {
  std::string name;  // as the reply names it
  std::vector<std::string> argv;
};

// The desktop's terminal: Debian's alternative, then the user's choice, then the common ones.
std::optional<terminalCommand> findLinuxTerminal(const std::string& script_path) {
  if (base::LookPath("x-terminal-emulator")) return terminalCommand{"x-terminal-emulator", {"x-terminal-emulator", "-e", script_path}};
  const std::string chosen(base::TrimSpace(base::Getenv("TERMINAL")));
  if (!chosen.empty() && base::LookPath(chosen)) return terminalCommand{chosen, {chosen, "-e", script_path}};
  const terminalCommand known[] = {
      {"gnome-terminal", {"gnome-terminal", "--", script_path}},
      {"konsole", {"konsole", "-e", script_path}},
      {"xfce4-terminal", {"xfce4-terminal", "-x", script_path}},
      {"xterm", {"xterm", "-e", script_path}},
  };
  for (const terminalCommand& t : known) {
    if (base::LookPath(t.name)) return t;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::string> openLinuxTerminal(const std::string& script_path, std::string_view login_cmd) {
  std::optional<terminalCommand> terminal = findLinuxTerminal(script_path);
  if (!terminal) {
    return base::Fail(base::Error(i18n::Pickf("未找到终端程序；请打开终端并执行: {}",
                                              "no terminal program found; open a terminal and run: {}", login_cmd)));
  }
  auto failed = [&](const std::string& why) {
    return base::Fail(base::Error(i18n::Pickf("{} 无法打开终端（{}）；请打开终端并执行: {}",
                                              "{} could not open a terminal ({}); open a terminal and run: {}",
                                              terminal->name, why, login_cmd)));
  };
  auto started = base::StartSettled(terminal->argv, kTerminalSettle);
  if (!started) return failed(started.error().message());
  if (*started && (*started)->exit_code != 0) {
    const base::ProcessResult& end = **started;
    return failed(end.term_signal != 0 ? fmt::format("signal {}", end.term_signal)
                                       : fmt::format("exit status {}", end.exit_code));
  }
  return terminal->name;
}

base::Result<std::string> openTerminalWithScript(const std::string& script_path, std::string_view login_cmd) {
  if constexpr (base::kHostSystem == base::HostSystem::kDarwin) {
    return openMacTerminal(script_path, login_cmd);
  } else {
    return openLinuxTerminal(script_path, login_cmd);
  }
}

base::Result<std::string> openMacTerminal(const std::string& script_path, std::string_view login_cmd) {
  base::ProcessOptions xattr;
  xattr.argv = {"xattr", "-d", "com.apple.quarantine", script_path};
  xattr.timeout = std::chrono::hours(24);
  (void)base::RunProcess(xattr);
  if (!base::SpawnDetached({"open", "-a", "Terminal", script_path}, {}, false) &&
      !base::SpawnDetached({"open", script_path}, {}, false)) {
    return base::Fail(base::Error(i18n::Pickf("无法自动打开 macOS 终端，请手动打开 Terminal 并执行: {}",
                                              "cannot open macOS Terminal automatically; please open Terminal manually and run: {}",
                                              login_cmd)));
  }
  return std::string("Terminal.app");
}

base::Result<TerminalLoginResult> LaunchEngineLoginTerminal(const base::Context&, const TerminalLoginRequest& request) {
  const EngineID engine = NormalizeEngineID(request.Engine);
  const engineSpec* row = FindEngineRow(engine);
  if (row == nullptr) {
    return base::Fail(base::Error(i18n::Pickf("不支持的本地引擎: {}", "unsupported local engine: {}", request.Engine)));
  }
  std::string binary(base::TrimSpace(request.BinaryPath));
  if (binary.empty()) binary = FindEngineBinary(engine, request.UserHome);
  if (binary.empty() || !isRegularFile(binary)) {
    return base::Fail(base::Error(i18n::Pickf("未检测到本地 {} CLI 可执行文件，请先完成安装",
                                              "local {} CLI executable not found; please install it first", row->Name)));
  }
  const EngineLogin login = EngineLoginSpec(engine);

  // Only the data home's own tmp/ holds these scripts: never a shared temporary folder.
  auto dir = resolveLoginTmpDir(request.HomeDir);
  if (!dir) return base::Fail(writeError(dir.error()));
  if (auto st = base::MkdirAll(*dir, 0700); !st) return base::Fail(writeError(st.error()));
  cleanupStaleLoginScripts(*dir);

  const std::string script = BuildPOSIXLoginScript(engine, binary, EnrichedPATH(binary, request.UserHome));
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
  // Terminal runs a ".command" file when it is opened; elsewhere the script is named for what it is.
  const char* extension = base::kHostSystem == base::HostSystem::kDarwin ? "command" : "sh";
  const std::string path = base::Join({*dir, fmt::format("login-{}-{}.{}", engine, nanos, extension)});
  auto fd = base::OpenFile(path, O_WRONLY | O_CREAT | O_EXCL, 0700);
  if (!fd) return base::Fail(writeError(fd.error()));
  if (auto st = base::WriteAll(fd->get(), script, path); !st) {
    fd->reset();
    (void)base::Remove(path);
    return base::Fail(writeError(st.error()));
  }
  fd->reset();

  auto terminal = openTerminalWithScript(path, login.Cmd);
  if (!terminal) return base::Fail(terminal.error());
  return TerminalLoginResult{engine, std::string(row->Name), login.Cmd, *terminal, path};
}

}  // namespace tavoro::assistant
