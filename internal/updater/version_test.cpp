/*
 * Checks the version comparison and the two platform lookups with tables of inputs and expected
 * results. The platform table holds either a key or the full error message in one column, so
 * accepted and refused systems share the same loop.
 */
#include "internal/updater/version.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"
#include "internal/updater/platform.h"

namespace tavoro::updater {
namespace {

// "2.0" against "10.0" shows that numbers are compared and not text, where "2" would sort after
// "1". "vV2" equals "2" because one small and then one capital prefix letter are dropped.
TEST(Versions, CompareByNumbersIgnoringPrereleaseParts) {
  const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"v1.2.10", "1.2.9", 1}, {"1.2", "1.2.0", 0},     {"1.3.0-beta", "1.3.0", 0}, {"1.4.0-rc1", "1.4.0", 0},
      {"vV2", "2", 0},         {"1.x.3", "1.0.3", 0},   {"0.2.31", "0.2.32", -1},   {"", "0", 0},
      {" 1.0+build7 ", "1", 0}, {"2.0", "10.0", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; for equal versions the expected 0 stays 0.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(parseSemverParts("v1.x.3"), (std::vector<int64_t>{1, 0, 3}));
  // Cutting at the first "-" leaves nothing, which gives an empty list and not a single 0.
  EXPECT_TRUE(parseSemverParts("-beta").empty());
}

// The two lookups differ on macOS: the desktop one returns the disk image for any processor name
// tried, even "ppc", while the command-line one returns an error.
TEST(Platforms, DesktopAndCommandLineTables) {
  // The expected messages are English, so the language is fixed while this object lives.
  auto lang = i18n::WithLang("en");
  const struct {
    const char* os;
    const char* arch;
    const char* desktop;  // key or error
    const char* cli;      // key or error
  } cases[] = {
      {"darwin", "arm64", "macos-dmg", "On macOS, please download and install the Tavoro-macos.dmg desktop client"},
      {"Darwin", "ppc", "macos-dmg", "unsupported platform darwin/ppc (supported: linux/amd64, windows/amd64)"},
      {"windows", "amd64", "windows-amd64", "windows-amd64"},
      {"windows", "arm64", "unsupported windows arch arm64",
       "unsupported platform windows/arm64 (supported: linux/amd64, windows/amd64)"},
      {" LINUX ", "AMD64", "linux-amd64", "linux-amd64"},
      {"linux", "386", "unsupported linux arch 386", "unsupported platform linux/386 (supported: linux/amd64, windows/amd64)"},
      {"plan9", "amd64", "unsupported platform plan9/amd64",
       "unsupported platform plan9/amd64 (supported: linux/amd64, windows/amd64)"},
      // A blank system is the build's own, so this Linux build selects the Linux package.
      {"", "", "linux-amd64", "linux-amd64"},
  };
  for (const auto& c : cases) {
    auto desktop = DesktopPlatformFor(c.os, c.arch);
    // On success the key is compared, otherwise the message, so an unexpected error shows its text
    // in the failure output.
    EXPECT_EQ(desktop ? desktop->key : desktop.error().message(), c.desktop) << c.os << "/" << c.arch;
    auto cli = BinaryNameFor(c.os, c.arch);
    EXPECT_EQ(cli ? cli->key : cli.error().message(), c.cli) << c.os << "/" << c.arch;
  }
  EXPECT_EQ(DesktopPlatformFor("linux", "amd64")->filename, "tavoro-linux-amd64");
  EXPECT_EQ(DesktopPlatformFor("darwin", "")->filename, "Tavoro-macos.dmg");
  EXPECT_EQ(BinaryNameFor("windows", "amd64")->filename, "Tavoro-windows-amd64.exe");
  // From here messages are expected in Chinese, although the English setting above is still in
  // scope.
  auto zh = i18n::WithLang("zh-CN");
  EXPECT_EQ(BinaryNameFor("darwin", "amd64").error().message(), "macOS 请直接下载安装 Tavoro-macos.dmg 桌面客户端");
}

}  // namespace
}  // namespace tavoro::updater
