// The built tavoro run as a process with a temporary data home, HOME and a clean language environment.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

class CliProcessTest : public testing::ProcessTest {
 protected:
  // Runs tavoro with no language or settings variables (an empty value reads as unset) and a PATH
  // without a `defaults` program; `extra_env` entries override.
  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = testing::CleanEnvironment(home_, bin_, "", "");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::RunChecked(tavoroOptions(args, std::move(env)));
  }

  void writeConfig(std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(data_home_).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", text).has_value());
  }

  // Every path below dir with file contents, to show that nothing at all was written.
  std::string snapshot(const std::string& dir) const {
    std::string listing;
    for (const base::DirEntry& entry : base::ListDir(dir).value_or(std::vector<base::DirEntry>{})) {
      const std::string path = dir + "/" + entry.name;
      if (entry.is_dir) {
        listing += path + "/\n";
        listing += snapshot(path);
      } else {
        listing += path + "=";
        listing += base::ReadFile(path).value_or("<unreadable>");
        listing += '\n';
      }
    }
    return listing;
  }
};

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_F(CliProcessTest, VersionLine) {
  auto r = tavoro({"version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "tavoro " TAVORO_VERSION "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(CliProcessTest, NoCommandPrintsChineseUsage) {
  auto r = tavoro({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("用法: tavoro <命令> [选项]\n\n全局选项:\n")) << r.err;
  EXPECT_TRUE(r.err.ends_with("  flush          [--once]\n  version\n")) << r.err;
  EXPECT_EQ(lineCount(r.err), 18u);
}

TEST_F(CliProcessTest, UnknownCommandInEnglish) {
  auto r = tavoro({"nosuch"}, {"CORVANE_LANG=en"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("unknown command: nosuch\nUsage: tavoro <command> [options]\n")) << r.err;
  EXPECT_EQ(lineCount(r.err), 19u);
}

TEST_F(CliProcessTest, LocaleVariablesChooseTheLanguage) {
  auto r = tavoro({"nosuch"}, {"LANG=en_US.UTF-8", "LC_ALL=C.UTF-8"});
  EXPECT_TRUE(r.err.starts_with("unknown command: nosuch\n")) << r.err;
}

TEST_F(CliProcessTest, UnsupportedLanguageOption) {
  auto r = tavoro({"--lang", "fr", "help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "参数错误: 不支持的语言 \"fr\"（支持: auto, zh-CN, en）\n");
}

TEST_F(CliProcessTest, InitWritesPrivateSettingsFile) {
  const mode_t old_umask = umask(0);  // the child inherits it; modes must not depend on it
  auto r = tavoro({"--lang", "en", "init", "--server", "https://a.example//", "--org", "acme"},
                  {"CORVANE_HOME=" + data_home_});
  umask(old_umask);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "initialized config at " + data_home_ + "/config.json (server=https://a.example, org=acme)\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(base::ReadFile(data_home_ + "/config.json").value_or(""),
            "{\n"
            "  \"server_url\": \"https://a.example\",\n"
            "  \"org\": \"acme\",\n"
            "  \"employee\": {\n"
            "    \"id\": \"\",\n"
            "    \"name\": \"\",\n"
            "    \"email\": \"\",\n"
            "    \"department\": \"\"\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(base::Stat(data_home_ + "/config.json")->mode, 0600u);
  EXPECT_EQ(base::Stat(data_home_)->mode, 0700u);
}

TEST_F(CliProcessTest, DefaultDataHomeIsInUserHome) {
  auto r = tavoro({"init"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string path = home_ + "/.corvane/config.json";
  EXPECT_EQ(r.out, "已在 " + path + " 初始化配置 (server=" TAVORO_DEFAULT_SERVER ")\n");
  EXPECT_TRUE(base::Exists(path));
}

TEST_F(CliProcessTest, MalformedSettingsFileCausesNoCrash) {
  const std::string deep(200000, '[');
  for (const std::string& text : {std::string("{\"server_url\": "), std::string("\"just a string\""),
                                  std::string(R"({"language": ["en"]})"), deep}) {
    SCOPED_TRACE(text.substr(0, 30));
    writeConfig(text);
    const std::vector<std::string> env = {"CORVANE_HOME=" + data_home_};
    EXPECT_EQ(tavoro({"version"}, env).exit_code, 0);
    EXPECT_EQ(tavoro({"nosuch"}, env).exit_code, 1);
    auto init = tavoro({"--lang", "en", "init", "--org", "acme"}, env);
    EXPECT_EQ(init.exit_code, 0) << init.err;
    EXPECT_EQ(init.out, "initialized config at " + data_home_ + "/config.json (server=" TAVORO_DEFAULT_SERVER
                        ", org=acme)\n");
  }
}

TEST_F(CliProcessTest, AStrayWordIsRefusedAndChangesNothing) {
  testing::FakeServer server;  // signs in at once and accepts every upload
  ASSERT_TRUE(server.Start().has_value());
  writeConfig("{\"server_url\": \"" + server.URL() + "\", \"api_key\": \"k0\"}\n");
  // A detected agent with our hooks in place and one transcript to sync.
  ASSERT_TRUE(base::MkdirAll(home_ + "/.claude/projects/p").has_value());
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/.claude/settings.json",
                                    "{\"hooks\": {\"Stop\": [{\"matcher\": \"\", \"hooks\": [{\"type\": \"command\", "
                                    "\"command\": \"/opt/t/tavoro hook --agent claude-code --event Stop\"}]}]}}\n")
                  .has_value());
  ASSERT_TRUE(base::WriteFileAtomic(
                  home_ + "/.claude/projects/p/s1.jsonl",
                  "{\"type\":\"user\",\"sessionId\":\"s1\",\"cwd\":\"/w\",\"timestamp\":\"2099-01-01T00:00:00Z\","
                  "\"message\":{\"role\":\"user\",\"content\":\"hello\"}}\n")
                  .has_value());

  struct Case {
    std::vector<std::string> args;
    std::string stray;
  };
  const Case cases[] = {
      {{"sync", "stray", "--dry-run"}, "stray"},
      {{"install", "now", "--dry-run"}, "now"},
      {{"uninstall", "now", "--targets", "codex"}, "now"},
      {{"init", "http://127.0.0.1:5555", "--token", "k"}, "http://127.0.0.1:5555"},
      {{"login", "http://host", "--no-browser", "--no-sync"}, "http://host"},
  };
  const std::vector<std::string> env = {"CORVANE_HOME=" + data_home_, "CORVANE_LANG=en"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const std::string home_before = snapshot(home_);
    const std::string data_before = snapshot(data_home_);
    auto r = tavoro(c.args, env);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("unexpected argument '" + c.stray + "'\nUsage of " + c.args.front() + ":\n"))
        << r.err;
    EXPECT_EQ(snapshot(home_), home_before);
    EXPECT_EQ(snapshot(data_home_), data_before);
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tavoro
