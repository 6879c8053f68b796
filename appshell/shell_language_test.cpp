#include "appshell/shell_language.h"

#include <map>

#include <gtest/gtest.h>

namespace tavoro::appshell {
namespace {

TEST(NormalizeLanguage, Table) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},       {" \n", std::nullopt},  {"auto", std::nullopt},
      {"C", std::nullopt},          {"POSIX", std::nullopt},  {"C.UTF-8", std::nullopt}, {"fr_FR", std::nullopt},
      {"en_US.UTF-8", "en"},        {" en ", "en"},           {"EN-gb", "en"},        {"English", "en"},
      {"zh", "zh-CN"},              {"zh_TW", "zh-CN"},       {"zh_CN.GB2312@x", "zh-CN"}, {"chinese", "zh-CN"},
      {"enx", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(NormalizeLanguage(in), want) << in.value_or("(none)");
  }
}

struct DetectCase {
  std::map<std::string, std::string> env;
  std::vector<std::string> preferred;
  std::string want;
};

TEST(DetectSystemLanguage, Table) {
  const std::vector<DetectCase> cases = {
      {{}, {}, "zh-CN"},
      {{{"LANG", "en_US.UTF-8"}}, {}, "en"},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, {}, "en"},
      {{{"LANGUAGE", "::fr_FR:en_GB"}, {"LANG", "zh_CN.UTF-8"}}, {}, "en"},
      {{{"CORVANE_LANG", "auto"}, {"LC_MESSAGES", "en"}}, {}, "en"},
      {{{"CORVANE_LANG", " zh_TW "}, {"LC_ALL", "en_US"}}, {}, "zh-CN"},
      {{}, {"fr-FR", "en-US"}, "zh-CN"},
      {{}, {"en-US"}, "en"},
  };
  for (const DetectCase& c : cases) {
    std::map<std::string, std::string> env = c.env;
    LanguageSources sources{[&env](const char* name) { return env[name]; }, c.preferred};
    EXPECT_EQ(DetectSystemLanguage(sources), c.want) << testing::PrintToString(c.env);
  }
}

TEST(ShellLanguage, ResolvedLanguageWinsWhenSupported) {
  LanguageSources english{[](const char* name) { return std::string(name) == "LANG" ? "en_US" : ""; }, {}};
  EXPECT_EQ(ShellLanguage("zh-CN", english), "zh-CN");
  EXPECT_EQ(ShellLanguage("klingon", english), "en");
  EXPECT_EQ(Text(Label::kConsentPanelTitle, "en"), "Tavoro · Session Sync Consent");
  EXPECT_EQ(Text(Label::kConsentPanelTitle, "zh-CN"), "Tavoro · 会话同步确认");
}

}  // namespace
}  // namespace tavoro::appshell
