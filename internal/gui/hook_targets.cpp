#include "internal/gui/hook_targets.h"

#include "internal/i18n/i18n.h"
#include "internal/installer/stable_binary.h"

namespace tavoro::gui {

namespace json = base::json;

namespace {

std::string warningFor(const installer::DoctorItem& item) {
  if (item.BinaryMissing || item.Detail.find("warning:") != std::string::npos ||
      item.Detail.find("警告：") != std::string::npos) {
    return item.Detail;
  }
  if (!item.Installed) return "";
  for (const std::string& path : installer::ExtractBinaryPathsFromDetail(item.Detail)) {
    if (installer::IsAppTranslocationOrBundlePath(path)) {
      return i18n::Pick("检测到连接配置指向临时或应用包内路径（易受系统隔离限制失效），请重新开关连接以自动修复",
                        "Hook config points to a temporary or app-bundle path that may break under OS quarantine; "
                        "toggle reconnect to repair automatically.");
    }
  }
  return "";
}

json::Value stringList(const std::vector<std::string>& list) {
  json::Array out;
  out.reserve(list.size());
  for (const std::string& s : list) out.emplace_back(s);
  return json::Value(std::move(out));
}

}  // namespace

std::vector<hookTargetDTO> doctorItemsToDTOs(const std::vector<installer::DoctorItem>& items) {
  std::vector<hookTargetDTO> out;
  out.reserve(items.size());
  for (const installer::DoctorItem& item : items) {
    out.push_back(hookTargetDTO{
        .Target = item.Target,
        .ConfigPath = item.ConfigPath,
        .ConfigPaths = item.ConfigPaths,
        .AppPath = item.AppPath,
        .Variant = item.Variant,
        .Detected = item.Detected,
        .IsCustom = item.IsCustom,
        .CustomAppPath = item.CustomAppPath,
        .CustomConfigPath = item.CustomConfigPath,
        .Installed = item.Installed,
        .Disabled = false,
        .Detail = item.Detail,
        .Warning = warningFor(item),
    });
  }
  return out;
}

std::vector<hookResultDTO> actionResultsToDTOs(const std::vector<installer::ActionResult>& results) {
  std::vector<hookResultDTO> out;
  out.reserve(results.size());
  for (const installer::ActionResult& r : results) {
    out.push_back(hookResultDTO{r.Target, r.ConfigPath, r.Status, r.BackupPath, r.Message});
  }
  return out;
}

json::Value hookTargetsToJSON(const std::vector<hookTargetDTO>& targets) {
  json::Array out;
  out.reserve(targets.size());
  for (const hookTargetDTO& t : targets) {
    json::ObjectWriter w;
    w.String("target", t.Target).String("config_path", t.ConfigPath);
    if (!t.ConfigPaths.empty()) w.Field("config_paths", stringList(t.ConfigPaths));
    w.String("app_path", t.AppPath, true)
        .String("variant", t.Variant, true)
        .Bool("detected", t.Detected)
        .Bool("is_custom", t.IsCustom, true)
        .String("custom_app_path", t.CustomAppPath, true)
        .String("custom_config_path", t.CustomConfigPath, true)
        .Bool("installed", t.Installed)
        .Bool("disabled", t.Disabled, true)
        .String("detail", t.Detail)
        .String("warning", t.Warning, true);
    out.push_back(w.Build());
  }
  return json::Value(std::move(out));
}

json::Value hookResultsToJSON(const std::vector<hookResultDTO>& results) {
  json::Array out;
  out.reserve(results.size());
  for (const hookResultDTO& r : results) {
    out.push_back(json::ObjectWriter()
                      .String("target", r.Target)
                      .String("config_path", r.ConfigPath)
                      .String("status", r.Status)
                      .String("backup_path", r.BackupPath, true)
                      .String("message", r.Message)
                      .Build());
  }
  return json::Value(std::move(out));
}

}  // namespace tavoro::gui
