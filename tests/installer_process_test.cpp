// `tavoro install`, `uninstall` and `doctor` run as processes against a temporary HOME and data home.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

class InstallerProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    for (const std::string& program : {program_, other_program_}) {
      ASSERT_TRUE(base::MkdirAll(base::Dir(root_ + program), 0755).has_value());
      ASSERT_TRUE(base::WriteFileAtomic(root_ + program, "#!/bin/sh\n", {.mode = 0755}).has_value());
    }
    program_ = root_ + program_;
    other_program_ = root_ + other_program_;
  }

  std::vector<std::string> environment(const std::string& lang) const {
    return testing::CleanEnvironment(home_, bin_, data_home_, lang);
  }

  base::ProcessResult tavoro(const std::vector<std::string>& args, const std::string& lang = "en") {
    return testing::RunChecked(tavoroOptions(args, environment(lang)));
  }

  void writeFile(const std::string& path, std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/')), 0755).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(path, text, base::WriteOptions{.mode = 0644}).has_value());
  }
  std::string readFile(const std::string& path) const { return base::ReadFile(path).value_or("<missing>"); }

  // Every path below root, with file contents, to show that nothing at all was written.
  std::string snapshot(const std::string& dir) const {
    std::string listing;
    for (const base::DirEntry& entry : base::ListDir(dir).value_or(std::vector<base::DirEntry>{})) {
      const std::string path = dir + "/" + entry.name;
      listing += path + (entry.is_dir ? "/\n" : "=" + readFile(path) + "\n");
      if (entry.is_dir) listing += snapshot(path);
    }
    return listing;
  }

  std::string claudeSettings() const { return home_ + "/.claude/settings.json"; }

  // Programs the hooks may name, below root.
  std::string program_ = "/opt/t/tavoro";
  std::string other_program_ = "/opt/b/tavoro";
};

// What install writes into a new Claude Code settings file for an executable given as a command word.
std::string claudeFileFor(const std::string& executable_word) {
  auto group = [&](const std::string& event) {
    return "      {\n"
           "        \"hooks\": [\n"
           "          {\n"
           "            \"command\": \"" + executable_word + " hook --agent claude-code --event " + event + "\",\n"
           "            \"type\": \"command\"\n"
           "          }\n"
           "        ],\n"
           "        \"matcher\": \"\"\n"
           "      }\n";
  };
  return "{\n  \"hooks\": {\n    \"Stop\": [\n" + group("Stop") + "    ],\n    \"UserPromptSubmit\": [\n" +
         group("UserPromptSubmit") + "    ]\n  }\n}\n";
}

TEST_F(InstallerProcessTest, InstallUnchangedUpdatedThenDoctor) {
  const std::string path = claudeSettings();
  auto first = tavoro({"install", "--targets", "claude-code", "--binary", program_, "--no-sync"});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "[installed] claude-code (" + path + ") created config with hooks\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(readFile(path), claudeFileFor(program_));

  auto second = tavoro({"install", "--targets", "claude-code", "--binary", program_, "--no-sync"});
  EXPECT_EQ(second.out, "[unchanged] claude-code (" + path + ") already installed\n");
  EXPECT_FALSE(base::Exists(path + ".bak"));

  const std::string spaced = root_ + "/my tools/tavoro";
  ASSERT_TRUE(base::MkdirAll(root_ + "/my tools", 0755).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(spaced, "#!/bin/sh\n", {.mode = 0755}).has_value());
  const std::string before = readFile(path);
  auto third = tavoro({"install", "--targets", "claude-code", "--binary", spaced, "--no-sync"});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(third.out, "[updated] claude-code (" + path + ") merged hooks into existing config\n");
  EXPECT_EQ(readFile(path + ".bak"), before);
  EXPECT_EQ(readFile(path), claudeFileFor("\\\"" + spaced + "\\\""));

  auto doctor = tavoro({"doctor", "--targets", "claude-code"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  EXPECT_EQ(doctor.out, "config: missing (run `tavoro login`)\n"
                        "queue: 0 pending event(s) (" + data_home_ + "/queue)\n"
                        "hook[claude-code]: OK (" + path + ") all 2 hooks configured (binary: " + spaced + ")\n");

  auto chinese = tavoro({"doctor", "--targets", "codex"}, "zh-CN");
  EXPECT_NE(chinese.out.find("hook[codex]: MISSING (" + home_ + "/.codex/hooks.json) 未找到配置文件\n"),
            std::string::npos)
      << chinese.out;
}

TEST_F(InstallerProcessTest, DoctorTellsWhatTheSettingsLack) {
  const std::string path = data_home_ + "/config.json";
  struct Case {
    const char* name;
    const char* settings;  // nullptr: no file
    std::string line;
  };
  const Case cases[] = {
      {"no file", nullptr, "config: missing (run `tavoro login`)\n"},
      {"no key", R"({"server_url": "https://t.example"})",
       "config: no API key (" + path + ", server=https://t.example; run `tavoro login`)\n"},
      {"blank key", R"({"server_url": "https://t.example", "api_key": "  "})",
       "config: no API key (" + path + ", server=https://t.example; run `tavoro login`)\n"},
      {"signed in", R"({"server_url": "https://t.example", "api_key": "k", "org": "acme", "employee": {"id": "E1"}})",
       "config: OK (" + path + ", server=https://t.example, org=acme, employee=E1)\n"},
      {"unreadable", "{", "config: ERROR (" + path + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::RemoveAll(data_home_);
    if (c.settings != nullptr) writeFile(path, c.settings);
    auto doctor = tavoro({"doctor", "--targets", "claude-code"});
    EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
    EXPECT_TRUE(doctor.out.starts_with(c.line)) << doctor.out;
  }
  // Settings from the environment alone are settings too.
  (void)base::RemoveAll(data_home_);
  std::vector<std::string> env = environment("en");
  env.insert(env.end(), {"CORVANE_SERVER_URL=https://env.example", "CORVANE_API_KEY=k-env"});
  auto doctor = testing::RunChecked(tavoroOptions({"doctor", "--targets", "claude-code"}, env));
  EXPECT_TRUE(doctor.out.starts_with("config: OK (" + path + ", server=https://env.example, employee=)\n"))
      << doctor.out;
}

// Agents run their hooks from the project's folder: the program the hooks name is made absolute and
// must be an executable file, and one that went away later is a problem for doctor.
TEST_F(InstallerProcessTest, TheHooksNameAnAbsoluteExecutable) {
  const std::string path = claudeSettings();
  base::ProcessOptions relative =
      tavoroOptions({"install", "--targets", "claude-code", "--binary", "./t/tavoro", "--no-sync"}, environment("en"));
  relative.dir = root_ + "/opt";
  auto installed = testing::RunChecked(relative);
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(readFile(path), claudeFileFor(program_));

  const std::string plain = root_ + "/opt/plain";
  writeFile(plain, "not a program\n");
  const std::string before = snapshot(root_);
  const struct {
    const char* name;
    std::string binary;
    std::string err;
  } cases[] = {
      {"missing", "/nonexistent/tavoro",
       "invalid binary path: exec: \"/nonexistent/tavoro\": stat /nonexistent/tavoro: no such file or directory\n"},
      {"not executable", plain, "invalid binary path: exec: \"" + plain + "\": permission denied\n"},
      {"a folder", root_ + "/opt", "invalid binary path: exec: \"" + root_ + "/opt\": permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = tavoro({"install", "--targets", "all", "--binary", c.binary, "--no-sync"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(snapshot(root_), before);
  }

  ASSERT_TRUE(base::Remove(program_).has_value());
  auto doctor = tavoro({"doctor", "--targets", "claude-code"});
  EXPECT_EQ(doctor.exit_code, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("hook[claude-code]: BROKEN (" + path +
                            ") all 2 hooks configured (warning: binary not found: " + program_ + ")\n"),
            std::string::npos)
      << doctor.out;
}

TEST_F(InstallerProcessTest, ForeignEntriesUnknownKeysAndNumbersSurvive) {
  const std::string path = claudeSettings();
  writeFile(path,
            "{\"version\": 1.50, \"model\": {\"budget\": 12345678901234567890, \"name\": \"x\"},\n"
            " \"hooks\": {\"Stop\": [{\"matcher\": \"*\", \"hooks\": [{\"type\": \"command\", \"command\": "
            "\"notify-send done\"}]}], \"Notification\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
            "\"say hi\"}]}]}}\n");
  ASSERT_EQ(tavoro({"install", "--targets", "claude-code", "--binary", program_, "--no-sync"}).exit_code, 0);
  const std::string installed = readFile(path);
  for (std::string_view kept : {"\"version\": 1.50", "\"budget\": 12345678901234567890", "\"notify-send done\"",
                                "\"say hi\"", "\"name\": \"x\""}) {
    EXPECT_NE(installed.find(kept), std::string::npos) << kept << " in\n" << installed;
  }
  ASSERT_EQ(tavoro({"uninstall", "--targets", "claude-code"}).exit_code, 0);
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"hooks\": {\n"
            "    \"Notification\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"say hi\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ],\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"notify-send done\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ],\n"
            "        \"matcher\": \"*\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"model\": {\n"
            "    \"budget\": 12345678901234567890,\n"
            "    \"name\": \"x\"\n"
            "  },\n"
            "  \"version\": 1.50\n"
            "}\n");
  EXPECT_EQ(readFile(path + ".bak"), installed);
}

TEST_F(InstallerProcessTest, CodexFeatureSwitchAndDryRunWritesNothing) {
  const std::string before = snapshot(root_);
  auto dry = tavoro({"install", "--targets", "codex", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "[dry-run] codex (" + home_ + "/.codex/hooks.json) would create " + home_ + "/.codex/hooks.json\n");
  EXPECT_EQ(snapshot(root_), before) << "no stable copy, no hook file, no config.toml";

  writeFile(home_ + "/.codex/config.toml", "model = \"o3\" # mine\n");
  auto real = tavoro({"install", "--targets", "codex", "--binary", program_, "--no-sync"});
  EXPECT_EQ(real.exit_code, 0) << real.err;
  EXPECT_EQ(readFile(home_ + "/.codex/config.toml"), "model = \"o3\" # mine\n\n[features]\ncodex_hooks = true\n");
  EXPECT_EQ(readFile(home_ + "/.codex/config.toml.bak"), "model = \"o3\" # mine\n");
  EXPECT_NE(readFile(home_ + "/.codex/hooks.json").find(program_ + " hook --agent codex --event Stop"),
            std::string::npos);
}

TEST_F(InstallerProcessTest, UninstallAllRemovesOnlyOwnEntries) {
  const std::string cursor = home_ + "/.cursor/hooks.json";
  writeFile(cursor, "{\"version\": 1, \"hooks\": {\"stop\": [{\"command\": \"./audit.sh\"}]}}");
  auto install = tavoro({"install", "--targets", "all", "--binary", program_, "--no-sync"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  EXPECT_EQ(std::count(install.out.begin(), install.out.end(), '\n'), 5);

  auto removed = tavoro({"uninstall", "--targets", "all"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "[uninstalled] claude-code (" + claudeSettings() + ") removed tavoro hooks\n"
            "[uninstalled] codex (" + home_ + "/.codex/hooks.json) removed tavoro hooks\n"
            "[uninstalled] antigravity (" + home_ + "/.gemini/config/hooks.json) removed tavoro hooks\n"
            "[uninstalled] workbuddy (" + home_ + "/.workbuddy/settings.json) removed tavoro hooks\n"
            "[uninstalled] cursor (" + cursor + ") removed tavoro hooks\n");
  EXPECT_EQ(readFile(cursor),
            "{\n  \"hooks\": {\n    \"stop\": [\n      {\n        \"command\": \"./audit.sh\"\n      }\n    ]\n  },\n"
            "  \"version\": 1\n}\n");
  EXPECT_EQ(readFile(claudeSettings()), "{}\n");
  EXPECT_EQ(readFile(home_ + "/.codex/config.toml"), "[features]\ncodex_hooks = true\n") << "the switch stays";

  auto again = tavoro({"uninstall", "--targets", "claude-code"});
  EXPECT_EQ(again.out, "[not_installed] claude-code (" + claudeSettings() + ") no tavoro hooks found\n");
}

TEST_F(InstallerProcessTest, BadTargetsAndMalformedFiles) {
  auto bogus = tavoro({"install", "--targets", "bogus"});
  EXPECT_EQ(bogus.exit_code, 1);
  EXPECT_EQ(bogus.out, "");
  EXPECT_EQ(bogus.err,
            "invalid targets: unknown target \"bogus\" (supported: claude-code, codex, antigravity, workbuddy, cursor, "
            "all)\n");
  auto chinese = tavoro({"uninstall", "--targets", "codex,bogus"}, "zh-CN");
  EXPECT_EQ(chinese.exit_code, 1);
  EXPECT_EQ(chinese.err,
            "无效的工具目标: 未知工具 \"bogus\"（支持: claude-code, codex, antigravity, workbuddy, cursor, all）\n");
  EXPECT_EQ(snapshot(home_), "");

  const std::string path = claudeSettings();
  writeFile(path, "{\"hooks\": [");
  auto broken = tavoro({"install", "--targets", "claude-code,codex", "--binary", program_, "--no-sync"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_TRUE(broken.err.starts_with("install failed: parse " + path + ": ")) << broken.err;
  EXPECT_EQ(readFile(path), "{\"hooks\": [");
  EXPECT_FALSE(base::Exists(path + ".bak"));
  EXPECT_FALSE(base::Exists(home_ + "/.codex"));

  auto doctor = tavoro({"doctor", "--targets", "claude-code"});
  EXPECT_EQ(doctor.exit_code, 0);
  EXPECT_NE(doctor.out.find("hook[claude-code]: MISSING (" + path + ") parse " + path + ": "), std::string::npos)
      << doctor.out;
}

TEST_F(InstallerProcessTest, StableCopyWhenNoBinaryIsGiven) {
  auto result = tavoro({"install", "--targets", "cursor", "--no-sync"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string stable = home_ + "/.local/bin/tavoro";
  EXPECT_EQ(base::ReadFile(stable).value_or("a"), base::ReadFile(binary_).value_or("b"));
  EXPECT_EQ(base::Stat(stable)->mode, 0755u);
  EXPECT_NE(readFile(home_ + "/.cursor/hooks.json").find(stable + " hook --agent cursor --event stop"),
            std::string::npos);
}

// A writer killed at any moment leaves the previous or the new file, never a part of one.
TEST_F(InstallerProcessTest, KilledWriterNeverLeavesAPartialFile) {
  const std::string path = claudeSettings();
  const std::vector<std::string> binaries = {program_, other_program_};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(tavoro({"install", "--targets", "claude-code", "--binary", binaries[0], "--no-sync"}).exit_code, 0);
  // Kill points spread over one run's length.
  const auto run_length = std::chrono::steady_clock::now() - started;
  constexpr int kRuns = 24;
  for (int i = 0; i < kRuns; ++i) {
    auto pid = base::SpawnDetached({binary_, "install", "--targets", "claude-code", "--binary",
                                    binaries[static_cast<size_t>(i + 1) % 2], "--no-sync"},
                                   environment("en"), true);
    ASSERT_TRUE(pid.has_value()) << pid.error().message();
    std::this_thread::sleep_for(run_length * (i + 1) / kRuns);
    kill(*pid, SIGKILL);
    // The reaper collects it; until then its /proc entry stays.
    for (int wait = 0; wait < 1000 && base::Exists("/proc/" + std::to_string(*pid)); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string text = readFile(path);
    EXPECT_TRUE(text == claudeFileFor(binaries[0]) || text == claudeFileFor(binaries[1])) << "run " << i << ":\n"
                                                                                          << text;
  }
}

}  // namespace
}  // namespace tavoro
