/*
 * Hands the replacement of a program file to a separate patcher process. tryWindowsPatcherHandoff
 * first has obtainWindowsPatcher put an executable copy with a matching digest into the given
 * folder, then builds the command line and starts that copy detached. The copy gets a fresh name
 * each time, and copies from earlier runs are swept once they are over an hour old.
 */
#include "internal/updater/windows_patcher.h"

#include <fcntl.h>
#include <unistd.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/installer/stable_binary.h"
#include "internal/updater/desktop_update.h"
#include "internal/updater/download.h"
#include "internal/updater/program_install.h"
#include "internal/updater/manifest.h"

namespace tavoro::updater {
namespace {

constexpr std::string_view kPatcherName = "tavoro-patch.exe";

// A missing path, a folder or an empty file is not worth hashing.
bool usableCandidate(const std::string& path) {
  auto info = base::Stat(path);
  return info && info->is_regular && info->size > 0;
}

}  // namespace

// Each option and its value are separate elements, so a path with spaces needs no quoting here.
std::vector<std::string> buildWindowsPatcherArgs(const windowsPatcherArgs& a) {
  std::string wait(base::TrimSpace(a.wait_timeout));
  if (wait.empty()) wait = "8s";
  std::vector<std::string> out = {"replace", "--pid", std::to_string(a.pid), "--wait-timeout", wait,
                                  "--target", a.target, "--staged", a.staged, "--expected-sha256",
                                  a.expected_sha256};
  // A sync path equal to the target is left out, since the target is being replaced anyway. The
  // comparison uses Windows rules on any host, so "c:/tavoro/TAVORO.exe" equals
  // "C:/Tavoro/tavoro.exe".
  if (!base::TrimSpace(a.sync_gui).empty() && !samePathForOS(a.sync_gui, a.target, "windows")) {
    out.insert(out.end(), {"--also-sync-gui", a.sync_gui});
  }
  if (!base::TrimSpace(a.sync_cli).empty() && !samePathForOS(a.sync_cli, a.target, "windows")) {
    out.insert(out.end(), {"--also-sync-cli", a.sync_cli});
  }
  if (a.no_relaunch) {
    out.push_back("--no-relaunch");
  } else {
    std::string relaunch(base::TrimSpace(a.relaunch));
    if (relaunch.empty()) relaunch = a.target;
    // The relaunch options stay one element, commas included.
    out.insert(out.end(), {"--relaunch", relaunch, "--relaunch-args", "--open,--tab,settings"});
  }
  if (!base::TrimSpace(a.log).empty()) out.insert(out.end(), {"--log", a.log});
  return out;
}

// The comparison is purely textual after trimming and cleaning: two different names for one file,
// such as a link and its destination, count as different.
bool samePathForOS(std::string_view a, std::string_view b, std::string_view os) {
  const std::string x = base::Clean(base::TrimSpace(a)), y = base::Clean(base::TrimSpace(b));
  if (base::ToLowerASCII(base::TrimSpace(os)) == "windows") return base::EqualFold(x, y);
  return x == y;
}

void cleanupStalePatchers(const std::string& folder, base::Time now) {
  base::RemoveOldEntries(folder, now - std::chrono::hours(1), [](const base::DirEntry& e) {
    // The dot may serve both tests, so a plain "tavoro-patch.exe" in this folder matches too and
    // ages out with the numbered copies.
    return !e.is_dir && e.name.starts_with("tavoro-patch.") && e.name.ends_with(".exe");
  });
}

base::Status copyExecutableFile(const std::string& from, const std::string& to) {
  auto data = base::ReadFile(from);
  if (!data) return base::Fail(data.error());
  // O_NOFOLLOW makes the open fail if the destination name is a symbolic link, so nothing is
  // written through one.
  auto out = base::OpenFile(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0755);
  if (!out) return base::Fail(out.error());
  auto written = base::WriteAll(out->get(), *data, to);
  // The descriptor is closed whether or not the write worked, and a failed close counts as a
  // failed copy.
  const int closed = close(out->release());
  if (!written || closed != 0) {
    (void)base::Remove(to);
    return written ? base::Fail(base::PathError("close", to, errno)) : written;
  }
  // The mode given at opening is reduced by the umask and ignored for a file that already exists,
  // so it is set again here.
  return base::Chmod(to, 0755);
}

// Local copies are tried before the network, the one beside the target first. On success the
// returned path lies in folder, is executable and came from bytes whose digest matched the one in
// check. The caller then owns that file.
base::Result<std::string> obtainWindowsPatcher(const base::Context& ctx, std::chrono::milliseconds timeout,
                                               const std::string& target, const std::string& folder,
                                               const DesktopCheckResult& check) {
  cleanupStalePatchers(folder, base::Now());
  std::vector<std::string> candidates;
  if (!base::TrimSpace(target).empty()) candidates.push_back(base::Join({base::Dir(target), kPatcherName}));
  // Not finding the running program is no error here; it only means one place fewer to look.
  if (auto exe = runningExecutable("cannot locate current executable")) {
    const std::string beside = base::Join({base::Dir(*exe), kPatcherName});
    // When the running program is in the target's folder both paths name the same file, which need
    // not be hashed twice.
    if (candidates.empty() || !samePathForOS(beside, candidates.front(), "windows")) candidates.push_back(beside);
  }
  // The nanosecond stamp keeps runs apart, and the name fits the pattern that cleanupStalePatchers
  // removes later.
  const std::string dest = base::Join({folder, fmt::format("tavoro-patch.{}.exe", base::UnixNano(base::Now()))});
  const std::string want = NormalizeDigest(check.patcher_sha256);
  // Without a published digest there is nothing to compare a local copy with, so none is
  // considered.
  if (!want.empty()) {
    for (const std::string& c : candidates) {
      if (!usableCandidate(c)) continue;
      // A candidate that cannot be read or has another digest is passed over for the next one.
      // Once one matches, a failed copy ends the search with that error.
      if (auto digest = fileSHA256(c); digest && *digest == want) {
        if (auto st = copyExecutableFile(c, dest); !st) return base::Fail(st.error());
        return dest;
      }
    }
  }
  if (!base::TrimSpace(check.patcher_url).empty()) {
    auto got = downloadWithProgress(ctx, timeout, check.patcher_url, dest, 0, {});
    if (!got) {
      (void)base::Remove(dest);
      return base::Fail(got.error());
    }
    // An empty reply is tested before the digest so that it gets its own message.
    if (got->bytes == 0) {
      (void)base::Remove(dest);
      return base::Fail(base::Error("downloaded windows patcher helper is empty"));
    }
    // Only a published digest lets the helper run.
    if (want.empty() || got->sha256 != want) {
      (void)base::Remove(dest);
      return base::Fail(base::Errorf("windows patcher helper sha256 mismatch: got {}, want {}", ShortDigest(got->sha256),
                                     want.empty() ? "none" : ShortDigest(want)));
    }
    // The downloaded file is made executable only after its digest has matched.
    if (auto st = base::Chmod(dest, 0755); !st) {
      (void)base::Remove(dest);
      return base::Fail(st.error());
    }
    return dest;
  }
  return base::Fail(base::Error("windows patcher helper unavailable"));
}

base::Status tryWindowsPatcherHandoff(const base::Context& ctx, std::chrono::milliseconds timeout,
                                      const std::string& target, const std::string& staged,
                                      const std::string& expected_sha256, const DesktopCheckResult& check,
                                      const std::string& folder, const DesktopApplyOptions& options) {
  auto patcher = obtainWindowsPatcher(ctx, timeout, target, folder, check);
  if (!patcher) return base::Fail(patcher.error());
  const std::string stable = installer::StableBinaryPath(options.UserHome, options.DataHome);
  windowsPatcherArgs a;
  // The patcher is given this process's own id along with the time to wait, as it must not replace
  // the program while it still runs.
  a.pid = static_cast<int>(getpid());
  a.wait_timeout = "8s";
  a.target = target;
  a.staged = staged;
  a.expected_sha256 = expected_sha256;
  // Both sync options get the same path; if that is also the target, buildWindowsPatcherArgs drops
  // them both.
  a.sync_gui = stable;
  a.sync_cli = stable;
  a.relaunch = target;
  a.no_relaunch = options.NoRelaunch;
  a.log = base::Join({folder, "patcher.log"});
  std::vector<std::string> argv = {*patcher};
  for (std::string& arg : buildWindowsPatcherArgs(a)) argv.push_back(std::move(arg));
  // If the start fails the copy is of no use and goes at once. After a successful start it has to
  // stay, because it is the running program, and a later sweep removes it.
  if (auto started = base::SpawnDetached(argv, {}, true); !started) {
    (void)base::Remove(*patcher);
    return base::Fail(started.error());
  }
  return {};
}

}  // namespace tavoro::updater
