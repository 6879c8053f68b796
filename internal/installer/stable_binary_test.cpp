#include "internal/installer/stable_binary.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/base/host.h"
#include "internal/installer/installer_testing.h"
#include "internal/installer/pe_image.h"

namespace tavoro::installer {
namespace {

TEST(StablePaths, HomeFallbackAndDataHome) {
  EXPECT_EQ(StableBinaryPath("/Users/dev", ""), "/Users/dev/.local/bin/tavoro");
  EXPECT_EQ(FallbackStableBinaryPath("/Users/dev", ""), "/Users/dev/.corvane/bin/tavoro");
  EXPECT_EQ(FallbackStableBinaryPath(" /Users/dev/ ", "/data//home/"), "/data/home/bin/tavoro");
  EXPECT_EQ(StableGUIBinaryPath("/Users/dev", "/d"), "/Users/dev/.local/bin/tavoro");
}

TEST(UnstablePaths, MarkersMissingAndDirectories) {
  for (std::string_view path : {"", "/private/var/folders/xy/T/tavoro", "/Users/dev/Downloads/tavoro",
                                "/Applications/Tavoro.app/Contents/MacOS/tavoro", "/opt/tools/no-such-tavoro", "/usr"}) {
    EXPECT_TRUE(IsUnstableBinaryPath(path)) << path;
  }
  EXPECT_FALSE(IsUnstableBinaryPath("/bin/sh"));
  EXPECT_FALSE(IsUnstableBinaryPath("tavoro"));
  EXPECT_TRUE(IsAppTranslocationOrBundlePath("/private/var/folders/x/AppTranslocation/y"));
  EXPECT_FALSE(IsAppTranslocationOrBundlePath("/tmp/tavoro"));
}

TEST(ExtractBinaryPaths, EveryMarkerOnceInOrder) {
  EXPECT_EQ(ExtractBinaryPathsFromDetail("all 2 hooks configured (binary: /a/tavoro, /b/tavoro)"),
            (std::vector<std::string>{"/a/tavoro", "/b/tavoro"}));
  EXPECT_EQ(ExtractBinaryPathsFromDetail("已配置全部 3 个 hooks（警告：未找到可执行文件：/x/tavoro）"),
            (std::vector<std::string>{"/x/tavoro"}));
  EXPECT_EQ(ExtractBinaryPathsFromDetail("(binary: /a) (warning: binary not found: /b, /a) (binary: /c"),
            (std::vector<std::string>{"/b", "/a", "/c"}));
  EXPECT_TRUE(ExtractBinaryPathsFromDetail("tavoro hooks not configured").empty());
}

// A minimal PE32 image: "MZ", the PE header at 0x80, the optional header's magic, subsystem and the
// certificate table size.
std::string peImage(uint16_t magic, uint16_t subsystem, uint32_t certificate_size) {
  std::string image(0x80 + 24 + 240, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  image[0x3C] = 0x80;
  image.replace(0x80, 4, std::string("PE\0\0", 4));
  auto put16 = [&](size_t at, uint16_t v) {
    image[at] = static_cast<char>(v & 0xFF);
    image[at + 1] = static_cast<char>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, static_cast<uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<uint16_t>(v >> 16));
  };
  put16(0x80 + 24, magic);
  put16(0x80 + 92, subsystem);
  const size_t rva_count = 0x80 + (magic == 0x10B ? 116 : 132);
  put32(rva_count, 16);
  put32(rva_count + 40, certificate_size);
  return image;
}

TEST(PatchWindowsPE, OnlyUnsignedGUIImagesChange) {
  for (uint16_t magic : {uint16_t{0x10B}, uint16_t{0x20B}}) {
    const std::string gui = peImage(magic, 2, 0);
    PatchedImage patched = PatchWindowsPESubsystemToConsole(gui);
    ASSERT_TRUE(patched.patched);
    EXPECT_EQ(patched.image[0x80 + 92], 3);
    EXPECT_EQ(patched.image.substr(0, 0x80 + 92), gui.substr(0, 0x80 + 92));
    EXPECT_EQ(patched.image.substr(0x80 + 94), gui.substr(0x80 + 94));
  }
  for (const std::string& same : {peImage(0x10B, 2, 512), peImage(0x10B, 3, 0), peImage(0x107, 2, 0),
                                  std::string("plain text"), std::string(63, 'M')}) {
    PatchedImage result = PatchWindowsPESubsystemToConsole(same);
    EXPECT_FALSE(result.patched);
    EXPECT_EQ(result.image, same);
  }
}

class StagingTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    source_ = root_ + "/build/tavoro";
    writeFile(source_, "binary v2", 0755);
    data_home_ = root_ + "/data";
  }
  ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string source_;
  std::string data_home_;
};

TEST_F(StagingTest, FreshCopyIsExecutableAndLeavesNoTemporary) {
  auto staged = EnsureStableBinary(home_, data_home_, source_);
  ASSERT_TRUE(staged.has_value()) << staged.error().message();
  EXPECT_EQ(*staged, inHome(".local/bin/tavoro"));
  EXPECT_EQ(readFile(*staged), "binary v2");
  EXPECT_EQ(modeOf(*staged), 0755u);
  EXPECT_EQ(modeOf(inHome(".local/bin")), 0755u);
  auto names = base::ListDir(inHome(".local/bin"));
  ASSERT_EQ(names->size(), 1u);

  writeFile(source_, "binary v3", 0755);
  ASSERT_TRUE(EnsureStableBinary(home_, data_home_, source_).has_value());
  EXPECT_EQ(readFile(*staged), "binary v3");
  EXPECT_EQ(base::ListDir(inHome(".local/bin"))->size(), 1u);
}

TEST_F(StagingTest, ReusesTheRunningCopyAndIdenticalCopies) {
  const std::string stable = inHome(".local/bin/tavoro");
  writeFile(stable, "binary v2", 0644);
  const ino_t before = inode(stable);
  EXPECT_EQ(EnsureStableBinary(home_, data_home_, source_).value_or(""), stable);
  EXPECT_EQ(inode(stable), before) << "an identical copy is not rewritten";
  EXPECT_EQ(modeOf(stable), 0755u) << "it gets its execute bits back";

  EXPECT_EQ(EnsureStableBinary(home_, data_home_, stable).value_or(""), stable) << "running from the copy itself";
  EXPECT_EQ(inode(stable), before);
}

TEST_F(StagingTest, QuarantinedCopyIsReplaced) {
  const std::string stable = inHome(".local/bin/tavoro");
  writeFile(stable, "binary v2", 0755);
  const ino_t before = inode(stable);
  writeFile(bin_ + "/xattr", "#!/bin/sh\ntouch \"$0.ran\"\n[ \"$1 $2\" = \"-p com.apple.quarantine\" ] && exit 0\nexit 1\n", 0755);
  EXPECT_EQ(EnsureStableBinary(home_, data_home_, source_).value_or(""), stable);
  if (base::kHostSystem != base::HostSystem::kDarwin) {
    // Only macOS quarantines downloads: elsewhere xattr is never asked and the copy stays.
    EXPECT_EQ(inode(stable), before);
    EXPECT_FALSE(base::Exists(bin_ + "/xattr.ran"));
    return;
  }
  EXPECT_NE(inode(stable), before);
  EXPECT_EQ(readFile(stable), "binary v2");
}

TEST_F(StagingTest, FallsBackToTheDataHome) {
  writeFile(inHome(".local"), "a file where the folder should be");
  auto staged = EnsureStableBinary(home_, data_home_, source_);
  ASSERT_TRUE(staged.has_value()) << staged.error().message();
  EXPECT_EQ(*staged, data_home_ + "/bin/tavoro");
  EXPECT_EQ(readFile(*staged), "binary v2");
  // The data home it had to create is private, like everywhere else.
  EXPECT_EQ(modeOf(data_home_), 0700u);
  EXPECT_EQ(modeOf(data_home_ + "/bin"), 0700u);
  EXPECT_EQ(modeOf(*staged), 0755u);
}

TEST_F(StagingTest, DirectoryDestinationIsNeverReused) {
  makeDir(inHome(".local/bin/tavoro/inside"));
  auto staged = EnsureStableBinary(home_, data_home_, source_);
  ASSERT_TRUE(staged.has_value()) << staged.error().message();
  EXPECT_EQ(*staged, data_home_ + "/bin/tavoro");
  EXPECT_EQ(base::ListDir(inHome(".local/bin"))->size(), 1u) << "the failed temporary was removed";
}

TEST_F(StagingTest, SourceAndCandidateErrors) {
  EXPECT_EQ(stageStableExecutable({"/x"}, " ", false).error().message(), "source binary path is required");
  EXPECT_TRUE(stageStableExecutable({"/x"}, root_ + "/none", false).error().message().starts_with("stat source binary "));
  EXPECT_EQ(stageStableExecutable({"/x"}, root_, false).error().message(),
            "source binary " + root_ + " is not a regular file");
  EXPECT_EQ(stageStableExecutable({" ", ""}, source_, false).error().message(),
            "no candidate stable binary paths available");
}

TEST(StableBinaryNames, TestBuilds) {
  EXPECT_TRUE(isTestBuild("/tmp/go-build1/gui.test"));
  EXPECT_TRUE(isTestBuild("/x/tavoro.test-arm64"));
  EXPECT_FALSE(isTestBuild("/x.test/tavoro"));
  EXPECT_FALSE(isTestBuild("/usr/local/bin/tavoro"));
  EXPECT_FALSE(isTestBuild("/build/gui_test"));
}

}  // namespace
}  // namespace tavoro::installer
