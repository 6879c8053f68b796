// File system access for the whole program: Go-like error texts, private modes whatever the umask,
// atomic replacement and advisory locks. Every descriptor opened here is close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tavoro::base {

// The system's text for an errno value in Go's form ("no such file or directory").
std::string ErrnoMessage(int errnum);
// "<op> <path>: <errno text>"; ENOENT is tagged with ErrNotExist().
Error PathError(std::string_view op, std::string_view path, int errnum);
// "<op> <from> <to>: <errno text>", as for rename; ENOENT is tagged with ErrNotExist().
Error LinkError(std::string_view op, std::string_view from, std::string_view to, int errnum);

// Owns one descriptor and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC always added. With O_CREAT, a file this call creates gets exactly `mode`
// whatever the umask; an existing file keeps its mode. Errors read "open <path>: ...".
Result<UniqueFd> OpenFile(const std::string& path, int flags, mode_t mode = 0600);

// Writes all of data to fd, retrying short writes and EINTR; the error names `path` ("write <path>: ...").
Status WriteAll(int fd, std::string_view data, std::string_view path);

// The whole file. ENOENT errors are tagged with ErrNotExist().
Result<std::string> ReadFile(const std::string& path);
// At most the first max bytes of the file.
Result<std::string> ReadFileHead(const std::string& path, size_t max);

struct WriteOptions {
  mode_t mode = 0600;
  // Name the temporary ".<name>.tmp.<random>" so directory readers that skip dot files ignore it.
  bool hidden_temp = false;
  // Make the new content survive a crash of the machine: the temporary is synced before the
  // rename and the folder after it (otherwise the rename may reach the disk before the data).
  bool sync = false;
};

// Replaces path with data through a uniquely named temporary beside it ("<name>.tmp.<random>",
// created exclusively) that is renamed over the target. On any failure the temporary is removed and
// the old target stays as it was (a failed sync of the folder is reported after the rename).
Status WriteFileAtomic(const std::string& path, std::string_view data, WriteOptions options = {});

// Makes the data written to fd durable (fsync); the error names `path` ("sync <path>: ...").
Status SyncFile(int fd, std::string_view path);
// Makes a rename or a new name in dir durable.
Status SyncDir(const std::string& dir);

// True for the name of a temporary WriteFileAtomic makes ("<name>.tmp.<16 hex digits>", with or
// without the leading dot): one that is still there after a minute was left by a killed write.
bool IsAtomicWriteTemp(std::string_view name);

// A new file "<dir>/<prefix><random>", created exclusively (never through a symbolic link) with
// exactly `mode`; the caller removes it.
struct TempFile {
  UniqueFd fd;
  std::string path;
};
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, mode_t mode = 0600);
// A new directory "<dir>/<prefix><random>" with mode 0700.
Result<std::string> MakeTempDir(const std::string& dir, std::string_view prefix);

// Creates path and its missing parents; directories it creates get exactly `mode` whatever the umask.
Status MkdirAll(const std::string& path, mode_t mode = 0700);

struct FileInfo {
  int64_t size = 0;
  Time mtime;
  mode_t mode = 0;  // permission bits only (st_mode & 07777)
  uid_t owner = 0;
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;
};

// ENOENT errors are tagged with ErrNotExist(). Stat follows symbolic links, Lstat does not.
Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
  bool is_symlink = false;  // the entry itself is a link; is_dir/is_regular then describe the link, not its target
};

// The entries of a directory sorted by name bytes, without "." and "..".
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// Removes a file or an empty directory ("remove <path>: ..."; ENOENT tagged).
Status Remove(const std::string& path);
// Removes path and everything below it without following symbolic links; a missing path is fine.
Status RemoveAll(const std::string& path);
// Leftover sweeping: removes the entry of `dir` when it was last modified before `cutoff`, a folder
// with everything below it. An entry that cannot be examined, or that is no longer of the kind the
// listing saw, is left alone.
void RemoveIfOlder(const std::string& dir, const DirEntry& entry, Time cutoff);
// RemoveIfOlder for each entry of `dir` that `matches`; an unreadable folder is left alone.
void RemoveOldEntries(const std::string& dir, Time cutoff, const std::function<bool(const DirEntry&)>& matches);
Status Rename(const std::string& from, const std::string& to);
Status Chmod(const std::string& path, mode_t mode);
bool Exists(const std::string& path);
// The absolute path with every symbolic link resolved (realpath(3)); the path must exist.
Result<std::string> RealPath(const std::string& path);
// The path of the file an open descriptor refers to, as the kernel found it when it was opened
// (Linux: /proc/self/fd; macOS: F_GETPATH); a file deleted since ends in " (deleted)".
Result<std::string> OpenedPath(int fd);
// The path cleaned, a relative one first joined to the working directory; links are kept.
Result<std::string> AbsPath(std::string_view path);

// $HOME, else the home directory of the user's passwd entry.
Result<std::string> UserHomeDir();

// An exclusive advisory lock (flock) on a file, held through a close-on-exec descriptor so a child
// process never inherits it. The lock file is created with mode 0600 and never deleted.
class FileLock {
 public:
  // Takes the lock without waiting. nullopt: another open file holds it (busy is not an error).
  static Result<std::optional<FileLock>> TryLock(const std::string& path);
  // Waits until the lock is free.
  static Result<FileLock> BlockingLock(const std::string& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;  // the replaced lock is released
  ~FileLock() { Unlock(); }

  // Releases the lock and closes the file; the lock file stays. Safe to call twice.
  void Unlock();
  bool held() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  static Result<std::optional<FileLock>> lock(const std::string& path, bool wait);

  UniqueFd fd_;
};

}  // namespace tavoro::base
