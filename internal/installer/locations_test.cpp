#include "internal/installer/locations.h"

#include <gtest/gtest.h>

#include "internal/installer/installer_testing.h"
#include "internal/installer/target_override.h"

namespace tavoro::installer {
namespace {

class LocationsTest : public InstallerTest {
 protected:
  targetDetection detect(std::string_view target, const InstallerOptions& options = {}) {
    return resolveTargetDetection(home_, *findProfile(target), options);
  }
  InstallerOptions withEnv(std::map<std::string, std::string> env) {
    InstallerOptions options;
    options.Env = std::move(env);
    return options;
  }
};

TEST_F(LocationsTest, CleanUserInputPath) {
  EXPECT_EQ(cleanUserInputPath("  \"~/a//b/../c\" "), home_ + "/a/c");
  EXPECT_EQ(cleanUserInputPath("'~'"), home_);
  EXPECT_EQ(cleanUserInputPath("\"\""), "");
  EXPECT_EQ(cleanUserInputPath("~user/x"), "~user/x");
}

TEST_F(LocationsTest, ResolveTargetOverrideDecidesWhichIsWhich) {
  makeDir(inHome(".claude"));
  auto claude = ResolveTargetOverride("claude-code", "", inHome(".claude"), "");
  ASSERT_TRUE(claude.has_value()) << claude.error().message();
  EXPECT_EQ(*claude, (TargetOverride{"", inHome(".claude/settings.json"), true}));

  makeDir(root_ + "/Applications/Claude.app");
  auto bundle = ResolveTargetOverride("claude-code", "", root_ + "/Applications/Claude.app", "");
  EXPECT_EQ(bundle->AppPath, root_ + "/Applications/Claude.app");

  writeFile(root_ + "/codex-install/Codex", "");
  auto codex = ResolveTargetOverride("codex", "", root_ + "/codex-install", "");
  EXPECT_EQ(*codex, (TargetOverride{root_ + "/codex-install/Codex", "", true}));

  makeDir(inHome(".cursor"));
  makeDir(root_ + "/Applications/Cursor.app");
  auto swapped = ResolveTargetOverride("cursor", "", inHome(".cursor"), root_ + "/Applications/Cursor.app");
  EXPECT_EQ(*swapped, (TargetOverride{root_ + "/Applications/Cursor.app", inHome(".cursor/hooks.json"), true}));

  writeFile(inHome(".codex/config.toml"), "");
  auto toml = ResolveTargetOverride("codex", "", "", inHome(".codex/config.toml"));
  EXPECT_EQ(*toml, (TargetOverride{inHome(".codex/config.toml"), "", true}));

  makeDir(inHome(".gemini/antigravity"));
  auto gemini = ResolveTargetOverride("antigravity", "", "", inHome(".gemini"));
  EXPECT_EQ(gemini->ConfigPath, inHome(".gemini/config/hooks.json"));
  auto before_config = ResolveTargetOverride("antigravity", "", "", inHome(".gemini/config/hooks.json"));
  EXPECT_EQ(before_config->ConfigPath, inHome(".gemini/config/hooks.json"));

  makeDir(root_ + "/Tool/Contents/MacOS");
  auto macos_dir = ResolveTargetOverride("cursor", "", "", root_ + "/Tool");
  EXPECT_EQ(*macos_dir, (TargetOverride{root_ + "/Tool", "", true}));
}

TEST_F(LocationsTest, ResolveTargetOverrideErrors) {
  struct Case {
    std::string target, app, config, want;
  };
  makeDir(root_ + "/Applications/Cursor.app");
  writeFile(root_ + "/settings.yaml", "");
  const Case cases[] = {
      {"Claude-Code", "", "/x.json", "unknown target \"Claude-Code\""},
      {"cursor", root_ + "/missing.app", "", "application path does not exist: " + root_ + "/missing.app"},
      {"cursor", root_ + "/Applications/Cursor.app", root_ + "/settings.yaml",
       "config file must be a JSON file: " + root_ + "/settings.yaml"},
      {"cursor", "", root_ + "/notes.txt", "config path does not exist: " + root_ + "/notes.txt"},
      {"cursor", "", root_ + "/no/dir/hooks.json", "config directory does not exist: " + root_ + "/no/dir"},
      {"cursor", " '' ", "  ", "please specify at least an application path or a config path"},
  };
  for (const Case& c : cases) {
    auto result = ResolveTargetOverride(c.target, "", c.app, c.config);
    ASSERT_FALSE(result.has_value()) << c.want;
    EXPECT_EQ(result.error().message(), c.want);
  }
  const auto chinese = i18n::WithLang("zh-CN");
  EXPECT_EQ(ResolveTargetOverride("cursor", "", "", "").error().message(), "请至少指定应用位置或配置位置");
}

TEST_F(LocationsTest, EnvironmentVariables) {
  setenv("CODEX_HOME", (root_ + "/codex-home").c_str(), 1);
  // An Env map is the only source, even for names it lacks.
  targetDetection from_map = detect("codex", withEnv({{"OTHER", "x"}}));
  EXPECT_EQ(from_map.ConfigPaths, (std::vector<std::string>{inHome(".codex/hooks.json")}));
  InstallerOptions no_discovery;
  EXPECT_EQ(detect("codex", no_discovery).ConfigPaths, (std::vector<std::string>{inHome(".codex/hooks.json")}));

  InstallerOptions discovery;
  discovery.EnableSystemDiscovery = true;
  discovery.SkipAppSearch = true;
  targetDetection missing_home = detect("codex", discovery);
  EXPECT_EQ(missing_home.ConfigPaths,
            (std::vector<std::string>{root_ + "/codex-home/hooks.json", inHome(".codex/hooks.json")}));
  EXPECT_FALSE(missing_home.EnvFound);

  makeDir(root_ + "/cursor-dir");
  targetDetection cursor = detect("cursor", withEnv({{"CURSOR_CONFIG_DIR", " " + root_ + "/cursor-dir "}}));
  EXPECT_EQ(cursor.ConfigPaths, (std::vector<std::string>{root_ + "/cursor-dir/hooks.json"}));
  EXPECT_TRUE(cursor.EnvFound);
  EXPECT_TRUE(cursor.Detected);
}

TEST_F(LocationsTest, CustomPathListedOnceAndFootprints) {
  InstallerOptions options;
  options.Overrides["claude-code"] = TargetOverride{"", inHome(".claude//settings.json"), true};
  targetDetection custom = detect("claude-code", options);
  EXPECT_EQ(custom.ConfigPaths, (std::vector<std::string>{inHome(".claude/settings.json")}));
  EXPECT_TRUE(custom.IsCustom);

  options.Overrides["claude-code"] = TargetOverride{" ", "", true};
  EXPECT_FALSE(detect("claude-code", options).IsCustom);

  makeDir(inHome(".codex"));
  EXPECT_FALSE(detect("codex").Detected) << "an empty .codex folder is no trace";
  writeFile(inHome(".codex/auth.json"), "{}");
  EXPECT_TRUE(detect("codex").Detected);
  makeDir(inHome(".workbuddy"));
  EXPECT_TRUE(detect("workbuddy").Detected) << "any WorkBuddy folder counts";
}

TEST_F(LocationsTest, WorkBuddyEditions) {
  targetDetection nothing = detect("workbuddy");
  EXPECT_EQ(nothing.ConfigPaths, (std::vector<std::string>{inHome(".workbuddy/settings.json")}));
  EXPECT_EQ(nothing.Variant, "");

  makeDir(inHome(".codebuddy"));
  InstallerOptions codebuddy_app;
  codebuddy_app.Overrides["workbuddy"] = TargetOverride{root_ + "/CodeBuddy.app", "", true};
  makeDir(root_ + "/CodeBuddy.app");
  targetDetection codebuddy = detect("workbuddy", codebuddy_app);
  EXPECT_EQ(codebuddy.ConfigPaths,
            (std::vector<std::string>{inHome(".codebuddy/settings.json"), inHome(".workbuddy/settings.json")}));
  EXPECT_EQ(codebuddy.Variant, "CodeBuddy");

  (void)base::RemoveAll(inHome(".codebuddy"));
  makeDir(inHome(".workbuddy-ai"));
  makeDir(inHome(".workbuddy"));
  targetDetection both = detect("workbuddy");
  EXPECT_EQ(both.ConfigPaths,
            (std::vector<std::string>{inHome(".workbuddy-ai/settings.json"), inHome(".workbuddy/settings.json")}));
  EXPECT_EQ(both.Variant, "International + Domestic");
  {
    const auto chinese = i18n::WithLang("zh-CN");
    EXPECT_EQ(detect("workbuddy").Variant, "国际版 + 国内版");
  }

  InstallerOptions custom;
  custom.Overrides["workbuddy"] = TargetOverride{"", inHome(".workbuddy-ai/settings.json"), true};
  EXPECT_EQ(detect("workbuddy", custom).Variant, "International (Custom)");
}

}  // namespace
}  // namespace tavoro::installer
