/*
 * Readers here hand out an artifact's bytes piece by piece, and one wrapper makes a body fail once
 * it grows past a limit. ArtifactGrants collects the paths that discovery found, each under its
 * lexical and, where it resolves, its real spelling, behind one mutex. openValidatedArtifactFile
 * judges a requested path first as text, then by its real path, then by the descriptor it opened,
 * and hands that descriptor on with the size measured from it. Grants have to be added before a
 * path is opened, since a path that none of them covers is refused.
 */
#include "internal/relay/artifact_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/relay/artifact_discovery.h"
#include "internal/relay/artifact_paths.h"
#include "internal/i18n/i18n.h"

namespace tavoro::relay {

namespace {

// Grants are kept for the console's lifetime; past this many, the half that sorts first by path is
// forgotten (the sets keep no age), and a file offered then may have to be discovered again.
constexpr size_t kMaxGrants = 20000;

// Works only past the limit: a set of 20001 entries loses the first 10000 and keeps 10001.
void trim(std::set<std::string, std::less<>>& set) {
  if (set.size() <= kMaxGrants) return;
  auto end = set.begin();
  std::advance(end, static_cast<std::ptrdiff_t>(set.size() / 2));
  set.erase(set.begin(), end);
}

artifactFileError refusal(int status, std::string message) { return artifactFileError{status, std::move(message)}; }

std::string blockedText() { return i18n::Pick("已拦截敏感或受限路径", "Blocked sensitive or restricted path"); }

}  // namespace

// The object is allocated once and never destroyed, so the reference stays valid even while other
// statics are torn down at exit.
const base::Error& ErrArtifactTooLarge() {
  static const base::Error& err = *new base::Error(base::Error::Sentinel("artifact exceeds 50MB limit"));
  return err;
}

// Copies of a std::function copy its captures, so the count sits behind a shared_ptr: all copies
// of this reader draw on one allowance.
BodyReader limitArtifactReader(BodyReader inner, int64_t limit) {
  auto remaining = std::make_shared<int64_t>(limit);
  return [inner = std::move(inner), remaining](std::span<char> buffer) -> base::Result<size_t> {
    // A used-up allowance does not yet mean the body is too long. With a limit of 10, a body of 10
    // bytes probes, gets 0 and ends normally, while one of 11 bytes yields its first 10 and fails
    // on the next read.
    if (*remaining <= 0) {
      char probe = 0;
      auto n = inner(std::span<char>(&probe, 1));
      if (!n) return base::Fail(n.error());
      if (*n > 0) return base::Fail(ErrArtifactTooLarge());
      return size_t{0};
    }
    // The cut keeps a large buffer from taking bytes past the limit: with 3 left and a buffer of
    // 256, `inner` is offered 3.
    const size_t allowed = std::min(buffer.size(), static_cast<size_t>(*remaining));
    auto n = inner(buffer.first(allowed));
    if (!n) return base::Fail(n.error());
    *remaining -= static_cast<int64_t>(*n);
    return *n;
  };
}

// The offset is shared by copies of the reader and never passes data.size(), so the subtraction
// below can't wrap; at the end it gives 0, which signals the end of the body.
BodyReader bytesReader(std::string_view data) {
  auto offset = std::make_shared<size_t>(0);
  return [data, offset](std::span<char> buffer) -> base::Result<size_t> {
    const size_t n = std::min(buffer.size(), data.size() - *offset);
    std::memcpy(buffer.data(), data.data() + *offset, n);
    *offset += n;
    return n;
  };
}

// Borrows the descriptor and reads from its current position, so the caller keeps it open for as
// long as the reader is used. A read interrupted by a signal is repeated instead of failing the
// body.
BodyReader fileReader(int fd) {
  return [fd](std::span<char> buffer) -> base::Result<size_t> {
    for (;;) {
      const ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::Fail(base::Errorf("read artifact: {}", base::ErrnoMessage(errno)));
    }
  };
}

void ArtifactGrants::Add(const std::vector<std::string>& roots, const std::vector<std::string>& files,
                         const std::vector<std::string>& session_folders) {
  std::lock_guard lock(mu_);
  auto add_folders = [](std::set<std::string, std::less<>>& set, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      const std::string key = cleanAbsKey(folder);
      // A folder that holds everything is never granted whole.
      if (!key.starts_with('/') || key == "/") continue;
      set.insert(key);
      // The real spelling is stored as well because openValidatedArtifactFile demands a grant for
      // both. With /home linked to /usr/home, granting /home/u/ws also stores /usr/home/u/ws. A
      // link that resolves to "/" adds no second entry.
      if (auto real = base::RealPath(key); real && *real != "/") set.insert(*real);
    }
  };
  add_folders(roots_, roots);
  add_folders(session_folders_, session_folders);
  for (const std::string& file : files) {
    const std::string key = cleanAbsKey(file);
    if (!key.starts_with('/')) continue;
    files_.insert(key);
    // A file that can't be resolved now keeps just its lexical key.
    if (auto real = base::RealPath(key)) files_.insert(*real);
  }
  trim(roots_);
  trim(files_);
  trim(session_folders_);
}

// Returns a copy, so the caller can go through the folders without holding the lock while another
// thread adds more.
std::vector<std::string> ArtifactGrants::SessionFolders() const {
  std::lock_guard lock(mu_);
  return {session_folders_.begin(), session_folders_.end()};
}

// Takes the lock itself, and the mutex is not recursive: call it after Allows has returned, not
// from code that holds mu_.
std::string ArtifactGrants::RefusalText() const {
  std::lock_guard lock(mu_);
  if (roots_.empty()) {
    return i18n::Pick("路径不是已发现的候选产物", "path is not one of the discovered candidate files");
  }
  return i18n::Pick("路径不在会话工作区或已发现的产物中",
                    "path is not inside the session's workspace or discovered artifacts");
}

// Expects a path already cleaned by cleanAbsKey, since files are matched by exact key and roots by
// prefix. Session folders are not consulted: on their own they grant nothing.
bool ArtifactGrants::Allows(std::string_view clean_path) const {
  std::lock_guard lock(mu_);
  if (files_.count(clean_path) != 0) return true;
  for (const std::string& root : roots_) {
    if (pathInside(root, clean_path)) return true;
  }
  return false;
}

std::expected<validatedArtifactFile, artifactFileError> openValidatedArtifactFile(std::string_view raw_path,
                                                                                 std::string_view data_home,
                                                                                 const ArtifactGrants& grants) {
  if (base::TrimSpace(raw_path).empty()) return std::unexpected(refusal(400, "path is required"));
  const std::string path = cleanAbsKey(raw_path);
  if (!path.starts_with('/')) return std::unexpected(refusal(400, "path must be an absolute path"));
  const std::string home = cleanAbsKey(data_home);
  const std::vector<std::string> session_folders = grants.SessionFolders();
  // Judged on the text alone before the file is looked up, so a sensitive path gets the same 403
  // whether or not it exists.
  if (isSensitiveOrForbiddenArtifactPath(path, home, session_folders)) {
    return std::unexpected(refusal(403, blockedText()));
  }
  // The data home may itself be reached through a link, so real paths are compared with both of
  // its spellings. If it can't be resolved, the lexical one serves for both.
  const std::string real_home = base::RealPath(home).value_or(home);
  // A file's real path must pass the same rules (a link into ~/.ssh, a link out of the workspace).
  auto refusedReal = [&](const std::string& real) -> std::optional<artifactFileError> {
    if (isSensitiveOrForbiddenArtifactPath(real, home, session_folders) ||
        isSensitiveOrForbiddenArtifactPath(real, real_home, session_folders)) {
      return refusal(403, blockedText());
    }
    // Granting the requested path alone is not enough: /ws/link/a lies inside /ws by its text, yet
    // its real path may lie elsewhere.
    if (!grants.Allows(path) || !grants.Allows(real)) return refusal(403, grants.RefusalText());
    return std::nullopt;
  };

  auto info = base::Lstat(path);
  if (!info) {
    if (base::Is(info.error(), base::ErrNotExist())) return std::unexpected(refusal(404, "artifact file does not exist"));
    return std::unexpected(refusal(400, info.error().message()));
  }
  auto real = base::RealPath(path);
  if (!real) return std::unexpected(refusal(400, real.error().message()));
  if (auto refused = refusedReal(*real)) return std::unexpected(*refused);
  // Lstat describes the last element itself, so a final link is refused here even when its target
  // is a granted file.
  if (info->is_symlink || !info->is_regular) {
    return std::unexpected(refusal(400, "path must refer to a regular file"));
  }
  if (info->size <= 0) return std::unexpected(refusal(400, "artifact file is empty"));
  if (info->size > kArtifactMaxBytes) return std::unexpected(refusal(413, "artifact exceeds 50MB limit"));

  // O_NOFOLLOW guards the last element only: a folder above it swapped for a link since the checks
  // leads elsewhere. So a file opened other than the one checked is judged again, then refused.
  auto fd = base::OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) return std::unexpected(refusal(400, fd.error().message()));
  auto opened = base::OpenedPath(fd->get());
  if (!opened) return std::unexpected(refusal(400, opened.error().message()));
  // Both ways out of this block refuse; the second judgement only decides between a 403 for a
  // forbidden or ungranted target and the 409.
  if (*opened != *real) {
    if (auto refused = refusedReal(*opened)) return std::unexpected(*refused);
    return std::unexpected(refusal(409, "artifact file changed while it was opened"));
  }
  // The Lstat result may be stale by now, so type and size are taken again from the descriptor.
  // O_NONBLOCK matters here: a FIFO put in place since then opens without waiting for a writer and
  // is refused by S_ISREG.
  struct stat st{};
  if (fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(refusal(400, "path must refer to a regular file"));
  }
  if (st.st_size <= 0) return std::unexpected(refusal(400, "artifact file is empty"));
  if (st.st_size > kArtifactMaxBytes) return std::unexpected(refusal(413, "artifact exceeds 50MB limit"));
  // Ownership of the descriptor moves to the result, along with the size from fstat and the
  // cleaned path as asked for, not the real one.
  return validatedArtifactFile{std::move(*fd), static_cast<int64_t>(st.st_size), path};
}

}  // namespace tavoro::relay
