#include "internal/config/config.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "internal/base/files.h"

namespace tavoro::config {
namespace {

constexpr const char* kVariables[] = {
    "CORVANE_HOME",          "CORVANE_SERVER_URL",     "CORVANE_API_KEY",    "CORVANE_ORG", "CORVANE_EMPLOYEE_ID",
    "CORVANE_EMPLOYEE_NAME", "CORVANE_EMPLOYEE_EMAIL", "CORVANE_DEPARTMENT", "CORVANE_LANG", "HOME",
};

// A fresh data home under a temporary folder and an environment without CORVANE_* variables.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    char pattern[] = "/tmp/config_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/data";
  }
  void TearDown() override {
    for (const char* name : kVariables) {
      if (auto it = saved_.find(name); it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    (void)base::RemoveAll(root_);
  }

  void writeConfig(std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(home_).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(home_ + "/config.json", text).has_value());
  }
  std::string readConfig() { return base::ReadFile(home_ + "/config.json").value_or("<missing>"); }

  std::map<std::string, std::string> saved_;
  std::string root_;
  std::string home_;
};

TEST_F(ConfigTest, MissingOrBlankFileGivesDefaults) {
  for (bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "blank file" : "no file");
    if (blank) writeConfig(" \n\t ");
    auto [config, status] = LoadFrom(home_);
    ASSERT_TRUE(status.has_value()) << status.error().message();
    Config want;
    want.ServerURL = DefaultServerURL();
    EXPECT_EQ(config, want);
  }
}

TEST_F(ConfigTest, LegacyTokenIsReadButNeverWritten) {
  writeConfig(R"({"server_url":"https://a.example","token":"legacy"})");
  auto loaded = LoadFileFrom(home_);
  ASSERT_TRUE(loaded.status.has_value());
  EXPECT_EQ(loaded.config.APIKey, "legacy");

  writeConfig(R"({"token":"legacy","api_key":"current"})");
  loaded = LoadFileFrom(home_);
  EXPECT_EQ(loaded.config.APIKey, "current");

  ASSERT_TRUE(Save(home_, loaded.config).has_value());
  const std::string saved = readConfig();
  EXPECT_NE(saved.find("\"api_key\": \"current\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("token"), std::string::npos) << saved;
}

TEST_F(ConfigTest, ServerAddressIsTrimmedAndDefaulted) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"server_url":"  https://a.example//  "})", "https://a.example"},
      {R"({"server_url":"///"})", std::string(DefaultServerURL())},
      {R"({"server_url":"https://a.example/api/"})", "https://a.example/api"},
  };
  for (const auto& [text, want] : cases) {
    writeConfig(text);
    EXPECT_EQ(LoadFrom(home_).config.ServerURL, want) << text;
  }
}

TEST_F(ConfigTest, LanguageIsCanonicalOnReadAndKeptWhenUnsupportedOnSave) {
  const std::pair<const char*, const char*> reads[] = {
      {R"({"language":"EN"})", "en"}, {R"({"language":"fr"})", ""}, {R"({"language":"zh_TW"})", "zh-CN"},
      {R"({"language":"Auto"})", ""},
  };
  for (const auto& [text, want] : reads) {
    writeConfig(text);
    EXPECT_EQ(LoadFileFrom(home_).config.Language, want) << text;
  }

  Config config;
  config.Language = "auto";
  ASSERT_TRUE(Save(home_, config).has_value());
  EXPECT_EQ(readConfig().find("language"), std::string::npos);

  config.Language = "fr";
  ASSERT_TRUE(Save(home_, config).has_value());
  EXPECT_NE(readConfig().find("\"language\": \"fr\""), std::string::npos);

  config.Language = "en_US";
  ASSERT_TRUE(Save(home_, config).has_value());
  EXPECT_NE(readConfig().find("\"language\": \"en\""), std::string::npos);
}

TEST_F(ConfigTest, EnvironmentOverridesNonBlankValues) {
  writeConfig(R"({"server_url":"https://file.example","api_key":"fk","org":"file-org","language":"zh-CN",)"
              R"("initial_sync_at":"2026-01-01T00:00:00Z",)"
              R"("employee":{"id":"f1","name":"File","email":"f@x","department":"Ops","org":"emp-org"}})");
  setenv("CORVANE_SERVER_URL", "https://env.example/", 1);
  setenv("CORVANE_API_KEY", " ek ", 1);
  setenv("CORVANE_ORG", "env-org", 1);
  setenv("CORVANE_EMPLOYEE_ID", "e1", 1);
  setenv("CORVANE_EMPLOYEE_NAME", "Env", 1);
  setenv("CORVANE_EMPLOYEE_EMAIL", "e@x", 1);
  setenv("CORVANE_DEPARTMENT", "   ", 1);  // blank: ignored
  setenv("CORVANE_LANG", "en_US.UTF-8", 1);

  auto [config, status] = LoadFrom(home_);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(config.ServerURL, "https://env.example");
  EXPECT_EQ(config.APIKey, "ek");
  EXPECT_EQ(config.Org, "env-org");
  EXPECT_EQ(config.Language, "en");
  EXPECT_EQ(config.InitialSyncAt, "2026-01-01T00:00:00Z");
  EXPECT_EQ(config.Employee,
            (model::Employee{.ID = "e1", .Name = "Env", .Email = "e@x", .Department = "Ops", .Org = "emp-org"}));

  // The file alone ignores every variable.
  auto file_only = LoadFileFrom(home_);
  EXPECT_EQ(file_only.config.ServerURL, "https://file.example");
  EXPECT_EQ(file_only.config.APIKey, "fk");
  EXPECT_EQ(file_only.config.Language, "zh-CN");
}

TEST_F(ConfigTest, BlankOrUnknownEnvironmentChangesNothing) {
  writeConfig(R"({"language":"en"})");
  setenv("CORVANE_SERVER_URL", "  ", 1);
  for (const char* lang : {"auto", "C", "fr_FR"}) {
    setenv("CORVANE_LANG", lang, 1);
    auto [config, status] = LoadFrom(home_);
    EXPECT_EQ(config.Language, "en") << lang;
    EXPECT_EQ(config.ServerURL, DefaultServerURL());
  }
}

TEST_F(ConfigTest, MalformedFileIsAnErrorWithWhatWasFilled) {
  writeConfig("{\"org\": \"acme\",");
  auto broken = LoadFileFrom(home_);
  EXPECT_FALSE(broken.status.has_value());
  EXPECT_EQ(broken.config, Config{});

  // A type mismatch keeps the other members and skips normalisation and overrides.
  writeConfig(R"({"org":"acme","server_url":"https://a.example/","employee":{"id":7},"language":"EN"})");
  setenv("CORVANE_ORG", "env-org", 1);
  auto [config, status] = LoadFrom(home_);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message().find("config.json"), std::string::npos) << status.error().message();
  EXPECT_EQ(config.Org, "acme");
  EXPECT_EQ(config.ServerURL, "https://a.example/");
  EXPECT_EQ(config.Language, "EN");
}

TEST_F(ConfigTest, UnreadableFileIsAnError) {
  ASSERT_TRUE(base::MkdirAll(home_ + "/config.json").has_value());
  EXPECT_FALSE(LoadFileFrom(home_).status.has_value());
  EXPECT_FALSE(LoadFrom(home_).status.has_value());
}

TEST_F(ConfigTest, SaveWritesIndentedPrivateFile) {
  const mode_t old_umask = umask(0);
  Config config;
  config.ServerURL = " https://a.example// ";
  config.APIKey = "k";
  config.Org = "acme";
  config.Employee = {.ID = "1", .Name = "Ada", .Email = "a@x", .Department = "R&D", .Org = ""};
  const std::string nested = root_ + "/a/b";
  auto st = Save(nested, config);
  umask(old_umask);
  ASSERT_TRUE(st.has_value()) << st.error().message();

  EXPECT_EQ(base::ReadFile(nested + "/config.json").value_or(""),
            "{\n"
            "  \"server_url\": \"https://a.example\",\n"
            "  \"api_key\": \"k\",\n"
            "  \"org\": \"acme\",\n"
            "  \"employee\": {\n"
            "    \"id\": \"1\",\n"
            "    \"name\": \"Ada\",\n"
            "    \"email\": \"a@x\",\n"
            "    \"department\": \"R\\u0026D\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(base::Stat(nested + "/config.json")->mode, 0600u);
  EXPECT_EQ(base::Stat(nested)->mode, 0700u);
  EXPECT_EQ(base::Stat(root_ + "/a")->mode, 0700u);
  EXPECT_EQ(base::ListDir(nested)->size(), 1u);  // no temporary left behind

  auto back = LoadFileFrom(nested);
  config.ServerURL = "https://a.example";
  EXPECT_EQ(back.config, config);
}

TEST_F(ConfigTest, SaveKeepsEmptyServerAndEmployee) {
  ASSERT_TRUE(Save(home_, Config{}).has_value());
  EXPECT_EQ(readConfig(),
            "{\n  \"server_url\": \"\",\n  \"employee\": {\n    \"id\": \"\",\n    \"name\": \"\",\n"
            "    \"email\": \"\",\n    \"department\": \"\"\n  }\n}\n");
}

TEST_F(ConfigTest, SaveMakesAnExistingFilePrivate) {
  writeConfig("{}");
  ASSERT_TRUE(base::Chmod(home_ + "/config.json", 0644).has_value());
  ASSERT_TRUE(Save(home_, Config{}).has_value());
  EXPECT_EQ(base::Stat(home_ + "/config.json")->mode, 0600u);
}

TEST_F(ConfigTest, FailedSaveReportsAndLeavesNoTemporary) {
  // config.json as a non-empty folder: the final rename fails.
  ASSERT_TRUE(base::MkdirAll(home_ + "/config.json/inside").has_value());
  Config config;
  config.Org = "new";
  EXPECT_FALSE(Save(home_, config).has_value());
  auto entries = base::ListDir(home_);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "config.json");

  // A data home that is a file cannot hold config.json.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/plain", "x").has_value());
  EXPECT_FALSE(Save(root_ + "/plain", config).has_value());
  EXPECT_EQ(base::ReadFile(root_ + "/plain").value_or(""), "x");
}

TEST_F(ConfigTest, DataHomeComesFromEnvironmentOrUserHome) {
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(HomeDir().value_or(""), root_ + "/.corvane");
  EXPECT_EQ(ConfigPath("").value_or(""), root_ + "/.corvane/config.json");

  setenv("CORVANE_HOME", "  rel/./data/ ", 1);
  EXPECT_EQ(HomeDir().value_or(""), "rel/data");
  EXPECT_EQ(QueueDir("").value_or(""), "rel/data/queue");
  EXPECT_EQ(StateDir("").value_or(""), "rel/data/state");
  EXPECT_EQ(LockFilePath("").value_or(""), "rel/data/flush.lock");

  EXPECT_EQ(ConfigPath("/given/home").value_or(""), "/given/home/config.json");
}

}  // namespace
}  // namespace tavoro::config
