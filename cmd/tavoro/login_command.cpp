// `tavoro login`: browser sign-in, then optional hook installation, the first history sync and a hint.
#include <fmt/format.h>

#include "cmd/tavoro/commands.h"
#include "cmd/tavoro/initial_sync.h"
#include "cmd/tavoro/installer_command_setup.h"
#include "cmd/tavoro/installer_commands.h"
#include "cmd/tavoro/starting_settings.h"
#include "internal/authcli/login.h"
#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"
#include "internal/installer/installer.h"
#include "internal/installer/stable_binary.h"

namespace tavoro::cli {

namespace {

constexpr auto kSignInDeadline = std::chrono::seconds(600);
constexpr size_t kLabelWidth = 11;
// The key is never printed; a long one is recognisable by its first characters.
constexpr size_t kKeyHintMinLength = 16;
constexpr size_t kKeyHintLength = 4;

std::string label(std::string_view text) { return base::PadRight(text, kLabelWidth); }

std::string apiKeyHint(std::string_view key) {
  if (base::RuneCount(key) < kKeyHintMinLength) return "";
  return std::string(base::CutRunes(key, kKeyHintLength));
}

void printSummary(const CommandIO& io, const authcli::LoginResult& login) {
  const config::Config& merged = login.MergedConfig;
  const std::string path = config::ConfigPath(io.deps.homeDir).value_or("");
  io.out << fmt::format("{} {}\n", i18n::Pick("登录成功！配置已保存至", "Login successful! Saved config to"), path);
  io.out << fmt::format("  {}: {}\n", label(i18n::Pick("服务端地址", "Server")), merged.ServerURL);
  if (!merged.Org.empty()) {
    io.out << fmt::format("  {}: {} ({})\n", label(i18n::Pick("组织", "Org")),
                          authcli::TerminalText(merged.Org), authcli::TerminalText(login.EnterpriseName));
  }
  io.out << fmt::format("  {}: {} ({})\n", label(i18n::Pick("员工", "Employee")),
                        authcli::TerminalText(merged.Employee.Name), authcli::TerminalText(merged.Employee.ID));
  io.out << fmt::format("  {}: {}...\n", label("API Key"), apiKeyHint(base::TrimSpace(merged.APIKey)));
}

// The settings file as it is now (a broken one is replaced) with what the sign-in gave: the server
// signed in against, the key, the organisation and the employee.
base::Status saveSignIn(std::string_view home, const config::Config& signed_in) {
  config::Config file = config::LoadFileFrom(home).config;
  file.ServerURL = signed_in.ServerURL;
  file.APIKey = signed_in.APIKey;
  file.Org = signed_in.Org;
  file.Employee = signed_in.Employee;
  return config::Save(home, file);
}

// Points every agent's hooks at a stable copy of this program when one can be staged. Any failure
// leaves the hooks as they were and prints nothing.
void installHooks(const CommandIO& io) {
  auto user_home = resolveCLIUserHome(io.deps.userHome);
  auto executable = base::ExecutablePath();
  if (!user_home || !executable) return;
  std::string binary = *executable;
  if (!installer::isTestBuild(binary)) {
    const std::string data_home = io.deps.homeDir.empty() ? config::HomeDir().value_or("") : io.deps.homeDir;
    auto stable = installer::EnsureStableBinary(*user_home, data_home, binary);
    if (stable && !stable->empty()) binary = *stable;
  }
  installer::InstallerOptions options;
  options.BinaryPath = binary;
  options.UserHome = *user_home;
  options.Targets = installer::AllTargets();
  const installer::ActionResults installed = installer::Install(options);
  if (installed.status) printActionResults(io, installed.results);
}

// Suggests installing the hooks when no agent has them.
void printHookHint(const CommandIO& io) {
  auto user_home = resolveCLIUserHome(io.deps.userHome);
  if (!user_home) return;
  installer::InstallerOptions options;
  options.UserHome = *user_home;
  options.Targets = installer::AllTargets();
  auto items = installer::Doctor(options);
  if (!items) return;
  for (const installer::DoctorItem& item : *items) {
    if (item.Installed) return;
  }
  io.out << i18n::Pick("提示: 可运行 'tavoro install --targets all' 开启实时 hooks 上报。",
                       "Tip: run 'tavoro install --targets all' to enable real-time hook reporting.")
         << '\n';
}

}  // namespace

int runLoginCommand(const CommandIO& io) {
  std::string server;
  bool no_browser = false, no_sync = false, install = false;
  int64_t days = 30;
  base::FlagSet flags("login");
  flags.String("server", &server, "", fmt::format("Tavoro server URL (default: {})", config::DefaultServerURL()));
  flags.Bool("no-browser", &no_browser, false, "do not automatically open browser");
  flags.Bool("no-sync", &no_sync, false, "skip automatic initial sync of recent sessions");
  flags.Count("days", &days, 30, "lookback days for initial historical session sync");
  flags.Bool("install", &install, false, "automatically install hooks into detected agents after login");
  if (!flags.Parse(io.args, io.err)) return 1;

  const config::Config settings = startingSettings(io.deps.homeDir);
  authcli::LoginOptions options;
  options.ServerURL = std::string(base::TrimSpace(server));
  // CORVANE_SERVER_URL, when set, is where this process signs in.
  if (options.ServerURL.empty()) options.ServerURL = config::LoadFrom(io.deps.homeDir).config.ServerURL;
  options.BaseConfig = settings;
  options.NoBrowser = no_browser;
  options.OpenBrowser = io.deps.openBrowser;
  options.Output = &io.out;

  const base::Context sign_in = base::Context::WithTimeout(base::Context::Background(), kSignInDeadline);
  auto login = authcli::Login(sign_in, options);
  sign_in.Cancel();
  if (!login) {
    io.err << i18n::Pickf("登录失败: {}\n", "login failed: {}\n", login.error().message());
    return 1;
  }
  if (auto saved = saveSignIn(io.deps.homeDir, login->MergedConfig); !saved) {
    io.err << i18n::Pickf("保存配置失败: {}\n", "save config failed: {}\n", saved.error().message());
    return 1;
  }
  printSummary(io, *login);

  if (install) installHooks(io);
  if (!no_sync && login->MergedConfig.InitialSyncAt.empty()) {
    auto synced = performSyncAndMark(login->MergedConfig, days, {}, /*dry_run=*/false, io.out, io.err, io.deps);
    if (!synced) {
      io.err << i18n::Pickf("警告: 初始历史同步出现问题: {}\n", "warning: initial history sync encountered an issue: {}\n",
                            synced.error().message());
    }
  }
  if (!install) printHookHint(io);
  return 0;
}

}  // namespace tavoro::cli
