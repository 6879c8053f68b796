// `tavoro uninstall`: removes this program's hook entries, leaving every other entry alone.
#include "cmd/tavoro/installer_command_setup.h"
#include "cmd/tavoro/installer_commands.h"
#include "internal/base/flags.h"
#include "internal/i18n/i18n.h"

namespace tavoro::cli {

int runUninstallCommand(const CommandIO& io) { return ExecuteUninstallCommand(io); }

int ExecuteUninstallCommand(const CommandIO& io) {
  std::string targets_text;
  bool dry_run = false;
  base::FlagSet flags("uninstall");
  flags.String("targets", &targets_text, "all", "comma-separated targets or 'all'");
  flags.Bool("dry-run", &dry_run, false, "preview changes without writing files");
  if (!flags.Parse(io.args, io.err)) return 1;

  auto targets = parseCLITargets(io, targets_text);
  if (!targets) return 1;
  auto user_home = cliUserHome(io);
  if (!user_home) return 1;

  installer::InstallerOptions options = policyInstallerOptions(io, *user_home, std::move(*targets));
  options.DryRun = dry_run;
  const installer::ActionResults done = installer::Uninstall(options);
  if (!done.status) {
    io.err << i18n::Pickf("卸载 hooks 失败: {}\n", "uninstall failed: {}\n", done.status.error().message());
    return 1;
  }
  printActionResults(io, done.results);
  return 0;
}

}  // namespace tavoro::cli
