#include "internal/updater/desktop_update.h"

#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"
#include "internal/remote/disposition.h"
#include "internal/updater/download.h"
#include "internal/updater/program_install.h"
#include "internal/updater/macos_install.h"
#include "internal/updater/manifest.h"
#include "internal/updater/platform.h"
#include "internal/updater/stale_files.h"
#include "internal/updater/version.h"
#include "internal/updater/windows_patcher.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

constexpr std::chrono::milliseconds kCheckTimeout{15000};
constexpr std::chrono::milliseconds kApplyTimeout{300000};

bool plansDelta(std::string_view platform) { return platform == "windows-amd64" || platform == "linux-amd64"; }

struct DownloadFolder {
  std::string path;
  bool is_private = false;  // the data home's own "updates": everything in it is ours
};

// The folder the package is downloaded into: the data home's private "updates", else TMPDIR or /tmp.
DownloadFolder downloadFolder(std::string_view data_home) {
  std::string home(base::TrimSpace(data_home));
  if (!home.empty()) {
    home = base::Clean(home);
  } else if (auto found = config::HomeDir()) {
    home = *found;
  }
  if (!home.empty()) {
    const std::string updates = base::Join({home, "updates"});
    if (base::MkdirAll(updates, 0700) && base::Chmod(updates, 0700)) return {updates, true};
  }
  const std::string tmp = base::Getenv("TMPDIR");
  return {tmp.empty() ? "/tmp" : tmp, false};
}

// The manifest's file name as written into the download folder: its last path element, and only
// one that names a file there.
base::Result<std::string> packageFileName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  if (!remote::IsSafeFileName(base)) {
    return base::Fail(base::Error(i18n::Pickf("拒绝服务端提供的安装包文件名 {}", "refusing the package file name {} from the manifest",
                                              base::Quote(name))));
  }
  return base;
}

}  // namespace

json::Value DesktopCheckResult::ToJSON() const {
  return json::ObjectWriter()
      .String("current_version", current_version)
      .String("remote_version", remote_version)
      .String("platform", platform)
      .String("filename", filename)
      .String("download_url", download_url)
      .String("remote_sha256", remote_sha256, true)
      .Int64("remote_size", remote_size, true)
      .String("remote_updated_at", remote_updated_at, true)
      .Bool("has_update", has_update)
      .Bool("up_to_date", up_to_date)
      .Bool("can_auto_install", can_auto_install)
      .Bool("manifest_found", manifest_found)
      .String("update_mode", update_mode, true)
      .Int64("delta_hops", delta_hops, true)
      .Int64("delta_total_size", delta_total_size, true)
      .String("patcher_url", patcher_url, true)
      .String("patcher_sha256", patcher_sha256, true)
      .Build();
}

json::Value UpdateProgress::ToJSON() const {
  return json::ObjectWriter()
      .String("status", status)
      .Int64("percent", percent)
      .Int64("downloaded_bytes", downloaded_bytes)
      .Int64("total_bytes", total_bytes)
      .String("message", message)
      .String("remote_version", remote_version, true)
      .String("error", error, true)
      .Bool("manual_install_opened", manual_install_opened, true)
      .String("delta_error", delta_error, true)
      .Build();
}

base::Result<CheckOutcome> checkDesktopUpdate(const base::Context& ctx, const DesktopCheckOptions& options) {
  auto platform = DesktopPlatformFor(options.OS, options.Arch);
  if (!platform) return base::Fail(platform.error());
  const std::string server = ServerBaseURL(options.ServerURL);
  const auto timeout = options.HTTPTimeout.count() > 0 ? options.HTTPTimeout : kCheckTimeout;
  CheckOutcome out;
  DesktopCheckResult& r = out.result;
  r.current_version = base::TrimSpace(options.CurrentVersion);
  r.platform = platform->key;
  r.filename = platform->filename;
  r.download_url = server + "/downloads/" + platform->filename;

  auto fetched = fetchManifest(ctx, timeout, ManifestURL(server));
  if (!fetched) return base::Fail(fetched.error());
  if (!fetched->found) {
    return base::Fail(base::Error(i18n::Pick("服务端暂未开放版本清单 (/downloads/manifest.json)",
                                             "server version manifest is unavailable (/downloads/manifest.json)")));
  }
  const manifestResponse& m = fetched->manifest;
  r.manifest_found = true;
  r.remote_version = base::TrimSpace(m.version);
  if (auto entry = m.binaries.find(r.platform); entry != m.binaries.end()) {
    if (std::string_view name = base::TrimSpace(entry->second.filename); !name.empty()) r.filename = name;
    if (std::string link = resolveManifestURL(server, entry->second.url); !link.empty()) r.download_url = link;
    r.remote_sha256 = NormalizeDigest(entry->second.sha256);
    r.remote_size = entry->second.size;
    r.remote_updated_at = base::TrimSpace(entry->second.updated_at);
    r.can_auto_install = !r.download_url.empty();
  }
  if (!r.remote_version.empty()) {
    r.has_update = CompareVersions(r.remote_version, r.current_version) > 0;
    r.up_to_date = !r.has_update;
  }
  if (plansDelta(r.platform)) {
    r.update_mode = "full";
    if (auto program = resolveDesktopBinaryTarget(options.ProgramPath)) out.program_path = *program;
    if (!out.program_path.empty() && !r.remote_sha256.empty()) {
      if (auto digest = fileSHA256(out.program_path); digest) {
        out.program_sha256 = *digest;
        auto patches = m.patches.find(r.platform);
        const std::vector<ManifestPatchEntry> none;
        ChainPlan plan = ResolvePatchChain(patches == m.patches.end() ? none : patches->second, *digest,
                                           r.remote_sha256, r.remote_size, kDefaultMaxHops, kDefaultSizeRatio);
        if (plan.ok) {
          r.update_mode = "delta";
          r.delta_hops = static_cast<int>(plan.chain.patches.size());
          r.delta_total_size = plan.chain.total_size;
          out.chain = std::move(plan.chain);
        }
      }
    }
  }
  if (r.platform == "windows-amd64") {
    if (auto helper = m.helpers.find("windows-amd64-patcher"); helper != m.helpers.end()) {
      std::string link(base::TrimSpace(helper->second.url));
      if (link.empty()) {
        std::string_view name = base::TrimSpace(helper->second.filename);
        while (name.starts_with('/')) name.remove_prefix(1);
        if (!name.empty()) link = "/downloads/" + std::string(name);
      }
      r.patcher_url = resolveManifestURL(server, link);
      r.patcher_sha256 = NormalizeDigest(helper->second.sha256);
    }
  }
  return out;
}

base::Result<DesktopCheckResult> CheckDesktopUpdate(const base::Context& ctx, const DesktopCheckOptions& options) {
  auto out = checkDesktopUpdate(ctx, options);
  if (!out) return base::Fail(out.error());
  return std::move(out->result);
}

ApplyOutcome ApplyDesktopUpdate(const base::Context& ctx, const DesktopApplyOptions& options) {
  ApplyOutcome out;
  DesktopApplyResult& result = out.result;
  const std::string os = EffectiveOS(options.OS);
  const auto timeout = options.HTTPTimeout.count() > 0 ? options.HTTPTimeout : kApplyTimeout;
  const std::string server = ServerBaseURL(options.ServerURL);
  auto report = [&](UpdateProgress p) {
    if (options.Progress) options.Progress(p);
  };
  // Once the delta chain failed, every later record says why.
  auto report_with_reason = [&](UpdateProgress p) {
    p.delta_error = result.delta_error;
    report(std::move(p));
  };
  auto progress = [&](std::string status, int percent, std::string message, int64_t done = 0, int64_t total = 0) {
    UpdateProgress p;
    p.status = std::move(status);
    p.percent = percent;
    p.message = std::move(message);
    p.downloaded_bytes = done;
    p.total_bytes = total;
    p.remote_version = result.check.remote_version;
    report_with_reason(std::move(p));
  };
  auto fail = [&](base::Error err, bool with_version = true) {
    UpdateProgress p;
    p.status = "error";
    p.message = err.message();
    p.error = err.message();
    if (with_version) p.remote_version = result.check.remote_version;
    report_with_reason(std::move(p));
    out.status = base::Fail(std::move(err));
    return out;
  };

  UpdateProgress checking;
  checking.status = "checking";
  checking.message = i18n::Pick("正在检查服务端最新版本...", "Checking server for latest version...");
  report(checking);
  auto checked = checkDesktopUpdate(ctx, DesktopCheckOptions{options.ServerURL, options.CurrentVersion,
                                                             options.ProgramPath, options.OS, options.Arch,
                                                             options.HTTPTimeout.count() > 0 ? options.HTTPTimeout
                                                                                             : kCheckTimeout});
  if (!checked) return fail(checked.error(), false);
  result.check = checked->result;
  const DesktopCheckResult& check = result.check;
  const std::string& version = check.remote_version;
  if (!check.has_update && !options.Force) {
    result.up_to_date = true;
    result.message = i18n::Pick("当前已是最新版本", "Already up to date");
    progress("done", 100, result.message);
    return out;
  }
  if (!check.can_auto_install || check.download_url.empty()) {
    return fail(base::Error(i18n::Pickf("服务端尚未提供当前平台 ({}) 的安装包", "server does not provide an installer for {} yet",
                                        check.platform)));
  }
  // Nothing is installed without a published digest to check it against.
  if (check.remote_sha256.empty()) {
    return fail(base::Error(i18n::Pickf("服务端未提供 {} 安装包的 SHA-256，无法安全安装",
                                        "server publishes no sha256 for the {} installer; nothing was installed",
                                        check.platform)));
  }

  auto file_name = packageFileName(check.filename);
  if (!file_name) return fail(file_name.error());
  const DownloadFolder where = downloadFolder(options.DataHome);
  const std::string& folder = where.path;
  const base::Time now = base::Now();
  if (where.is_private) {
    RemoveStaleDownloads(folder, now);
  } else {
    RemoveStaleUpdateFiles(folder, now);
  }
  if (!checked->program_path.empty()) RemoveStaleUpdateFiles(base::Dir(checked->program_path), now);
  const std::string download = base::Join({folder, fmt::format("{}.{}.tmp", *file_name, base::UnixNano(now))});
  bool keep_download = false;
  struct RemoveDownload {
    const std::string& path;
    const bool& keep;
    ~RemoveDownload() {
      if (!keep) (void)base::Remove(path);
    }
  } remove_download{download, keep_download};

  std::optional<Downloaded> got;
  if ((os == "windows" || os == "linux") && check.update_mode == "delta" && checked->chain &&
      !checked->program_path.empty()) {
    const PatchChain& chain = *checked->chain;
    progress("downloading", 0,
             i18n::Pickf("正在增量更新 v{} ({} 跳差分)...", "Downloading delta update v{} ({} hops)...", version,
                         chain.patches.size()),
             0, chain.total_size);
    auto applied = ApplyPatchChain(ctx, timeout, server, checked->program_path, download, chain.patches,
                                   chain.total_size, chain.target_sha256,
                                   [&](int64_t done, int64_t total, int percent) {
                                     progress("downloading", percent,
                                              i18n::Pickf("正在增量更新 v{} ({}%)...",
                                                          "Applying delta update v{} ({}%)...", version, percent),
                                              done, total);
                                   },
                                   checked->program_sha256);
    if (applied && applied->bytes > 0) {
      got = *applied;
    } else {
      result.delta_error = applied ? std::string("reconstructed binary is empty") : applied.error().message();
      (void)base::Remove(download);
      progress("downloading", 0,
               i18n::Pickf("增量更新失败，已切换完整下载 v{}...", "Delta update failed; switching to full download v{}...",
                           version),
               0, check.remote_size);
    }
  } else {
    progress("downloading", 0, i18n::Pickf("正在下载 v{} ({})...", "Downloading v{} ({})...", version, check.filename), 0,
             check.remote_size);
  }
  if (!got) {
    auto full = downloadWithProgress(ctx, timeout, check.download_url, download, check.remote_size,
                                     [&](int64_t done, int64_t total, int percent) {
                                       progress("downloading", percent,
                                                i18n::Pickf("正在下载 v{} ({}%)...", "Downloading v{} ({}%)...",
                                                            version, percent),
                                                done, total);
                                     });
    if (!full) return fail(full.error());
    got = *full;
  }
  const int64_t bytes = got->bytes;
  if (bytes == 0) return fail(base::Error(i18n::Pick("下载的安装包为空", "downloaded installer package is empty")));
  progress("verifying", 90, i18n::Pick("正在校验安装包 SHA-256 完整性...", "Verifying installer SHA-256 checksum..."), bytes,
           bytes);
  if (!base::EqualFold(got->sha256, check.remote_sha256)) {
    return fail(base::Error(i18n::Pickf("安装包校验失败 (sha256 mismatch: got {}, want {})",
                                        "installer checksum failed (sha256 mismatch: got {}, want {})",
                                        ShortDigest(got->sha256), ShortDigest(check.remote_sha256))));
  }
  progress("installing", 95, i18n::Pick("正在安装新版本...", "Installing new version..."), bytes, bytes);

  if (os == "darwin") {
    auto installed = installMacOSDMG(ctx, download, options.ProgramPath, options.UserHome, options.NoRelaunch);
    result.installed_path = installed.bundle_path;
    if (!installed.status) return fail(installed.status.error());
    if (installed.manual_install_required) {
      keep_download = true;
      result.manual_install_required = true;
      result.message = i18n::Pick(
          "安装目录需要系统权限，已自动打开安装包，请将 Tavoro 拖入 Applications 完成覆盖安装",
          "Administrator permission is required for the install folder. The installer DMG has been opened—drag "
          "Tavoro into Applications to finish updating.");
      UpdateProgress p;
      p.status = "manual_required";
      p.percent = 100;
      p.downloaded_bytes = p.total_bytes = bytes;
      p.message = result.message;
      p.remote_version = version;
      p.manual_install_opened = true;
      report_with_reason(p);
      return out;
    }
    result.installed = true;
    result.restart_scheduled = !options.NoRelaunch;
    result.message = i18n::Pickf("v{} 安装完成，正在重启 Tavoro...", "v{} installed; restarting Tavoro...", version);
    progress("restarting", 100, result.message, bytes, bytes);
    return out;
  }
  if (os != "windows" && os != "linux") {
    out.status = base::Fail(base::Errorf("unsupported platform {}", os));
    return out;
  }
  std::string program = checked->program_path;
  if (program.empty()) {
    auto resolved = resolveDesktopBinaryTarget(options.ProgramPath);
    if (!resolved) return fail(resolved.error());
    program = *resolved;
  }
  if (os == "windows") {
    auto handed = tryWindowsPatcherHandoff(ctx, timeout, program, download, check.remote_sha256, check, folder,
                                           options);
    if (handed) {
      keep_download = true;
      result.installed = true;
      result.installed_path = program;
      result.restart_scheduled = !options.NoRelaunch;
      result.message = i18n::Pickf("v{} 更新已就绪，正在重启并完成替换...", "v{} update ready; restarting to finish replacement...",
                                   version);
      progress("restarting", 100, result.message, bytes, bytes);
      return out;
    }
  }
  if (auto st = installBinaryFromDownloadedFile(download, program, os, check.remote_sha256); !st) {
    return fail(st.error());
  }
  result.installed = true;
  result.installed_path = program;
  if (!options.NoRelaunch) {
    if (auto started = spawnBinaryRelaunch(program, os); !started) {
      result.message = i18n::Pickf("已更新至 v{}，请手动重新打开应用: {}", "Updated to v{}. Please relaunch the app manually: {}",
                                   version, started.error().message());
      progress("done", 100, result.message);
      return out;
    }
  }
  result.restart_scheduled = !options.NoRelaunch;
  result.message = i18n::Pickf("v{} 更新完成，正在重启应用...", "v{} updated; restarting application...", version);
  progress("restarting", 100, result.message, bytes, bytes);
  return out;
}

base::Status spawnBinaryRelaunch(const std::string& program, std::string_view os) {
  std::vector<std::string> argv;
  if (base::ToLowerASCII(base::TrimSpace(os)) == "windows") {
    std::string quoted;
    for (char c : program) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    argv = {"cmd", "/C", "timeout /T 1 /NOBREAK >NUL & start \"\" \"" + quoted + "\" --open --tab settings"};
  } else {
    argv = {"sh", "-c", "sleep 1; \"$1\" gui --open --tab settings >/dev/null 2>&1 &", "_", program};
  }
  auto pid = base::SpawnDetached(argv, {}, true);
  if (!pid) return base::Fail(pid.error());
  return {};
}

}  // namespace tavoro::updater
