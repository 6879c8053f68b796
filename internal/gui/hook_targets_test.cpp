#include "internal/gui/hook_targets.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace tavoro::gui {
namespace {

installer::DoctorItem item(bool installed, std::string detail, bool binary_missing = false) {
  installer::DoctorItem it;
  it.Target = "codex";
  it.ConfigPath = "/h/.codex/hooks.json";
  it.Installed = installed;
  it.Detail = std::move(detail);
  it.BinaryMissing = binary_missing;
  return it;
}

TEST(HookTargets, Warnings) {
  const auto english = i18n::WithLang("en");
  const std::string bundle_hint =
      "Hook config points to a temporary or app-bundle path that may break under OS quarantine; toggle reconnect to "
      "repair automatically.";
  const std::vector<std::pair<installer::DoctorItem, std::string>> cases = {
      {item(true, "all 3 hooks configured (binary: /x/tavoro)", true), "all 3 hooks configured (binary: /x/tavoro)"},
      {item(false, "config unreadable warning: bad"), "config unreadable warning: bad"},
      {item(false, "已配置 警告：坏"), "已配置 警告：坏"},
      {item(true, "all 3 hooks configured (binary: /Applications/Tavoro.app/Contents/MacOS/tavoro)"), bundle_hint},
      {item(true, "all 3 hooks configured (binary: /Users/a/Downloads/tavoro)"), bundle_hint},
      {item(false, "missing (binary: /Users/a/Downloads/tavoro)"), ""},
      {item(true, "all 3 hooks configured (binary: /opt/tools/tavoro)"), ""},
  };
  for (const auto& [input, warning] : cases) {
    EXPECT_EQ(doctorItemsToDTOs({input}).at(0).Warning, warning) << input.Detail;
  }
  const auto chinese = i18n::WithLang("zh-CN");
  EXPECT_EQ(doctorItemsToDTOs({cases[3].first}).at(0).Warning,
            "检测到连接配置指向临时或应用包内路径（易受系统隔离限制失效），请重新开关连接以自动修复");
  EXPECT_TRUE(doctorItemsToDTOs({}).empty());
}

TEST(HookTargets, JSONShapes) {
  installer::DoctorItem full = item(true, "ok");
  full.ConfigPaths = {"/a", "/b"};
  full.AppPath = "/Applications/Codex.app";
  full.Variant = "intl";
  full.Detected = true;
  full.IsCustom = true;
  full.CustomAppPath = "/c";
  full.CustomConfigPath = "/d";
  std::vector<hookTargetDTO> dtos = doctorItemsToDTOs({full, item(false, "none")});
  dtos[0].Disabled = true;
  EXPECT_EQ(
      base::json::Write(hookTargetsToJSON(dtos)),
      R"([{"target":"codex","config_path":"/h/.codex/hooks.json","config_paths":["/a","/b"],)"
      R"("app_path":"/Applications/Codex.app","variant":"intl","detected":true,"is_custom":true,)"
      R"("custom_app_path":"/c","custom_config_path":"/d","installed":true,"disabled":true,"detail":"ok"},)"
      R"({"target":"codex","config_path":"/h/.codex/hooks.json","detected":false,"installed":false,"detail":"none"}])");

  const std::vector<installer::ActionResult> results = {
      {"cursor", "/h/.cursor/hooks.json", "updated", "/h/.cursor/hooks.json.bak", "done"},
      {"codex", "/h/.codex/hooks.json", "installed", "", "new"}};
  EXPECT_EQ(base::json::Write(hookResultsToJSON(actionResultsToDTOs(results))),
            R"([{"target":"cursor","config_path":"/h/.cursor/hooks.json","status":"updated",)"
            R"("backup_path":"/h/.cursor/hooks.json.bak","message":"done"},)"
            R"({"target":"codex","config_path":"/h/.codex/hooks.json","status":"installed","message":"new"}])");
}

}  // namespace
}  // namespace tavoro::gui
