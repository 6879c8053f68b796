/*
 * Runs the file helpers against a real temporary folder and checks modes, error texts, links,
 * atomic replacement, sweeping, locks and descriptor inheritance. The tests share a fixture that
 * makes a fresh root, and they set up special cases such as FIFOs, symbolic links and fixed
 * timestamps with plain system calls. Many change the umask first, so that a mode which only came
 * out right by luck of the mask would show. The lock and inheritance tests also start threads or
 * child processes, where the order of steps decides whether the result means anything.
 */
#include "internal/base/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/process.h"

namespace tavoro::base {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives a test its own root folder and a known umask of 022. The umask and the environment belong
// to the whole process, so a test that changes either must leave it restored for the next one; the
// fixture does this for the umask only.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place with the name it chose, so this has to be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/tavoro_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // Put back before the assertion below, which returns from TearDown when it fails.
    umask(saved_umask_);
    ASSERT_TRUE(RemoveAll(root_).has_value());
  }

  // Keeps the order ListDir returned, so ElementsAre checks the sorting as well as the absence of
  // extra entries.
  std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    auto entries = ListDir(dir);
    for (const DirEntry& entry : entries.value()) out.push_back(entry.name);
    return out;
  }

  // Waits for a file another process writes; a bound only so a broken child cannot hang the suite.
  bool waitForFile(const std::string& path) {
    // 1000 rounds of 10 ms bound the wait at roughly ten seconds; the result comes from a last
    // look after the loop.
    for (int i = 0; i < 1000 && !Exists(path); ++i) usleep(10'000);
    return Exists(path);
  }

  std::string root_;
  // umask sets the new mask and returns the previous one, so this initialiser does both jobs: it
  // saves the caller's mask and starts the test body with 022.
  mode_t saved_umask_ = umask(022);
};

TEST_F(FilesTest, ErrorsReadLikeGoAndMissingIsTagged) {
  const std::string missing = root_ + "/none";
  struct Case {
    Error err;
    std::string want;
    bool not_exist;
  };
  // Serves as a parent that is not a directory for the MkdirAll case below.
  ASSERT_TRUE(WriteFileAtomic(root_ + "/file", "x").has_value());
  // A FIFO with no writer would block a plain open forever.
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  // The calls run while this array is built, so the file and the FIFO must exist by now. MkdirAll
  // is asked for file/sub but its error names file, the component at which it stopped.
  const Case cases[] = {
      {ReadFile(missing).error(), "open " + missing + ": no such file or directory", true},
      {Stat(missing).error(), "stat " + missing + ": no such file or directory", true},
      {Lstat(missing).error(), "lstat " + missing + ": no such file or directory", true},
      {Remove(missing).error(), "remove " + missing + ": no such file or directory", true},
      {Rename(missing, root_ + "/b").error(), "rename " + missing + " " + root_ + "/b: no such file or directory", true},
      {ListDir(missing).error(), "open " + missing + ": no such file or directory", true},
      {MkdirAll(root_ + "/file/sub").error(), "mkdir " + root_ + "/file: not a directory", false},
      {ReadFile(root_).error(), "read " + root_ + ": is a directory", false},
      {ReadFile(root_ + "/fifo").error(), "read " + root_ + "/fifo: not a regular file", false},
      {ReadFile("/dev/zero").error(), "read /dev/zero: not a regular file", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.want);
    // Compared with the flag in both directions: a missing path must carry the tag, and errors
    // such as "not a directory" must not.
    EXPECT_EQ(Is(c.err, ErrNotExist()), c.not_exist) << c.want;
  }
}

TEST_F(FilesTest, WriteFileAtomicSetsModeWhateverTheUmaskAndReplaces) {
  const std::string path = root_ + "/settings.json";
  // With this mask a plain open would turn 0644 into 0600 (0644 & ~0077), so seeing 0644 proves
  // that the mode is set explicitly.
  umask(0077);
  ASSERT_TRUE(WriteFileAtomic(path, "first", {.mode = 0644}).has_value());
  EXPECT_EQ(Stat(path)->mode, 0644u);
  // Now nothing is masked, so the 0600 below can only come from the default in WriteOptions.
  umask(0);
  ASSERT_TRUE(WriteFileAtomic(path, "second").has_value());
  EXPECT_EQ(Stat(path)->mode, 0600u);  // a replaced file is private again
  EXPECT_EQ(ReadFile(path).value(), "second");
  ASSERT_TRUE(WriteFileAtomic(path, "").has_value());
  EXPECT_EQ(ReadFile(path).value(), "");
  ASSERT_TRUE(WriteFileAtomic(path, "synced", {.sync = true}).has_value());
  EXPECT_EQ(ReadFile(path).value(), "synced");
  // Four successful writes must leave just the target, with no temporary beside it.
  EXPECT_THAT(names(root_), ElementsAre("settings.json"));
}

TEST_F(FilesTest, WriteFileAtomicFailureRemovesTemporaryAndKeepsTarget) {
  // A non-empty directory cannot be replaced by a file: the rename fails after the write.
  const std::string target = root_ + "/target";
  ASSERT_TRUE(MkdirAll(target).has_value());
  ASSERT_TRUE(WriteFileAtomic(target + "/keep", "kept").has_value());
  // Runs once for each naming scheme of the temporary; ListDir also reports dot files, so a
  // leftover hidden one would be seen.
  for (bool hidden : {false, true}) {
    auto st = WriteFileAtomic(target, "new", {.hidden_temp = hidden});
    ASSERT_FALSE(st.has_value());
    // The rename error names the temporary as its source. Its random suffix is unknown, so the
    // text is matched only up to "target.tmp.".
    EXPECT_THAT(st.error().message(), HasSubstr("rename " + root_ + "/" + (hidden ? "." : "") + "target.tmp."));
    EXPECT_THAT(names(root_), ElementsAre("target"));
    EXPECT_EQ(ReadFile(target + "/keep").value(), "kept");
  }
  // Fails one step earlier, when the temporary is created, so the error is an open error on the
  // temporary's name and carries the missing tag.
  auto no_dir = WriteFileAtomic(root_ + "/absent/file", "x");
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_TRUE(Is(no_dir.error(), ErrNotExist()));
  EXPECT_THAT(no_dir.error().message(), HasSubstr("open " + root_ + "/absent/file.tmp."));
}

TEST_F(FilesTest, ConcurrentWritersLeaveOneWholeFileAndNoTemporaries) {
  const std::string path = root_ + "/state.json";
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&path, t] {
      // Length and letter both depend on the writer: t = 2 writes 3000 times 'c'. A mix of two
      // writers or a cut-off file therefore cannot match any valid content.
      const std::string content(1000 * (t + 1), static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(WriteFileAtomic(path, content).has_value());
    });
  }
  for (std::thread& w : writers) w.join();
  const std::string content = ReadFile(path).value();
  ASSERT_FALSE(content.empty());
  // The first byte tells which writer came last; the range checks come before t is used to rebuild
  // the expected content.
  const int t = content[0] - 'a';
  ASSERT_GE(t, 0);
  ASSERT_LT(t, 8);
  EXPECT_EQ(content, std::string(1000 * (t + 1), content[0]));
  EXPECT_THAT(names(root_), ElementsAre("state.json"));
}

TEST_F(FilesTest, MkdirAllSetsModeOnNewFoldersOnly) {
  umask(0077);
  ASSERT_TRUE(MkdirAll(root_ + "/old").has_value());
  // 0750 differs from both the default 0700 and the 0755 requested next, so any change to the
  // existing folder would be noticed.
  ASSERT_TRUE(Chmod(root_ + "/old", 0750).has_value());
  // Two levels are missing and the path ends in a slash. Both new folders must get 0755 although
  // the mask would cut it to 0700.
  ASSERT_TRUE(MkdirAll(root_ + "/old/a/b/", 0755).has_value());
  EXPECT_EQ(Stat(root_ + "/old")->mode, 0750u);
  EXPECT_EQ(Stat(root_ + "/old/a")->mode, 0755u);
  EXPECT_EQ(Stat(root_ + "/old/a/b")->mode, 0755u);
  ASSERT_TRUE(MkdirAll(root_ + "/old/a/b").has_value());  // existing is fine
  umask(0);
  ASSERT_TRUE(MkdirAll(root_ + "/private").has_value());
  EXPECT_EQ(Stat(root_ + "/private")->mode, 0700u);
}

TEST_F(FilesTest, ListDirSortsByBytesAndReportsKinds) {
  // The name starting with byte 0xc3 must sort after all ASCII names, which fails if bytes are
  // compared as signed chars. By byte value '.' (0x2e) comes before 'B' (0x42), and 'B' before 'a'
  // (0x61).
  for (const char* name : {"b", "a", "B", "\xc3\xa9", ".hidden"}) {
    ASSERT_TRUE(WriteFileAtomic(root_ + "/" + name, "x").has_value());
  }
  ASSERT_TRUE(MkdirAll(root_ + "/dir").has_value());
  ASSERT_EQ(symlink("dir", (root_ + "/link").c_str()), 0);
  auto entries = ListDir(root_).value();
  std::vector<std::string> got;
  for (const DirEntry& e : entries) got.push_back(e.name);
  EXPECT_THAT(got, ElementsAre(".hidden", "B", "a", "b", "dir", "link", "\xc3\xa9"));
  // Positions follow the sorted list above: 1 is "B", 4 is "dir" and 5 is "link".
  EXPECT_TRUE(entries[4].is_dir);
  EXPECT_FALSE(entries[4].is_regular);
  EXPECT_TRUE(entries[5].is_symlink);
  // The link points to a folder, yet the entry describes the link itself.
  EXPECT_FALSE(entries[5].is_dir);
  EXPECT_TRUE(entries[1].is_regular);
}

TEST_F(FilesTest, StatReportsTimeSizeAndLinks) {
  const std::string path = root_ + "/f";
  ASSERT_TRUE(WriteFileAtomic(path, "12345").has_value());
  // The pair holds access time and modification time. The odd nanoseconds reveal any rounding to
  // micro- or milliseconds: the expected value is 1700000000 * 10^9 + 123456789.
  const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // A relative link target is resolved from the folder that holds the link, so "f" means the file
  // beside it.
  ASSERT_EQ(symlink("f", (root_ + "/l").c_str()), 0);
  auto info = Stat(root_ + "/l").value();
  EXPECT_EQ(info.size, 5);
  EXPECT_TRUE(info.is_regular);
  EXPECT_FALSE(info.is_symlink);
  EXPECT_EQ(info.mtime.time_since_epoch(), std::chrono::nanoseconds(1700000000123456789));
  auto link = Lstat(root_ + "/l").value();
  EXPECT_TRUE(link.is_symlink);
  EXPECT_FALSE(link.is_regular);
}

TEST_F(FilesTest, RealPathResolvesLinksAndNeedsAnExistingPath) {
  ASSERT_TRUE(MkdirAll(root_ + "/a/b").has_value());
  ASSERT_TRUE(WriteFileAtomic(root_ + "/a/b/f", "x").has_value());
  ASSERT_EQ(symlink("a/b", (root_ + "/l").c_str()), 0);
  // The temporary root may itself lie behind a link, as /tmp does on macOS, so expectations are
  // built on the resolved root.
  const std::string real_root = RealPath(root_).value();
  EXPECT_EQ(RealPath(root_ + "/l/f").value(), real_root + "/a/b/f");
  EXPECT_EQ(RealPath(root_ + "/a/./b/../b/f").value(), real_root + "/a/b/f");
  auto missing = RealPath(root_ + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
}

TEST_F(FilesTest, RemoveAllDeletesTreeWithoutFollowingLinks) {
  const std::string outside = root_ + "/outside";
  ASSERT_TRUE(MkdirAll(outside).has_value());
  ASSERT_TRUE(WriteFileAtomic(outside + "/precious", "keep").has_value());
  const std::string tree = root_ + "/tree";
  ASSERT_TRUE(MkdirAll(tree + "/a/b/c").has_value());
  ASSERT_TRUE(WriteFileAtomic(tree + "/a/b/c/f", "x").has_value());
  ASSERT_TRUE(WriteFileAtomic(tree + "/top", "x").has_value());
  // Following this link would delete the file in the outside folder, which is checked after the
  // removal.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/escape").c_str()), 0);

  ASSERT_TRUE(RemoveAll(tree).has_value());
  EXPECT_FALSE(Exists(tree));
  EXPECT_EQ(ReadFile(outside + "/precious").value(), "keep");
  EXPECT_TRUE(RemoveAll(tree).has_value());  // already gone
  // RemoveAll must also accept a path that is a plain file.
  ASSERT_TRUE(WriteFileAtomic(root_ + "/single", "x").has_value());
  EXPECT_TRUE(RemoveAll(root_ + "/single").has_value());
  EXPECT_FALSE(Exists(root_ + "/single"));
}

TEST_F(FilesTest, RemoveTakesFilesAndEmptyFoldersOnly) {
  ASSERT_TRUE(MkdirAll(root_ + "/full/inner").has_value());
  auto st = Remove(root_ + "/full");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "remove " + root_ + "/full: directory not empty");
  // The inner folder has to go first; only then is the outer one empty and removable.
  EXPECT_TRUE(Remove(root_ + "/full/inner").has_value());
  EXPECT_TRUE(Remove(root_ + "/full").has_value());
  ASSERT_TRUE(WriteFileAtomic(root_ + "/f", "x").has_value());
  EXPECT_TRUE(Remove(root_ + "/f").has_value());
  EXPECT_THAT(names(root_), ElementsAre());
}

TEST_F(FilesTest, RemoveOldEntriesTakesOnlyOldMatchesAndOldFoldersWhole) {
  // Times are fixed, far from the clock: the cutoff lies between the two.
  const struct timespec old_time[2] = {{1700000000, 0}, {1700000000, 0}};
  const struct timespec new_time[2] = {{1800000000, 0}, {1800000000, 0}};
  const std::string dir = root_ + "/sweep";
  const std::string outside = root_ + "/outside";
  ASSERT_TRUE(MkdirAll(dir + "/tmp-folder/inner").has_value());
  ASSERT_TRUE(MkdirAll(outside).has_value());
  ASSERT_TRUE(WriteFileAtomic(outside + "/precious", "keep").has_value());
  // Files are made before any time is set, because creating an entry updates the modification time
  // of its folder.
  for (const char* name : {"tmp-old", "tmp-new", "keep-old", "tmp-folder/inner/f"}) {
    ASSERT_TRUE(WriteFileAtomic(dir + "/" + name, "x").has_value());
  }
  ASSERT_EQ(symlink(outside.c_str(), (dir + "/tmp-link").c_str()), 0);
  // AT_SYMLINK_NOFOLLOW stamps the link itself; without it the outside folder would get the old
  // time and the link would stay recent. The contents of tmp-folder keep recent times, so its
  // removal shows that only the folder's own time counts.
  for (const char* name : {"tmp-old", "keep-old", "tmp-folder", "tmp-link"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), old_time, AT_SYMLINK_NOFOLLOW), 0);
  }
  ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/tmp-new").c_str(), new_time, 0), 0);

  // Lies between the old time 1700000000 and the new time 1800000000, so the result does not
  // depend on when the test runs.
  const Time cutoff{std::chrono::seconds(1750000000)};
  RemoveOldEntries(dir, cutoff, [](const DirEntry& e) { return e.name.starts_with("tmp-"); });
  // One survivor for each condition: keep-old is old but does not match, tmp-new matches but is
  // too recent.
  EXPECT_THAT(names(dir), ElementsAre("keep-old", "tmp-new"));
  EXPECT_EQ(ReadFile(outside + "/precious").value(), "keep");  // the link went, not its target

  RemoveOldEntries(root_ + "/missing", cutoff, [](const DirEntry&) { return true; });  // left alone, no error
}

TEST_F(FilesTest, OpenFileCreatesWithExactModeAndKeepsExistingMode) {
  umask(0077);
  const std::string path = root_ + "/made";
  {
    // The inner scope closes the descriptor before the mode is examined and the file is opened
    // again.
    auto fd = OpenFile(path, O_WRONLY | O_CREAT, 0640);
    ASSERT_TRUE(fd.has_value());
    EXPECT_NE(fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(Stat(path)->mode, 0640u);
  // 0604 is neither the mode used at creation nor the one passed to the next open, so it can only
  // survive if the existing file is left alone.
  ASSERT_TRUE(Chmod(path, 0604).has_value());
  ASSERT_TRUE(OpenFile(path, O_WRONLY | O_CREAT, 0600).has_value());
  EXPECT_EQ(Stat(path)->mode, 0604u);
  auto excl = OpenFile(path, O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_FALSE(excl.has_value());
  EXPECT_EQ(excl.error().message(), "open " + path + ": file exists");
}

TEST_F(FilesTest, UserHomeDirPrefersHomeThenPasswd) {
  const std::string saved = Getenv("HOME");
  setenv("HOME", "/somewhere/else", 1);
  EXPECT_EQ(UserHomeDir().value(), "/somewhere/else");
  unsetenv("HOME");
  auto home = UserHomeDir();
  // HOME is restored before the assertions, so a failing one cannot leave later tests without it.
  setenv("HOME", saved.c_str(), 1);
  struct passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(home.value(), pw->pw_dir);
}

TEST_F(FilesTest, TryLockIsExclusiveAndBusyIsNotAnError) {
  umask(0);
  const std::string path = root_ + "/flush.lock";
  auto first = FileLock::TryLock(path);
  // There are two layers to check: the outer result says whether an error occurred, the inner
  // optional whether the lock was obtained.
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(Stat(path)->mode, 0600u);
  // flock belongs to the open file, so a second open in the same process is refused too.
  auto second = FileLock::TryLock(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  (*first)->Unlock();
  auto third = FileLock::TryLock(path);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
  EXPECT_TRUE(Exists(path));  // the lock file stays

  // A lock file that cannot be created is a real error, unlike a busy lock.
  auto bad = FileLock::TryLock(root_ + "/absent/flush.lock");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(Is(bad.error(), ErrNotExist()));
}

TEST_F(FilesTest, BlockingLockWaitsForTheHolder) {
  const std::string path = root_ + "/policy.lock";
  auto held = FileLock::TryLock(path);
  ASSERT_TRUE(held.has_value() && held->has_value());
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    auto lock = FileLock::BlockingLock(path);
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(released.load());  // never granted while the first lock is held
  });
  usleep(50'000);  // give the waiter a chance to block first; correctness does not depend on it
  // The flag must be set before the lock is released. In the other order the waiter could get the
  // lock and still read false.
  released = true;
  // Empties the optional, which destroys the FileLock and so releases the lock.
  held->reset();
  waiter.join();
}

TEST_F(FilesTest, LockHeldByAnotherProcessIsBusyUntilItDies) {
  const std::string path = root_ + "/flush.lock";
  const std::string ready = root_ + "/ready";
  // flock(1) runs the shell only once it holds the lock; the shell signals that through a file.
  auto holder = SpawnDetached({"flock", path, "sh", "-c", "echo > " + ready + "; exec sleep 30"}, {}, true);
  ASSERT_TRUE(holder.has_value()) << holder.error().message();
  // Without this wait TryLock could run before flock has taken the lock, and would succeed.
  ASSERT_TRUE(waitForFile(ready));

  auto busy = FileLock::TryLock(path);
  ASSERT_TRUE(busy.has_value());
  EXPECT_FALSE(busy->has_value());

  // The holder leads its own process group: kill flock and the sleep that shares its descriptor.
  ASSERT_EQ(kill(-*holder, SIGKILL), 0);
  std::optional<FileLock> taken;
  // kill returns before the processes have gone and their descriptors are closed, so the lock may
  // stay busy for a moment; this polls for about ten seconds at most.
  for (int i = 0; i < 1000 && !taken; ++i) {
    auto attempt = FileLock::TryLock(path);
    ASSERT_TRUE(attempt.has_value());
    if (*attempt) {
      // Moving the lock out keeps it held after attempt is destroyed and ends the loop.
      taken = std::move(*attempt);
    } else {
      usleep(10'000);
    }
  }
  EXPECT_TRUE(taken.has_value());
}

TEST_F(FilesTest, DescriptorsAreNotInheritedByChildren) {
  const std::string lock_path = root_ + "/flush.lock";
  auto lock = FileLock::TryLock(lock_path);
  ASSERT_TRUE(lock.has_value() && lock->has_value());
  EXPECT_NE(fcntl((*lock)->fd(), F_GETFD) & FD_CLOEXEC, 0);
  const std::string data_path = root_ + "/data";
  ASSERT_TRUE(WriteFileAtomic(data_path, "x").has_value());
  // Both this descriptor and the lock stay open while the children run, otherwise their absence
  // from the listings would prove nothing.
  auto data_fd = OpenFile(data_path, O_RDONLY);
  ASSERT_TRUE(data_fd.has_value());

  // system() forks and execs without closing anything itself: only close-on-exec keeps these out.
  const std::string listing = root_ + "/fds.txt";
  // /proc/self refers to the process that reads it, so ls lists its own descriptors, and -l shows
  // the path behind each one.
  ASSERT_EQ(std::system(("ls -l /proc/self/fd > " + listing).c_str()), 0);
  const std::string inherited = ReadFile(listing).value();
  EXPECT_THAT(inherited, Not(HasSubstr(lock_path)));
  EXPECT_THAT(inherited, Not(HasSubstr(data_path)));

  // The same check for a child started by RunProcess, this time without a shell.
  ProcessOptions options;
  options.argv = {"ls", "-l", "/proc/self/fd"};
  auto run = RunProcess(options);
  ASSERT_TRUE(run.has_value());
  EXPECT_THAT(run->out, Not(HasSubstr(lock_path)));
  // Also shows that the listing has real content, which gives the negative check above its
  // meaning.
  EXPECT_THAT(run->out, HasSubstr("/dev/null"));  // stdin
}

}  // namespace
}  // namespace tavoro::base

namespace tavoro::base {
namespace {

TEST_F(FilesTest, TempFilesAndFoldersAreNewAndPrivate) {
  // With no mask, the exact 0600 and 0700 below must come from the calls themselves.
  umask(0);
  auto a = CreateTempFile(root_, ".part-", 0600);
  // Same prefix as the first file, so only the random part can keep the two paths apart.
  auto b = CreateTempFile(root_, ".part-", 0755);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(a->path.rfind(root_ + "/.part-", 0), 0u);
  EXPECT_EQ(Stat(a->path)->mode, 0600u);
  EXPECT_EQ(Stat(b->path)->mode, 0755u);
  auto dir = MakeTempDir(root_, "work-");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(Stat(*dir)->is_dir);
  EXPECT_EQ(Stat(*dir)->mode, 0700u);
  umask(022);
  auto missing = CreateTempFile(root_ + "/nope", "x-");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist()));
}

}  // namespace
}  // namespace tavoro::base
