#include "internal/installer/installer.h"

#include <gtest/gtest.h>

#include "internal/installer/config_file.h"
#include "internal/installer/hook_command_line.h"
#include "internal/installer/installer_testing.h"

namespace tavoro::installer {
namespace {

namespace json = base::json;

class InstallTest : public InstallerTest {
 protected:
  InstallerOptions options(std::vector<Target> targets, std::string binary = "/opt/t/tavoro") const {
    InstallerOptions o;
    o.UserHome = home_;
    o.Targets = std::move(targets);
    o.BinaryPath = std::move(binary);
    return o;
  }
  static ActionResult only(const ActionResults& done) {
    EXPECT_TRUE(done.status.has_value()) << done.status.error().message();
    EXPECT_EQ(done.results.size(), 1u);
    return done.results.empty() ? ActionResult{} : done.results.front();
  }
  ActionResult installOne(const InstallerOptions& o) { return only(Install(o)); }
  ActionResult uninstallOne(const InstallerOptions& o) { return only(Uninstall(o)); }
  DoctorItem doctorOne(std::string_view target) {
    auto items = Doctor(options({Target(target)}));
    EXPECT_TRUE(items.has_value());
    return items && !items->empty() ? items->front() : DoctorItem{};
  }
  // A settings file holding this program's complete entries for a matcher-style target, as install
  // writes them.
  std::string installedText(const std::string& target, const std::vector<std::string>& events,
                            const std::string& binary = "/opt/t/tavoro") {
    json::Object hooks;
    for (const std::string& event : events) {
      json::Object entry;
      entry.Set("type", json::Value("command"));
      entry.Set("command", json::Value(formatHookCommand(binary, target, event)));
      json::Object group;
      group.Set("hooks", json::Value(json::Array{json::Value(std::move(entry))}));
      if (target != "codex") group.Set("matcher", json::Value(""));
      hooks.Set(event, json::Value(json::Array{json::Value(std::move(group))}));
    }
    json::Object config;
    config.Set("hooks", json::Value(std::move(hooks)));
    return encodeConfigObject(config);
  }
};

TEST(ParseTargets, ListsAllAndErrors) {
  const auto english = i18n::WithLang("en");
  EXPECT_EQ(ParseTargets(" Codex, codex ,CURSOR").value(), (std::vector<Target>{"codex", "cursor"}));
  EXPECT_EQ(ParseTargets("codex,,all").value(), AllTargets());
  EXPECT_EQ(ParseTargets("  ").value(), AllTargets());
  EXPECT_EQ(ParseTargets("ALL").value(), AllTargets());
  EXPECT_EQ(ParseTargets("codex,bogus").error().message(),
            "unknown target \"bogus\" (supported: claude-code, codex, antigravity, workbuddy, cursor, all)");
  EXPECT_EQ(ParseTargets(" , ").error().message(), "no valid targets specified");
  const auto chinese = i18n::WithLang("zh-CN");
  EXPECT_EQ(ParseTargets(" , ").error().message(), "未指定有效工具");
}

TEST_F(InstallTest, InstallThenUnchangedThenUpdated) {
  const std::string path = inHome(".claude/settings.json");
  ActionResult created = installOne(options({"claude-code"}));
  EXPECT_EQ(created.Status, "installed");
  EXPECT_EQ(created.Message, "created config with hooks");
  EXPECT_EQ(created.ConfigPath, path);
  EXPECT_EQ(created.BackupPath, "");
  EXPECT_EQ(readFile(path), installedText("claude-code", {"Stop", "UserPromptSubmit"}));

  ActionResult again = installOne(options({"claude-code"}));
  EXPECT_EQ(again.Status, "unchanged");
  EXPECT_EQ(again.Message, "already installed");
  EXPECT_FALSE(exists(path + ".bak"));

  const std::string before = readFile(path);
  ActionResult moved = installOne(options({"claude-code"}, "/new place/tavoro"));
  EXPECT_EQ(moved.Status, "updated");
  EXPECT_EQ(moved.Message, "merged hooks into existing config");
  EXPECT_EQ(moved.BackupPath, path + ".bak");
  EXPECT_EQ(readFile(path + ".bak"), before);

  DoctorItem item = doctorOne("claude-code");
  EXPECT_TRUE(item.Installed);
  EXPECT_TRUE(item.Detected) << "installed hooks make the agent detected";
  EXPECT_TRUE(item.BinaryMissing);
  EXPECT_EQ(item.Detail, "all 2 hooks configured (warning: binary not found: /new place/tavoro)");
}

TEST_F(InstallTest, ForeignContentSurvivesInstallAndUninstall) {
  const std::string path = inHome(".claude/settings.json");
  writeFile(path,
            "{\"zeta\": 1.50, \"big\": 12345678901234567890, \"hooks\": {\"Stop\": [{\"matcher\": \"*\", \"hooks\": "
            "[{\"type\": \"command\", \"command\": \"lint --fix\", \"timeout\": 30}]}], \"PreToolUse\": [{\"matcher\": "
            "\"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": \"guard\"}]}]}, \"theme\": \"dark\"}");
  ASSERT_EQ(installOne(options({"claude-code"})).Status, "updated");
  const std::string installed = readFile(path);
  for (std::string_view kept : {"\"zeta\": 1.50", "\"big\": 12345678901234567890", "\"command\": \"lint --fix\"",
                                "\"timeout\": 30", "\"command\": \"guard\"", "\"theme\": \"dark\""}) {
    EXPECT_NE(installed.find(kept), std::string::npos) << kept << " in\n" << installed;
  }
  ASSERT_EQ(uninstallOne(options({"claude-code"})).Status, "uninstalled");
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"big\": 12345678901234567890,\n"
            "  \"hooks\": {\n"
            "    \"PreToolUse\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"guard\",\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ],\n"
            "        \"matcher\": \"Bash\"\n"
            "      }\n"
            "    ],\n"
            "    \"Stop\": [\n"
            "      {\n"
            "        \"hooks\": [\n"
            "          {\n"
            "            \"command\": \"lint --fix\",\n"
            "            \"timeout\": 30,\n"
            "            \"type\": \"command\"\n"
            "          }\n"
            "        ],\n"
            "        \"matcher\": \"*\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"theme\": \"dark\",\n"
            "  \"zeta\": 1.50\n"
            "}\n");
  EXPECT_EQ(readFile(path + ".bak"), installed);
}

TEST_F(InstallTest, MalformedFileIsAnErrorAndStaysUntouched) {
  const std::string path = inHome(".claude/settings.json");
  writeFile(path, "{\"hooks\": {");
  ActionResults done = Install(options({"claude-code", "codex"}));
  ASSERT_FALSE(done.status.has_value());
  EXPECT_TRUE(done.status.error().message().starts_with("parse " + path + ": ")) << done.status.error().message();
  ASSERT_EQ(done.results.size(), 1u);
  EXPECT_EQ(done.results[0].Status, "error");
  EXPECT_EQ(done.results[0].Message, done.status.error().message());
  EXPECT_EQ(readFile(path), "{\"hooks\": {");
  EXPECT_FALSE(exists(path + ".bak"));
  EXPECT_FALSE(exists(inHome(".codex"))) << "later targets are not visited";

  writeFile(path, "{\"hooks\": {\"Stop\": {}}}");
  ActionResults wrong_shape = Install(options({"claude-code"}));
  ASSERT_FALSE(wrong_shape.status.has_value());
  EXPECT_EQ(wrong_shape.status.error().message(), "hooks.Stop: expected JSON array");
  EXPECT_FALSE(exists(path + ".bak"));
  ActionResults uninstall = Uninstall(options({"claude-code"}));
  ASSERT_FALSE(uninstall.status.has_value());
  EXPECT_EQ(uninstall.status.error().message(), "hooks.Stop: expected JSON array");
  EXPECT_EQ(doctorOne("claude-code").Detail, "hooks.Stop: expected JSON array");
}

TEST_F(InstallTest, ResultsSoFarComeBackWithTheFailure) {
  makeDir(inHome(".claude/projects"));
  InstallerOptions o = options({});
  o.RequireDetected = true;
  ActionResults done = Install(o);
  ASSERT_FALSE(done.status.has_value());
  EXPECT_TRUE(base::Is(done.status.error(), ErrTargetNotDetected()));
  ASSERT_EQ(done.results.size(), 2u);
  EXPECT_EQ(done.results[0].Status, "installed");
  EXPECT_EQ(done.results[1].Status, "not_detected");
  EXPECT_EQ(done.results[1].Message, done.status.error().message());
  EXPECT_EQ(done.status.error().message(),
            "No application or config directory detected for codex. Please click \"Deep Scan\" or \"Specify "
            "Location\" first.");
  EXPECT_TRUE(exists(inHome(".claude/settings.json")));
  EXPECT_FALSE(exists(inHome(".gemini")));
  EXPECT_FALSE(exists(inHome(".cursor")));
}

TEST_F(InstallTest, DryRunWritesNothingAnywhere) {
  const std::string hooks = inHome(".codex/hooks.json");
  writeFile(hooks, "{}");
  InstallerOptions o = options({"codex"});
  o.DryRun = true;
  ActionResult result = installOne(o);
  EXPECT_EQ(result.Status, "dry-run");
  EXPECT_EQ(result.Message, "would update " + hooks + " (backup at " + hooks + ".bak)");
  EXPECT_EQ(readFile(hooks), "{}");
  EXPECT_FALSE(exists(hooks + ".bak"));
  EXPECT_FALSE(exists(inHome(".codex/config.toml")));

  o.Targets = {"cursor"};
  EXPECT_EQ(installOne(o).Message, "would create " + inHome(".cursor/hooks.json"));
  EXPECT_FALSE(exists(inHome(".cursor")));

  writeFile(hooks, installedText("codex", {"UserPromptSubmit", "Stop"}));
  o.Targets = {"codex"};
  o.DryRun = true;
  ActionResult removal = uninstallOne(o);
  EXPECT_EQ(removal.Status, "dry-run");
  EXPECT_EQ(removal.Message, "would remove tavoro hooks from " + hooks + " (backup at " + hooks + ".bak)");
  EXPECT_FALSE(exists(hooks + ".bak"));
}

TEST_F(InstallTest, CodexSwitchIsSetEvenWhenHooksAreComplete) {
  const std::string hooks = inHome(".codex/hooks.json");
  writeFile(hooks, installedText("codex", {"UserPromptSubmit", "Stop"}));
  EXPECT_EQ(installOne(options({"codex"})).Status, "unchanged");
  EXPECT_EQ(readFile(inHome(".codex/config.toml")), "[features]\ncodex_hooks = true\n");

  InstallerOptions moved = options({"codex"});
  moved.Env = std::map<std::string, std::string>{{"CODEX_HOME", root_ + "/codex-home"}};
  EXPECT_EQ(installOne(moved).ConfigPath, root_ + "/codex-home/hooks.json");
  EXPECT_EQ(readFile(root_ + "/codex-home/config.toml"), "[features]\ncodex_hooks = true\n");
}

TEST_F(InstallTest, WorkBuddySecondaryFiles) {
  makeDir(inHome(".codebuddy"));
  const std::vector<std::string> events = {"UserPromptSubmit", "Stop", "SessionEnd"};
  writeFile(inHome(".workbuddy/settings.json"), installedText("workbuddy", events));
  ActionResult created = installOne(options({"workbuddy"}));
  EXPECT_EQ(created.Status, "installed");
  EXPECT_EQ(created.Message, "synced secondary config hooks");
  EXPECT_EQ(created.ConfigPath, inHome(".workbuddy/settings.json"));
  EXPECT_EQ(created.BackupPath, "");
  EXPECT_EQ(readFile(inHome(".codebuddy/settings.json")), installedText("workbuddy", events));

  writeFile(inHome(".codebuddy/settings.json"), "{\"other\": true}");
  ActionResult updated = installOne(options({"workbuddy"}));
  EXPECT_EQ(updated.Status, "updated");
  EXPECT_EQ(updated.Message, "synced secondary config hooks");
  EXPECT_EQ(readFile(inHome(".codebuddy/settings.json.bak")), "{\"other\": true}");
}

TEST_F(InstallTest, CursorVersion) {
  const std::string path = inHome(".cursor/hooks.json");
  ASSERT_EQ(installOne(options({"cursor"})).Status, "installed");
  auto file = readConfigObject(path);
  file->object.Set("version", json::Value(0));
  writeFile(path, encodeConfigObject(file->object));
  DoctorItem item = doctorOne("cursor");
  EXPECT_FALSE(item.Installed);
  EXPECT_EQ(item.Detail, "cursor hooks configured but top-level version < 1 or invalid");
  EXPECT_EQ(installOne(options({"cursor"})).Status, "updated");
  EXPECT_TRUE(doctorOne("cursor").Installed);
}

TEST_F(InstallTest, UninstallFindsEntriesInAnyEditionFile) {
  const std::string codebuddy = inHome(".codebuddy/settings.json");
  writeFile(codebuddy, installedText("workbuddy", {"UserPromptSubmit", "Stop", "SessionEnd"}));
  ActionResult removed = uninstallOne(options({"workbuddy"}));
  EXPECT_EQ(removed.Status, "uninstalled");
  EXPECT_EQ(removed.Message, "removed tavoro hooks");
  EXPECT_EQ(removed.ConfigPath, codebuddy);
  EXPECT_EQ(removed.BackupPath, codebuddy + ".bak");
  EXPECT_EQ(readFile(codebuddy), "{}\n") << "emptied lists and hook object disappear";

  ActionResult none = uninstallOne(options({"workbuddy"}));
  EXPECT_EQ(none.Status, "not_installed");
  EXPECT_EQ(none.Message, "no tavoro hooks found");
  ActionResult no_file = uninstallOne(options({"claude-code"}));
  EXPECT_EQ(no_file.Status, "not_installed");
  EXPECT_EQ(no_file.Message, "config file does not exist");
  EXPECT_EQ(no_file.ConfigPath, inHome(".claude/settings.json"));
}

TEST_F(InstallTest, DoctorPicksTheFileThatHoldsTheHooks) {
  writeFile(inHome(".codebuddy/settings.json"), "{}");
  DoctorItem without = doctorOne("workbuddy");
  EXPECT_EQ(without.ConfigPath, inHome(".codebuddy/settings.json"));
  EXPECT_EQ(without.Detail, "tavoro hooks not configured");
  EXPECT_FALSE(without.Installed);

  writeFile(inHome(".workbuddy/settings.json"), "{}");
  writeFile(inHome(".codebuddy/settings.json"), installedText("workbuddy", {"UserPromptSubmit", "Stop", "SessionEnd"}, "/bin/sh"));
  DoctorItem found = doctorOne("workbuddy");
  EXPECT_EQ(found.ConfigPath, inHome(".codebuddy/settings.json"));
  EXPECT_TRUE(found.Installed);
  EXPECT_FALSE(found.BinaryMissing);
  EXPECT_EQ(found.Detail, "all 3 hooks configured (binary: /bin/sh)");
  EXPECT_EQ(found.Variant, "Domestic + CodeBuddy");

  writeFile(inHome(".claude/settings.json"), installedText("claude-code", {"Stop"}));
  EXPECT_EQ(doctorOne("claude-code").Detail, "missing hooks for events: UserPromptSubmit");
  const auto chinese = i18n::WithLang("zh-CN");
  EXPECT_EQ(doctorOne("claude-code").Detail, "缺少以下事件的 hooks：UserPromptSubmit");
  EXPECT_EQ(doctorOne("cursor").Detail, "未找到配置文件");
}

TEST_F(InstallTest, UnknownTargetsInOptions) {
  ActionResults all = Install(options({"all"}));
  EXPECT_TRUE(all.results.empty());
  EXPECT_EQ(all.status.error().message(), "unknown target \"all\"");
  EXPECT_EQ(Doctor(options({"Nope "})).error().message(), "unknown target \"Nope \"");
  auto upper = Doctor(options({" CODEX "}));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->front().Target, "codex");
}

}  // namespace
}  // namespace tavoro::installer
