#include "internal/i18n/i18n.h"

#include <stdlib.h>

#include <map>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/host.h"
#include "internal/i18n/system_language.h"

namespace tavoro::i18n {
namespace {

constexpr const char* kLanguageVariables[] = {"CORVANE_LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE", "LANG", "PATH"};

// Clears the language environment and points PATH at an empty folder, so no `defaults` answers
// unless a test puts one there; everything is put back afterwards.
class LanguageEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kLanguageVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    char pattern[] = "/tmp/i18n_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    bin_ = pattern;
    setenv("PATH", bin_.c_str(), 1);
    SetPreference("");
  }
  void TearDown() override {
    SetPreference("");
    for (const char* name : kLanguageVariables) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    (void)base::RemoveAll(bin_);
  }

  // A fake `defaults` answering AppleLanguages and AppleLocale with the given shell snippets.
  void fakeDefaults(const std::string& languages, const std::string& locale) {
    const std::string script = "#!/bin/sh\ncase \"$3\" in\nAppleLanguages) " + languages + " ;;\nAppleLocale) " +
                               locale + " ;;\n*) exit 1 ;;\nesac\n";
    ASSERT_TRUE(base::WriteFileAtomic(bin_ + "/defaults", script, {.mode = 0755}).has_value());
  }

  std::map<std::string, std::string> saved_;
  std::string bin_;
};

TEST(Normalize, MapsLocaleForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"en_US.UTF-8", "en"}, {"zh_TW", "zh-CN"},  {"zh-Hans-CN", "zh-CN"}, {"English", "en"},
      {"chinese", "zh-CN"},  {" EN-gb@euro ", "en"}, {"zh", "zh-CN"},       {"C.UTF-8", ""},
      {"POSIX", ""},         {"auto", ""},         {"fr_FR", ""},          {"", ""},
      {"e", ""},             {"eng", ""},          {"\u00a0en\u3000", "en"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Normalize(in), want) << in;
}

TEST(ParsePreference, AcceptsAutoBlankAndSupported) {
  struct Case {
    const char* in;
    const char* language;
    bool accepted;
  };
  const Case cases[] = {
      {"AUTO", "", true}, {"", "", true}, {"  ", "", true}, {"en-GB", "en", true},
      {"zh-CN", "zh-CN", true}, {"de", "", false}, {"C", "", false},
  };
  for (const Case& c : cases) {
    Preference p = ParsePreference(c.in);
    EXPECT_EQ(p.language, c.language) << c.in;
    EXPECT_EQ(p.accepted, c.accepted) << c.in;
  }
}

TEST_F(LanguageEnv, DetectFollowsVariableOrder) {
  setenv("LANGUAGE", "fr:en_US:zh", 1);
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(DetectSystemLang(), "en");

  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(DetectSystemLang(), "zh-CN");

  setenv("CORVANE_LANG", "en", 1);
  EXPECT_EQ(DetectSystemLang(), "en");

  setenv("CORVANE_LANG", "auto", 1);  // names nothing, so the next variable decides
  EXPECT_EQ(DetectSystemLang(), "zh-CN");
}

TEST_F(LanguageEnv, DetectReadsEnvironmentAnewEachCall) {
  setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(DetectSystemLang(), "en");
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(DetectSystemLang(), "zh-CN");
}

TEST_F(LanguageEnv, NothingRecognisableSpeaksChinese) {
  setenv("LANG", "fr_FR.UTF-8", 1);
  setenv("LANGUAGE", "de:fr", 1);
  EXPECT_EQ(DetectSystemLang(), "zh-CN");
  EXPECT_EQ(Current(), "zh-CN");
  EXPECT_FALSE(IsEnglish());
}

TEST_F(LanguageEnv, OSQueryUsesFirstLanguageThenLocale) {
  struct Case {
    const char* name;
    std::string languages;
    std::string locale;
    const char* want;
  };
  const Case cases[] = {
      {"first language unsupported, locale english", R"(printf '(\n    "fr-FR",\n    "en-US"\n)\n')",
       "echo en_US", "en"},
      {"first language chinese", R"(printf '(\n    "zh-Hans-CN",\n    "en"\n)\n')", "echo en_US", "zh-CN"},
      {"languages fail, locale english", "exit 1", "echo en_GB", "en"},
      {"nothing supported", R"(printf '(\n "de"\n)\n')", "echo de_DE", ""},
      {"failing locale ignored", "exit 1", "echo en_US; exit 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakeDefaults(c.languages, c.locale);
    EXPECT_EQ(queryDarwinLanguage(), c.want);
  }
}

TEST_F(LanguageEnv, OSQueryGivesUpOnAHangingProgram) {
  fakeDefaults("exec sleep 30", "echo en_US");
  EXPECT_EQ(queryDarwinLanguage(), "en");
}

TEST_F(LanguageEnv, OSQueryWithoutProgramIsNoAnswer) { EXPECT_EQ(queryDarwinLanguage(), ""); }

TEST_F(LanguageEnv, OnlyMacOSIsAsked) {
  fakeDefaults(R"(printf '(\n    "en-US"\n)\n')", "echo en_US");
  EXPECT_EQ(QueryOSLanguage(), base::kHostSystem == base::HostSystem::kDarwin ? "en" : "");
}

TEST(FirstAppleLanguage, StripsListPunctuation) {
  EXPECT_EQ(FirstAppleLanguage("(\n    \"en-CN\",\n    \"zh-Hans-CN\"\n)\n"), "en");
  EXPECT_EQ(FirstAppleLanguage("(\n    \"ja-JP\",\n    \"en\"\n)\n"), "");
  EXPECT_EQ(FirstAppleLanguage(""), "");
}

TEST_F(LanguageEnv, PreferenceWinsOverSystemAndPicks) {
  setenv("CORVANE_LANG", "zh", 1);
  EXPECT_EQ(Pick("中", "en"), "中");
  SetPreference("en_US");
  EXPECT_EQ(ConfiguredLanguage(), "en");
  EXPECT_EQ(Current(), "en");
  EXPECT_EQ(Pick("中", "en"), "en");
  EXPECT_EQ(Pickf("第 {} 个", "number {}", 3), "number 3");
  SetPreference("xx");
  EXPECT_EQ(ConfiguredLanguage(), "");
  EXPECT_EQ(Pickf("第 {} 个", "number {}", 3), "第 3 个");
}

TEST_F(LanguageEnv, WithLangRestoresExactlyThePreviousPreference) {
  {
    LangRestore outer = WithLang("en");
    EXPECT_EQ(ConfiguredLanguage(), "en");
    {
      LangRestore inner = WithLang("auto");
      EXPECT_EQ(ConfiguredLanguage(), "");
    }
    EXPECT_EQ(ConfiguredLanguage(), "en");
    outer.Restore();
    EXPECT_EQ(ConfiguredLanguage(), "");
    SetPreference("zh-CN");
  }  // an explicit restore is not repeated on destruction
  EXPECT_EQ(ConfiguredLanguage(), "zh-CN");
}

TEST_F(LanguageEnv, SyncFromConfigSetsPreference) {
  SyncFromConfig("EN");
  EXPECT_EQ(ConfiguredLanguage(), "en");
  SyncFromConfig("");
  EXPECT_EQ(ConfiguredLanguage(), "");
}

TEST(ExtractCLILangFlag, TakesOptionsOutBeforeDoubleDash) {
  struct Case {
    std::vector<std::string> args;
    const char* language;
    bool found;
    std::vector<std::string> remaining;
  };
  const Case cases[] = {
      {{"sync", "--lang", "en", "--days", "7"}, "en", true, {"sync", "--days", "7"}},
      {{"-lang=auto", "gui"}, "", true, {"gui"}},
      {{"--lang=", "version"}, "", true, {"version"}},
      {{"--lang", "en", "-lang", "zh_CN"}, "zh-CN", true, {}},
      {{"hook", "--", "--lang", "en"}, "", false, {"hook", "--", "--lang", "en"}},
      {{"--Lang", "en"}, "", false, {"--Lang", "en"}},
  };
  for (const Case& c : cases) {
    auto got = ExtractCLILangFlag(c.args);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->language, c.language);
    EXPECT_EQ(got->found, c.found);
    EXPECT_EQ(got->remaining, c.remaining);
  }
}

TEST_F(LanguageEnv, ExtractCLILangFlagErrorsInCurrentLanguage) {
  SetPreference("en");
  auto missing = ExtractCLILangFlag({"sync", "--lang"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "--lang requires a value (supported: auto, zh-CN, en)");

  auto unsupported = ExtractCLILangFlag({"--lang=xx", "sync"});
  ASSERT_FALSE(unsupported.has_value());
  EXPECT_EQ(unsupported.error().message(), "unsupported language \"xx\" (supported: auto, zh-CN, en)");

  // The value after --lang is taken whatever it looks like, and quoted with escapes.
  SetPreference("zh-CN");
  auto dashed = ExtractCLILangFlag({"--lang", "-x\t"});
  ASSERT_FALSE(dashed.has_value());
  EXPECT_EQ(dashed.error().message(), "不支持的语言 \"-x\\t\"（支持: auto, zh-CN, en）");

  auto missing_zh = ExtractCLILangFlag({"-lang"});
  ASSERT_FALSE(missing_zh.has_value());
  EXPECT_EQ(missing_zh.error().message(), "--lang 缺少语言参数（支持: auto, zh-CN, en）");
}

}  // namespace
}  // namespace tavoro::i18n
