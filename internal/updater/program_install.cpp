/*
 * Works out which program file to replace and swaps a new one in. The install copies the download
 * into a temporary in the target's folder, hashing as it writes, then syncs, closes, checks the
 * digest and sets the mode before replaceBinary renames it into place. That order matters: until
 * replaceBinary starts, a failure drops the temporary and the target has not been touched.
 */
#include "internal/updater/program_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"
#include "internal/i18n/i18n.h"
#include "internal/updater/manifest.h"

namespace tavoro::updater {
namespace {

// Symbolic links resolved when that works, cleaned either way.
std::string resolveLinks(const std::string& path) {
  // With a null buffer realpath allocates the result, so it is copied and then freed. It fails for
  // a path that does not exist, which leaves the purely textual cleaning below.
  if (char* real = realpath(path.c_str(), nullptr)) {
    std::string out(real);
    free(real);
    return base::Clean(out);
  }
  return base::Clean(path);
}

// Copies from into the open descriptor, hashing what is written.
base::Result<std::string> copyHashing(const std::string& from, int to_fd, const std::string& to_path) {
  auto in = base::OpenFile(from, O_RDONLY);
  if (!in) return base::Fail(in.error());
  base::Sha256Hasher hasher;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(in->get(), buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any byte arrives is no failure, so the same read
      // is tried again.
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("read", from, errno));
    }
    if (n == 0) break;
    // Only the n bytes just read count, since the buffer may still hold the tail of an earlier,
    // longer piece.
    const std::string_view piece(buf, static_cast<size_t>(n));
    if (auto st = base::WriteAll(to_fd, piece, to_path); !st) return base::Fail(st.error());
    hasher.Update(piece);
  }
  return base::HexEncode(hasher.Final());
}

}  // namespace

base::Result<std::string> runningExecutable(std::string_view what) {
  auto exe = base::ExecutablePath();
  if (!exe) return base::Fail(base::Wrapf(exe.error(), "{}", what));
  if (exe->empty()) return base::Fail(base::Errorf("{}: cannot find executable path", what));
  return resolveLinks(*exe);
}

base::Result<std::string> resolveDesktopBinaryTarget(std::string_view path) {
  // A given path is cleaned but its links stay: if it names a symbolic link, the later rename
  // replaces the link itself and not the file it points to.
  if (std::string_view given = base::TrimSpace(path); !given.empty()) return base::Clean(given);
  auto exe = runningExecutable(i18n::Pick("无法定位当前程序路径", "cannot locate current executable"));
  if (!exe) return base::Fail(exe.error());
  return *exe;
}

base::Status installBinaryFromDownloadedFile(const std::string& downloaded, const std::string& target,
                                             std::string_view os, std::string_view expected_sha256) {
  const std::string dir = base::Dir(target);
  if (auto made = base::MkdirAll(dir, 0755); !made) return made;
  // The temporary shares the target's folder because rename cannot cross file systems. Mode 0600
  // keeps it from being executable until its digest has been compared.
  auto temp = base::CreateTempFile(dir, ".tavoro-update-", 0600);
  if (!temp) {
    return base::Fail(base::Error::WithCause(
        i18n::Pickf("无法在目标目录写入更新 ({}): {}", "cannot write update to target directory ({}): {}", dir,
                    temp.error().message()),
        temp.error()));
  }
  // The caller builds the error before this runs, so unlink cannot disturb the errno it was made
  // from.
  auto discard = [&](base::Error err) {
    unlink(temp->path.c_str());
    return base::Fail(std::move(err));
  };
  auto digest = copyHashing(downloaded, temp->fd.get(), temp->path);
  if (!digest) return discard(digest.error());
  if (auto st = base::SyncFile(temp->fd.get(), temp->path); !st) return discard(st.error());
  // Releasing the descriptor first lets the result of close be checked here without its owner
  // closing the same number again.
  if (close(temp->fd.release()) != 0) return discard(base::PathError("close", temp->path, errno));
  const std::string want = NormalizeDigest(expected_sha256);
  // The digest covers the bytes that went into the temporary, so a download that changed after an
  // earlier check is noticed here.
  if (!want.empty() && *digest != want) {
    return discard(base::Errorf("installed copy sha256 mismatch: got {}, want {}", ShortDigest(*digest),
                                ShortDigest(want)));
  }
  if (auto st = base::Chmod(temp->path, 0755); !st) return discard(st.error());
  if (auto st = replaceBinary(temp->path, target, os); !st) return discard(st.error());
  return {};
}

base::Status replaceBinary(const std::string& prepared, const std::string& target, std::string_view os) {
  // The system is a parameter, not a build switch, so " Windows " takes this branch on any host. A
  // first install has no target and skips it.
  if (base::ToLowerASCII(base::TrimSpace(os)) == "windows" && base::Exists(target)) {
    const std::string aside = target + ".old";
    (void)base::Remove(aside);
    // Windows refuses to overwrite the file of a running program but lets it be renamed, so the
    // old one steps aside under a name freed just before.
    if (auto moved = base::Rename(target, aside); !moved) {
      return base::Fail(base::Wrapf(moved.error(), "move existing windows binary aside"));
    }
  }
  if (auto moved = base::Rename(prepared, target); !moved) {
    return base::Fail(base::Wrapf(moved.error(), "replace binary {}", target));
  }
  // The new name reaches the disk too, not only the file's bytes.
  if (auto synced = base::SyncDir(base::Dir(target)); !synced) {
    return base::Fail(base::Wrapf(synced.error(), "replace binary {}", target));
  }
  return {};
}

}  // namespace tavoro::updater
