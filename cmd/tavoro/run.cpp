#include "cmd/tavoro/app.h"

#include <optional>

#include "cmd/tavoro/commands.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"

namespace tavoro::cli {

const std::string_view kProgramVersion = TAVORO_VERSION;

int runVersionCommand(const CommandIO& io) {
  io.out << "tavoro " << kProgramVersion << '\n';
  return 0;
}

int runHelpCommand(const CommandIO& io) {
  printUsage(io.out);
  return 0;
}

std::string commandName(const std::vector<std::string>& args) {
  auto cli_lang = i18n::ExtractCLILangFlag(args);
  if (!cli_lang || cli_lang->remaining.empty()) return {};
  return cli_lang->remaining.front();
}

int run(const std::vector<std::string>& args, base::Input& in, base::Output& out, base::Output& err, appDeps deps) {
  // A broken settings file does not stop the dispatcher: each command loads the settings itself.
  const config::LoadResult settings = config::LoadFileFrom(deps.homeDir);
  const i18n::LangRestore settings_lang = i18n::WithLang(settings.config.Language);

  auto cli_lang = i18n::ExtractCLILangFlag(args);
  if (!cli_lang) {
    err << i18n::Pick("参数错误", "error") << ": " << cli_lang.error().message() << '\n';
    return 1;
  }
  std::optional<i18n::LangRestore> option_lang;  // restored before settings_lang
  if (cli_lang->found) {
    option_lang.emplace(i18n::WithLang(cli_lang->language));
    deps.langOverride = cli_lang->language.empty() ? "auto" : cli_lang->language;
  }

  const std::vector<std::string>& remaining = cli_lang->remaining;
  if (remaining.empty()) {
    printUsage(err);
    return 1;
  }
  const std::string& name = remaining.front();
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    err << i18n::Pickf("未知命令: {}\n", "unknown command: {}\n", name);
    printUsage(err);
    return 1;
  }
  const std::vector<std::string> command_args(remaining.begin() + 1, remaining.end());
  return command->run(CommandIO{command_args, in, out, err, deps, &settings});
}

}  // namespace tavoro::cli
