// `tavoro update`: replaces the program file with the released build when their digests differ.
#include <fmt/format.h>

#include "cmd/tavoro/commands.h"
#include "internal/base/context.h"
#include "internal/base/flags.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/cli_update.h"

namespace tavoro::cli {

namespace {

constexpr std::chrono::seconds kUpdateDeadline{90};

// The hexadecimal digest's first 12 characters; "none" when there is none.
std::string shortDigest(std::string_view digest) {
  std::string_view d = base::TrimSpace(digest);
  if (d.empty()) return "none";
  return std::string(d.substr(0, 12));
}

}  // namespace

int runUpdateCommand(const CommandIO& io) {
  std::string server, binary;
  bool check = false, force = false;
  base::FlagSet flags("update");
  flags.String("server", &server, "",
               fmt::format("Tavoro server URL (default: configured server or {})", config::DefaultServerURL()));
  flags.Bool("check", &check, false, "check whether an update is available without downloading");
  flags.Bool("force", &force, false, "download and replace binary even if sha256 matches");
  flags.String("binary", &binary, "", "target binary path to update (default: current executable)");
  if (!flags.Parse(io.args, io.err)) return 1;

  std::string server_url(base::TrimSpace(server));
  if (server_url.empty()) {
    config::LoadResult loaded = config::LoadFrom(io.deps.homeDir);
    if (loaded.status && !base::TrimSpace(loaded.config.ServerURL).empty()) server_url = loaded.config.ServerURL;
  }
  if (server_url.empty()) server_url = config::DefaultServerURL();

  const base::Context ctx = base::Context::WithTimeout(base::Context::Background(), kUpdateDeadline);
  updater::UpdateOptions options;  // operating system and architecture: the build's own
  options.ServerURL = server_url;
  options.BinaryPath = std::string(base::TrimSpace(binary));
  options.CurrentVersion = std::string(kProgramVersion);
  options.CheckOnly = check;
  options.Force = force;
  auto [result, status] = updater::Run(ctx, options);
  ctx.Cancel();
  if (!status) {
    io.err << i18n::Pickf("更新失败: {}\n", "update failed: {}\n", status.error().message());
    return 1;
  }
  if (result.UpToDate) {
    io.out << i18n::Pickf("当前已是最新版本 ({}, sha256={})\n", "already up to date ({}, sha256={})\n", result.TargetPath,
                          shortDigest(result.LocalSHA256));
  } else if (check) {
    io.out << i18n::Pickf("发现可用更新 {} ({}): local={} remote={}\n", "update available for {} ({}): local={} remote={}\n",
                          result.Platform, result.TargetPath, shortDigest(result.LocalSHA256),
                          shortDigest(result.RemoteSHA256));
  } else {
    io.out << i18n::Pickf("已更新 {} ({}, {} bytes, sha256={})\n", "updated {} ({}, {} bytes, sha256={})\n",
                          result.TargetPath, result.Platform, result.BytesWritten, shortDigest(result.RemoteSHA256));
  }
  return 0;
}

}  // namespace tavoro::cli
