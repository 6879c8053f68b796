/*
 * Wraps POSIX file calls so that failures come back as errors naming the operation, the path and
 * the errno text, with ENOENT tagged as ErrNotExist. Most functions stand alone; the larger ones
 * build on OpenFile, which returns an owning descriptor, and on one directory reader shared by
 * listing and recursive removal. Atomic writes go through a temporary file in the target's
 * directory, then a rename. Errno is overwritten by later calls, so it is read or saved before any
 * cleanup runs.
 */
#include "internal/base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "internal/base/crypto.h"
#include "internal/base/path.h"

namespace tavoro::base {
namespace {

// Creating a file with O_EXCL and retrying on a name clash; after this many clashes something other
// than chance is at work.
constexpr int kTempAttempts = 100;

// Tagging here lets callers ask Is(err, ErrNotExist()) instead of looking at message text.
Error taggedIfMissing(std::string message, int errnum) {
  if (errnum == ENOENT) return Error::Tagged(ErrNotExist(), std::move(message));
  return Error(std::move(message));
}

Time fromTimespec(const struct timespec& ts) {
  auto since_epoch = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  return Time(std::chrono::duration_cast<Time::duration>(since_epoch));
}

FileInfo toFileInfo(const struct stat& st) {
  FileInfo info;
  info.size = st.st_size;
  info.mtime = fromTimespec(st.st_mtim);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  info.mode = st.st_mode & 07777;
  info.owner = st.st_uid;
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_regular = S_ISREG(st.st_mode);
  info.is_symlink = S_ISLNK(st.st_mode);
  return info;
}

// Splits "a/b/c" into "a/b" and "c"; a bare name has the directory "".
std::pair<std::string, std::string> splitDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  // The directory part keeps its slash, so "a/b/c" gives "a/b/" and "c", and "/c" still gives the
  // root. joinName relies on this to avoid doubling the slash.
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string joinName(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A directory entry's name with the type the listing gave (DT_UNKNOWN when the file system gives none).
struct NamedEntry {
  std::string name;
  unsigned char type;
};

Result<std::vector<NamedEntry>> entriesIn(int dir_fd, const std::string& display) {
  // closedir closes the descriptor it was given, so a duplicate goes in and the caller keeps
  // dir_fd. Both share one read position, so a second listing through the same dir_fd would start
  // where this one ended.
  int dup_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return Fail(PathError("open", display, errno));
  DIR* dir = fdopendir(dup_fd);
  if (dir == nullptr) {
    int err = errno;
    close(dup_fd);
    return Fail(PathError("fdopendir", display, err));
  }
  std::vector<NamedEntry> entries;
  // readdir returns null both at the end and on failure; only errno tells them apart. It is
  // cleared before each call, since push_back may leave a value behind.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  int err = errno;
  closedir(dir);
  if (err != 0) return Fail(PathError("readdirent", display, err));
  return entries;
}

Result<std::vector<std::string>> namesIn(int dir_fd, const std::string& display) {
  auto entries = entriesIn(dir_fd, display);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (NamedEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

// Removes `name` inside dir_fd and, for a directory, everything below it; links are removed, never
// followed. Keeps going after a failure and returns the first one.
Status removeAt(int dir_fd, const std::string& name, const std::string& display) {
  // A name that is already gone counts as removed, so two removals running at once do not fail
  // each other.
  if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  // Linux answers EISDIR for a directory and POSIX allows EPERM; these two lead on to the
  // directory case.
  if (errno != EISDIR && errno != EPERM) return Fail(PathError("unlinkat", display, errno));
  // O_NOFOLLOW and O_DIRECTORY refuse a link or file put in the directory's place since the unlink
  // attempt.
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return Fail(PathError("openat", display, errno));
  }
  UniqueFd dir(fd);
  Status first;
  auto names = namesIn(dir.get(), display);
  if (!names) {
    first = Fail(names.error());
  } else {
    for (const std::string& child : *names) {
      // Children are reached through the open descriptor, so display serves only for messages.
      // Each level holds its descriptor during the recursion, so a deep tree needs as many open at
      // once.
      Status st = removeAt(dir.get(), child, joinName(display, child));
      if (!st && first) first = st;
    }
  }
  dir.reset();
  // When a child could not be removed this fails too with a not-empty error; testing first keeps
  // the child's error, which names the cause.
  if (unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first) {
    first = Fail(PathError("unlinkat", display, errno));
  }
  return first;
}

}  // namespace

std::string ErrnoMessage(int errnum) {
  const char* text = strerrordesc_np(errnum);  // never translated, unlike strerror
  if (text == nullptr) return "errno " + std::to_string(errnum);
  std::string message = text;
  // Go's table has the same texts starting in lower case.
  if (message.size() > 1 && message[0] >= 'A' && message[0] <= 'Z' && message[1] >= 'a' && message[1] <= 'z') {
    // "No such file or directory" becomes "no such file or directory". A text whose second
    // character is not a lower-case letter, such as an abbreviation, stays as it is.
    message[0] = static_cast<char>(message[0] - 'A' + 'a');
  }
  return message;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  return taggedIfMissing(fmt::format("{} {}: {}", op, path, ErrnoMessage(errnum)), errnum);
}

Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errnum) {
  return taggedIfMissing(fmt::format("{} {} {}: {}", op, from, to, ErrnoMessage(errnum)), errnum);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // release empties other before reset closes the old descriptor, so the new one never has two
  // owners.
  if (this != &other) reset(other.release());
  return *this;
}

// The caller must close the returned descriptor; this object no longer will.
int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Descriptor 0 is valid, and -1 stands for none. The old descriptor is closed first, so fd must
// not be the one already held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode) {
  // Keeps the descriptor from leaking into programs this process starts.
  flags |= O_CLOEXEC;
  if ((flags & O_CREAT) == 0) {
    int fd = open(path.c_str(), flags);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return UniqueFd(fd);
  }
  // Create exclusively first so that only a file this call made gets its mode set; an existing
  // file is opened as it is. A file removed in between sends us round again.
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    int fd = open(path.c_str(), flags | O_EXCL, mode);
    if (fd >= 0) {
      // open applies the umask, fchmod does not: mode 0666 under umask 022 would otherwise end as
      // 0644. On failure the file is removed, as this call created it.
      if (fchmod(fd, mode) != 0) {
        int err = errno;
        close(fd);
        unlink(path.c_str());
        return Fail(PathError("chmod", path, err));
      }
      return UniqueFd(fd);
    }
    // If the caller asked for O_EXCL, an existing file is the answer, not a reason to open it.
    if (errno != EEXIST || (flags & O_EXCL) != 0) return Fail(PathError("open", path, errno));
    fd = open(path.c_str(), flags & ~O_CREAT);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOENT) return Fail(PathError("open", path, errno));
  }
  // A dangling symbolic link keeps failing both ways: let the kernel create its target.
  int fd = open(path.c_str(), flags, mode);
  // No fchmod follows on this path, so the umask does reduce the mode of a file created here.
  if (fd < 0) return Fail(PathError("open", path, errno));
  return UniqueFd(fd);
}

// write may accept only part of the data, so the view shrinks by what was taken. A failure can
// leave the earlier part written.
Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    // A zero result would repeat forever, so it is reported as an I/O error.
    if (n == 0) return Fail(PathError("write", path, EIO));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

Result<std::string> readUpTo(const std::string& path, size_t max) {
  // Non-blocking open so that a FIFO planted where a file is expected cannot hang the caller; only
  // regular files are read (a device such as /dev/zero would never end).
  auto fd = OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return Fail(fd.error());
  std::string data;
  struct stat st{};
  // Asks the open descriptor, not the path, so the type checked is that of the very file read
  // below.
  if (fstat(fd->get(), &st) != 0) return Fail(PathError("read", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail(Errorf("read {}: {}", path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file"));
  }
  // The size is only a hint for the allocation: a file may grow meanwhile, and files under /proc
  // report 0. The loop below goes by what read returns.
  if (st.st_size > 0) data.reserve(std::min(static_cast<size_t>(st.st_size), max) + 1);
  char buf[64 * 1024];
  while (data.size() < max) {
    // Never asks beyond max: with max 100000 a long file is read as 65536 and then at most 34464
    // bytes.
    ssize_t n = read(fd->get(), buf, std::min(sizeof buf, max - data.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) { return readUpTo(path, SIZE_MAX); }

Result<std::string> ReadFileHead(const std::string& path, size_t max) { return readUpTo(path, max); }

Status SyncFile(int fd, std::string_view path) {
  if (fsync(fd) != 0) return Fail(PathError("sync", path, errno));
  return {};
}

// Makes changes to the directory's entries, such as a rename, durable; syncing a file does not
// promise that for its name. An empty dir means the current one, matching what splitDir gives for
// a bare name.
Status SyncDir(const std::string& dir) {
  const std::string path = dir.empty() ? "." : dir;
  auto fd = OpenFile(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  return SyncFile(fd->get(), path);
}

// Recognises the names WriteFileAtomic makes, so both must change together: 8 random bytes give 16
// lower-case digits. The shortest match has 5 + 16 + 1 = 22 characters, such as
// "x.tmp.0123456789abcdef".
bool IsAtomicWriteTemp(std::string_view name) {
  constexpr std::string_view kMark = ".tmp.";
  constexpr size_t kRandomDigits = 16;
  if (name.size() < kMark.size() + kRandomDigits + 1) return false;
  const std::string_view random = name.substr(name.size() - kRandomDigits);
  if (name.substr(name.size() - kRandomDigits - kMark.size(), kMark.size()) != kMark) return false;
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Readers of path see either the old content or the whole new one, because rename swaps the name
// in one step. Rename cannot cross file systems, which is why the temporary file sits in the same
// directory.
Status WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions options) {
  auto [dir, name] = splitDir(path);
  // For "conf/app.json" with hidden_temp the temporary file is "conf/.app.json.tmp." and 16
  // digits.
  std::string prefix = (options.hidden_temp ? "." : "") + name + ".tmp.";
  std::string temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < kTempAttempts && !fd.valid(); ++attempt) {
    temp = joinName(dir, prefix + HexEncode(RandomBytes(8)));
    int raw = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw >= 0) {
      fd.reset(raw);
    } else if (errno != EEXIST) {
      return Fail(PathError("open", temp, errno));
    }
  }
  if (!fd.valid()) return Fail(PathError("open", temp, EEXIST));

  // The error argument is built before the call, so it holds errno as it was before unlink.
  auto discard = [&temp](Error err) {
    unlink(temp.c_str());
    return Fail(std::move(err));
  };
  if (fchmod(fd.get(), options.mode) != 0) return discard(PathError("chmod", temp, errno));
  if (Status st = WriteAll(fd.get(), data, temp); !st) return discard(st.error());
  // Syncing before the rename keeps a crash from leaving the final name on data that never reached
  // the disk.
  if (options.sync && fsync(fd.get()) != 0) return discard(PathError("sync", temp, errno));
  // Closed by hand because close can report a late write error; release first, so the descriptor
  // is not closed twice.
  if (close(fd.release()) != 0) return discard(PathError("close", temp, errno));
  if (rename(temp.c_str(), path.c_str()) != 0) return discard(LinkError("rename", temp, path, errno));
  // The new file is already in place here, so an error from SyncDir does not mean the old content
  // remains.
  if (options.sync) return SyncDir(dir);
  return {};
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, mode_t mode) {
  std::string temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = joinName(dir, std::string(prefix) + HexEncode(RandomBytes(8)));
    int raw = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw >= 0) {
      // file owns raw from here on, so the failure path below only has to remove the name.
      TempFile file{UniqueFd(raw), temp};
      if (fchmod(raw, mode) != 0) {
        int err = errno;
        unlink(temp.c_str());
        return Fail(PathError("chmod", temp, err));
      }
      return file;
    }
    if (errno != EEXIST) return Fail(PathError("open", temp, errno));
  }
  return Fail(PathError("open", temp, EEXIST));
}

Result<std::string> MakeTempDir(const std::string& dir, std::string_view prefix) {
  std::string temp;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    temp = joinName(dir, std::string(prefix) + HexEncode(RandomBytes(8)));
    // mkdir fails on any existing name, links included, so success means the directory is new. The
    // chmod restores owner bits that a strict umask may have taken.
    if (mkdir(temp.c_str(), 0700) == 0) {
      if (chmod(temp.c_str(), 0700) != 0) {
        int err = errno;
        rmdir(temp.c_str());
        return Fail(PathError("chmod", temp, err));
      }
      return temp;
    }
    if (errno != EEXIST) return Fail(PathError("mkdir", temp, errno));
  }
  return Fail(PathError("mkdir", temp, EEXIST));
}

Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st{};
  if (stat(path.c_str(), &st) == 0) {
    // stat follows links, so a link to a directory will do. A directory that exists already keeps
    // its mode.
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  // Parent first: strip trailing slashes, then the last element.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // For "a/b//c/" end drops to 6, slash is 4 and parent_end becomes 3, so the recursion makes
  // "a/b" first. With no slash, or only the leading one, the parent is the current directory or
  // the root and needs no step.
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parent_end = slash;
    while (parent_end > 1 && path[parent_end - 1] == '/') --parent_end;
    if (Status st_parent = MkdirAll(path.substr(0, parent_end), mode); !st_parent) return st_parent;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  // Undoes the umask's effect on mkdir. Parents made by the recursion get the same mode.
  if (chmod(path.c_str(), mode) != 0) return Fail(PathError("chmod", path, errno));
  return {};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return Fail(PathError("stat", path, errno));
  return toFileInfo(st);
}

Result<std::string> RealPath(const std::string& path) {
  // Given null, realpath allocates the result, which has to be freed. It resolves links, so the
  // path must exist.
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(PathError("realpath", path, errno));
  std::string out(resolved);
  free(resolved);
  return out;
}

Result<std::string> OpenedPath(int fd) {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  if (fcntl(fd, F_GETPATH, buf) != 0) return Fail(Errorf("path of descriptor {}: {}", fd, ErrnoMessage(errno)));
  return std::string(buf);
#else
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return Fail(PathError("readlink", link, errno));
  // readlink cuts a long target without an error and adds no terminator, so a completely filled
  // buffer is treated as cut off.
  if (static_cast<size_t>(n) >= buf.size()) return Fail(Errorf("readlink {}: path too long", link));
  buf.resize(static_cast<size_t>(n));
  return buf;
#endif
}

Result<std::string> AbsPath(std::string_view path) {
  // Needs no getcwd, so an absolute path works even if the working directory has been deleted.
  if (IsAbs(path)) return Clean(path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return Fail(PathError("getwd", ".", errno));
  std::string out = Join({cwd, path});
  free(cwd);
  return out;
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return Fail(PathError("lstat", path, errno));
  return toFileInfo(st);
}

Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  auto fd = OpenFile(path, O_RDONLY | O_DIRECTORY);
  if (!fd) return Fail(fd.error());
  auto listed = entriesIn(fd->get(), path);
  if (!listed) return Fail(listed.error());
  std::vector<DirEntry> entries;
  entries.reserve(listed->size());
  for (NamedEntry& named : *listed) {
    DirEntry entry;
    // The listing names the type on the usual file systems; only the others cost a stat per entry.
    if (named.type != DT_UNKNOWN) {
      entry.is_dir = named.type == DT_DIR;
      entry.is_regular = named.type == DT_REG;
      entry.is_symlink = named.type == DT_LNK;
    } else if (struct stat st{}; fstatat(fd->get(), named.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.is_regular = S_ISREG(st.st_mode);
      entry.is_symlink = S_ISLNK(st.st_mode);
    } else if (errno == ENOENT) {
      continue;  // removed since the directory was read
    }
    // An entry whose stat failed for a reason other than ENOENT is still listed, with its type
    // flags untouched. The name is moved only now because fstatat needed it.
    entry.name = std::move(named.name);
    entries.push_back(std::move(entry));
  }
  // The kernel gives entries in no fixed order; sorting by bytes makes the result repeatable.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Status Remove(const std::string& path) {
  if (unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (rmdir(path.c_str()) == 0) return {};
  // A directory answers unlink with EISDIR; its rmdir error is the one that explains.
  if (errno != ENOTDIR) err = errno;
  return Fail(PathError("remove", path, err));
}

// Unlike Remove, succeeds when path does not exist. An empty path does nothing.
Status RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  return removeAt(AT_FDCWD, path, path);
}

void RemoveIfOlder(const std::string& dir, const DirEntry& entry, Time cutoff) {
  const std::string path = dir + "/" + entry.name;
  auto info = Lstat(path);
  // Looks again because the entry may have changed since it was listed: a different kind would
  // need the other removal call. An entry exactly at cutoff stays. Failures are dropped, so this
  // is best effort.
  if (!info || info->is_dir != entry.is_dir || info->mtime >= cutoff) return;
  (void)(entry.is_dir ? RemoveAll(path) : Remove(path));
}

void RemoveOldEntries(const std::string& dir, Time cutoff, const std::function<bool(const DirEntry&)>& matches) {
  auto entries = ListDir(dir);
  if (!entries) return;
  for (const DirEntry& entry : *entries) {
    // matches runs first, so entries it rejects cost no lstat. Only direct children of dir are
    // considered.
    if (matches(entry)) RemoveIfOlder(dir, entry, cutoff);
  }
}

Status Rename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return Fail(LinkError("rename", from, to, errno));
  return {};
}

Status Chmod(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) return Fail(PathError("chmod", path, errno));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st{};
  // Follows links and treats any failure as absence, so a dangling link or an unsearchable parent
  // also gives false.
  return stat(path.c_str(), &st) == 0;
}

Result<std::string> UserHomeDir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  while (true) {
    int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // Doubles the buffer while the record does not fit: the fallback of 16384 reaches the 1 MiB
    // limit after six rounds.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  // pw_dir points into buf, so it is copied before buf goes away.
  if (found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') return std::string(found->pw_dir);
  return Fail(Error("$HOME is not defined"));
}

Result<std::optional<FileLock>> FileLock::TryLock(const std::string& path) { return lock(path, false); }

Result<FileLock> FileLock::BlockingLock(const std::string& path) {
  auto held = lock(path, true);
  if (!held) return Fail(held.error());
  // With wait set, lock returns either an error or a held lock, never an empty optional, so the
  // double dereference holds.
  return std::move(**held);
}

Result<std::optional<FileLock>> FileLock::lock(const std::string& path, bool wait) {
  // The file is only something to lock; it is left in place after unlocking. Each call opens it
  // anew, and flock belongs to that opening, so two locks on one path exclude each other even
  // within one process.
  auto fd = OpenFile(path, O_RDWR | O_CREAT, 0600);
  if (!fd) return Fail(fd.error());
  while (flock(fd->get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Held elsewhere is a normal answer for TryLock: an empty optional, not an error.
    if (errno == EWOULDBLOCK && !wait) return std::optional<FileLock>();
    return Fail(PathError("flock", path, errno));
  }
  return std::optional<FileLock>(FileLock(std::move(*fd)));
}

void FileLock::Unlock() {
  if (!fd_.valid()) return;
  // An explicit unlock takes effect even if a forked child still holds a copy of the descriptor;
  // closing alone would not release it then. A second Unlock finds no descriptor and returns.
  flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace tavoro::base
