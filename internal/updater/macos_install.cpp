#include "internal/updater/macos_install.h"

#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/program_install.h"

namespace tavoro::updater {
namespace {

constexpr std::chrono::minutes kToolLimit{10};

// The ".app" bundle a path names or lies in; "" when none.
std::string bundleOf(std::string_view raw) {
  const std::string path = base::Clean(raw);
  const std::string lower = base::ToLowerASCII(path);
  if (lower.ends_with(".app")) return path;
  if (size_t at = lower.find(".app/", 1); at != std::string::npos) return path.substr(0, at + 4);
  return "";
}

// The time left of ctx for one tool, at most the tool's own limit.
std::chrono::milliseconds toolTimeout(const base::Context& ctx) {
  std::chrono::milliseconds limit = kToolLimit;
  if (auto deadline = ctx.Deadline()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Now());
    limit = std::min(limit, std::max(left, std::chrono::milliseconds(0)));
  }
  return limit;
}

base::Result<base::ProcessResult> runTool(const base::Context& ctx, std::vector<std::string> argv) {
  if (auto err = ctx.Err()) return base::Fail(*err);
  base::ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = toolTimeout(ctx);
  return base::RunProcess(options);
}

// The tool's combined output, trimmed, and its failure (a start failure, a time-out or a non-zero exit).
std::optional<std::pair<std::string, base::Error>> toolFailure(const base::Result<base::ProcessResult>& run) {
  if (!run) return std::pair{std::string(), run.error()};
  const std::string output(base::TrimSpace(run->out + run->err));
  if (run->timed_out) return std::pair{output, base::Error("signal: killed")};
  if (run->exit_code != 0) return std::pair{output, base::Errorf("exit status {}", run->exit_code)};
  return std::nullopt;
}

MacInstallOutcome openForManualInstall(const std::string& dmg, std::string bundle) {
  (void)base::SpawnDetached({"open", dmg}, {}, true);
  return MacInstallOutcome{std::move(bundle), true, {}};
}

}  // namespace

std::string resolveMacOSTargetApp(std::string_view hint, std::string_view user_home) {
  if (!base::TrimSpace(hint).empty()) {
    if (std::string bundle = bundleOf(base::TrimSpace(hint)); !bundle.empty()) return bundle;
  }
  if (auto exe = base::ExecutablePath()) {
    if (std::string bundle = bundleOf(*exe); !bundle.empty()) return bundle;
  }
  if (base::Exists("/Applications/Tavoro.app")) return "/Applications/Tavoro.app";
  std::string home(base::TrimSpace(user_home));
  if (home.empty()) home = base::UserHomeDir().value_or("");
  if (!home.empty()) {
    const std::string own = base::Join({home, "Applications", "Tavoro.app"});
    if (base::Exists(own)) return own;
  }
  return "/Applications/Tavoro.app";
}

bool isDirWritable(const std::string& dir) {
  if (!base::MkdirAll(dir, 0755)) return false;
  auto probe = base::CreateTempFile(dir, ".tv-write-check-");
  if (!probe) return false;
  probe->fd.reset();
  return base::Remove(probe->path).has_value();
}

MacInstallOutcome installMacOSDMG(const base::Context& ctx, const std::string& dmg, std::string_view hint,
                                  std::string_view user_home, bool no_relaunch) {
  const std::string bundle = resolveMacOSTargetApp(hint, user_home);
  const std::string install_dir = base::Dir(bundle);
  auto failed = [&bundle](base::Error err) { return MacInstallOutcome{bundle, false, base::Fail(std::move(err))}; };
  if (!isDirWritable(install_dir)) return openForManualInstall(dmg, bundle);

  const std::string tmp = base::Getenv("TMPDIR").empty() ? "/tmp" : base::Getenv("TMPDIR");
  auto mount = base::MakeTempDir(tmp, "tavoro-dmg-mnt-");
  if (!mount) return failed(mount.error());
  struct Detach {
    std::string mount;
    ~Detach() {
      base::ProcessOptions options;
      options.argv = {"hdiutil", "detach", mount, "-force"};
      options.timeout = std::chrono::seconds(30);
      (void)base::RunProcess(options);
      (void)base::RemoveAll(mount);
    }
  } detach{*mount};

  auto attached = runTool(ctx, {"hdiutil", "attach", dmg, "-nobrowse", "-readonly", "-mountpoint", *mount});
  if (auto bad = toolFailure(attached)) {
    return failed(base::Error::WithCause(
        i18n::Pickf("挂载 DMG 失败: {} ({})", "failed to mount DMG: {} ({})", bad->first, bad->second.message()),
        bad->second));
  }
  const std::string mounted = base::Join({*mount, "Tavoro.app"});
  if (auto shell = base::Stat(base::Join({mounted, "Contents", "MacOS", "Tavoro"})); !shell || !shell->is_regular) {
    const base::Error cause = shell ? base::Error("not a regular file") : shell.error();
    return failed(base::Error::WithCause(
        i18n::Pickf("DMG 内缺少 Tavoro.app 主程序: {}", "Tavoro.app main binary missing from DMG: {}", cause.message()),
        cause));
  }

  const int64_t stamp = base::UnixNano(base::Now());
  const std::string fresh = base::Join({install_dir, fmt::format(".Tavoro.app.new-{}", stamp)});
  (void)base::RemoveAll(fresh);
  auto copied = runTool(ctx, {"ditto", mounted, fresh});
  if (auto bad = toolFailure(copied)) {
    (void)base::RemoveAll(fresh);
    return failed(base::Error::WithCause(i18n::Pickf("复制新版 Tavoro.app 失败: {} ({})", "failed to copy updated Tavoro.app: {} ({})",
                                                     bad->first, bad->second.message()),
                                         bad->second));
  }
  (void)runTool(ctx, {"xattr", "-dr", "com.apple.quarantine", fresh});

  std::string home(base::TrimSpace(user_home));
  if (home.empty()) home = base::UserHomeDir().value_or("");
  const std::string cli = base::Join({fresh, "Contents", "MacOS", "tavoro"});
  if (!home.empty() && base::Exists(cli)) {
    (void)installBinaryFromDownloadedFile(cli, base::Join({home, ".local", "bin", "tavoro"}), "darwin", "");
  }

  const std::string aside = base::Join({install_dir, fmt::format(".Tavoro.app.old-{}", stamp)});
  const bool had_bundle = base::Lstat(bundle).has_value();
  if (had_bundle && !base::Rename(bundle, aside)) {
    (void)base::RemoveAll(fresh);
    return openForManualInstall(dmg, bundle);
  }
  if (auto moved = base::Rename(fresh, bundle); !moved) {
    if (had_bundle) (void)base::Rename(aside, bundle);
    (void)base::RemoveAll(fresh);
    return failed(base::Error::WithCause(
        i18n::Pickf("替换 {} 失败: {}", "failed to replace {}: {}", bundle, moved.error().message()), moved.error()));
  }
  if (had_bundle) (void)base::RemoveAll(aside);

  if (!no_relaunch) {
    auto started = base::SpawnDetached(
        {"sh", "-c", "sleep 1.0; killall Tavoro 2>/dev/null || true; sleep 0.5; open -n \"$1\" --args --open --tab settings",
         "_", bundle},
        {}, true);
    if (!started) {
      return failed(base::Error::WithCause(
          i18n::Pickf("重启新版应用失败: {}", "failed to relaunch updated app: {}", started.error().message()),
          started.error()));
    }
  }
  return MacInstallOutcome{bundle, false, {}};
}

}  // namespace tavoro::updater
