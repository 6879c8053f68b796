#include <gtest/gtest.h>

#include "cmd/tavoro/cli_fixture.h"
#include "internal/base/text.h"

namespace tavoro::cli {
namespace {

std::string usageIn(std::string_view lang) {
  const i18n::LangRestore restore = i18n::WithLang(lang);
  base::StringOutput out;
  printUsage(out);
  return out.str();
}

TEST_F(CliTest, UsageTextHasEighteenLinesInEachLanguage) {
  const std::string english = usageIn("en");
  const std::string chinese = usageIn("zh-CN");
  for (const std::string& text : {english, chinese}) {
    ASSERT_TRUE(text.ends_with("  version\n"));
    const auto lines = base::Split(std::string_view(text).substr(0, text.size() - 1), "\n");
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[6], "  login          [--server <url>] [--no-browser] [--no-sync] [--days 30] [--install]");
    EXPECT_EQ(lines[8], "  gui            [--port 0] [--headless] [--silent] [--open] "
                        "[--tab relay|sessions|overview|assistant|settings|privacy]");
    EXPECT_EQ(lines[9], "  prompt-session --session-key <agent:session_id>");
    EXPECT_EQ(lines[10], "  install        [--targets all|claude-code,codex,...] [--binary <path>] [--dry-run] "
                         "[--no-sync] [--days 30]");
  }
  EXPECT_TRUE(english.starts_with("Usage: tavoro <command> [options]\n\nGlobal options:\n"
                                  "  --lang auto|zh-CN|en   Set CLI and UI language (default: auto-detect OS/env)\n"
                                  "\nCommands:\n"));
  EXPECT_TRUE(chinese.starts_with("用法: tavoro <命令> [选项]\n\n全局选项:\n"
                                  "  --lang auto|zh-CN|en   设置命令行与界面语言（默认自动检测系统环境）\n\n命令:\n"));
  EXPECT_EQ(english.substr(english.find("Commands:\n") + 10), chinese.substr(chinese.find("命令:\n") + 8));
}

TEST_F(CliTest, NoCommandPrintsUsageOnStderr) {
  EXPECT_EQ(runArgs({}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), usageIn("zh-CN"));

  EXPECT_EQ(runArgs({"--lang", "en"}), 1);
  EXPECT_EQ(err_.str(), usageIn("en"));
}

TEST_F(CliTest, VersionAndHelpAnswerOnStdout) {
  const std::string version_line = "tavoro " + std::string(TAVORO_VERSION) + "\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"version", "--lang", "zh-CN"}, {"--lang=en", "-v"}, {"--version"}, {"version", "--ignored"}}) {
    EXPECT_EQ(runArgs(args), 0);
    EXPECT_EQ(out_.str(), version_line);
    EXPECT_EQ(err_.str(), "");
  }
  for (const char* help : {"help", "-h", "--help"}) {
    EXPECT_EQ(runArgs({"--lang", "en", help}), 0);
    EXPECT_EQ(out_.str(), usageIn("en"));
    EXPECT_EQ(err_.str(), "");
  }
}

TEST_F(CliTest, BadLangOptionIsOneErrorLineWithoutUsage) {
  EXPECT_EQ(runArgs({"--lang"}), 1);
  EXPECT_EQ(err_.str(), "参数错误: --lang 缺少语言参数（支持: auto, zh-CN, en）\n");

  setenv("CORVANE_LANG", "en", 1);
  EXPECT_EQ(runArgs({"--lang"}), 1);
  EXPECT_EQ(err_.str(), "error: --lang requires a value (supported: auto, zh-CN, en)\n");

  EXPECT_EQ(runArgs({"--lang", "fr", "help"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "error: unsupported language \"fr\" (supported: auto, zh-CN, en)\n");
}

TEST_F(CliTest, UnknownCommandNamesItAndPrintsUsage) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"Help"}, {"--", "version"}, {"nosuch", "--lang", "en"}}) {
    EXPECT_EQ(runArgs(args), 1);
    EXPECT_EQ(out_.str(), "");
    const bool english = args.size() == 3;
    const std::string want = english ? "unknown command: nosuch\n" + usageIn("en")
                                     : "未知命令: " + args[0] + "\n" + usageIn("zh-CN");
    EXPECT_EQ(err_.str(), want);
  }
}

TEST_F(CliTest, SettingsLanguageAppliesAndLangOptionWins) {
  writeConfig(R"({"language":"en"})");
  EXPECT_EQ(runArgs({"nosuch"}), 1);
  EXPECT_TRUE(err_.str().starts_with("unknown command: nosuch\nUsage:")) << err_.str();

  EXPECT_EQ(runArgs({"nosuch", "--lang=zh-CN"}), 1);
  EXPECT_TRUE(err_.str().starts_with("未知命令: nosuch\n用法:")) << err_.str();

  // "auto" follows the system (Chinese here) even though the file names English.
  EXPECT_EQ(runArgs({"--lang", "auto", "nosuch"}), 1);
  EXPECT_TRUE(err_.str().starts_with("未知命令")) << err_.str();

  // A failing --lang is reported in the settings file's language.
  EXPECT_EQ(runArgs({"--lang=xx"}), 1);
  EXPECT_EQ(err_.str(), "error: unsupported language \"xx\" (supported: auto, zh-CN, en)\n");
}

TEST_F(CliTest, BrokenSettingsFileDoesNotStopTheDispatcher) {
  for (const char* text : {"{\"language\": ", "[1,2]", R"({"language": 5})", "\xff\xfe"}) {
    writeConfig(text);
    EXPECT_EQ(runArgs({"version"}), 0) << text;
    EXPECT_EQ(runArgs({"nosuch"}), 1) << text;
    EXPECT_TRUE(err_.str().starts_with("未知命令")) << text;
  }
}

TEST_F(CliTest, CommandOptionHelpGoesToStderrWithExitOne) {
  EXPECT_EQ(runArgs({"init", "-h"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(err_.str().starts_with("Usage of init:\n  --department string\n    \temployee department\n"))
      << err_.str();
  EXPECT_FALSE(base::Exists(home_ + "/config.json"));

  EXPECT_EQ(runArgs({"init", "--bogus"}), 1);
  EXPECT_TRUE(err_.str().starts_with("flag provided but not defined: --bogus\nUsage of init:\n")) << err_.str();
}

TEST_F(CliTest, UpdateOptionErrorsGoToStderrWithExitOne) {
  EXPECT_EQ(runArgs({"--lang", "en", "update", "--agent", "codex"}), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(err_.str().starts_with("flag provided but not defined: --agent\nUsage of update:\n")) << err_.str();
  EXPECT_NE(err_.str().find("Tavoro server URL (default: configured server or "), std::string::npos);
}

TEST_F(CliTest, OptionValuesThatAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"gui", "--tab", "nope"}, "unknown tab 'nope' (one of relay, sessions, overview, assistant, settings, privacy)"},
      {{"gui", "--tab=#remotes"}, "unknown tab '#remotes' (one of relay, sessions, overview, assistant, settings, privacy)"},
      {{"sync", "--days=-5"}, "invalid value \"-5\" for flag --days: must not be negative"},
      {{"install", "--days", "-1", "--dry-run"}, "invalid value \"-1\" for flag --days: must not be negative"},
      {{"login", "-days=-30"}, "invalid value \"-30\" for flag -days: must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    std::vector<std::string> args = {"--lang", "en"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runArgs(args), 1);
    EXPECT_EQ(out_.str(), "");
    EXPECT_TRUE(err_.str().starts_with(c.first_line + "\n")) << err_.str();
    EXPECT_FALSE(base::Exists(home_));
  }
}

TEST_F(CliTest, HookNeverSeesTheLanguageOption) {
  EXPECT_EQ(runArgs({"hook", "--lang", "en", "--agent", "codex"}), 0);
  EXPECT_EQ(out_.str(), "{}\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(CliTest, TheHookKeepsReplyingWhenAnAgentAddsAWord) {
  EXPECT_EQ(runArgs({"hook", "--agent", "codex", "--event", "Stop", "{\"extra\":1}"}), 0);
  EXPECT_EQ(out_.str(), "{}\n");
  EXPECT_EQ(err_.str(), "");
}

TEST(CommandName, IsTheFirstArgumentAfterTheLanguageOption) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{{"gui", "--headless"}, "gui"},
                                         {{"--lang", "en", "gui"}, "gui"},
                                         {{"--lang=zh-CN", "gui"}, "gui"},
                                         {{"sync", "--sessions", "gui", "--dry-run"}, "sync"},
                                         {{"hook", "--agent", "codex", "--event", "gui"}, "hook"},
                                         {{}, ""},
                                         {{"--lang"}, ""}}) {
    EXPECT_EQ(commandName(c.args), c.want) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace tavoro::cli
