#include "internal/authcli/browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "internal/base/files.h"

namespace tavoro::authcli {
namespace {

TEST(BrowserTest, OnlyAbsoluteWebAddressesAreBrowsable) {
  for (std::string_view ok :
       {"http://127.0.0.1:8080/cli/authorize?request_id=r", "https://example.test", "HTTPS://Example.test/a b"}) {
    EXPECT_TRUE(IsBrowsableURL(ok)) << ok;
  }
  for (std::string_view bad :
       {"", "file:///etc/passwd", "-a Calculator", "javascript:alert(1)", "mailto:a@b.test", "http:/path-only",
        "//example.test/x", "/cli/authorize", "ftp://example.test/", "http://exa\nmple.test/"}) {
    EXPECT_FALSE(IsBrowsableURL(bad)) << bad;
  }
}

class OpenSystemBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/browser_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* path = getenv("PATH")) saved_path_ = path;
    // A stand-in for the system's opener that records its arguments, one per line.
    opener_ = dir_ + "/" + systemOpenArgv("")[0];
    ASSERT_TRUE(base::WriteFileAtomic(
        opener_, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\n", {.mode = 0755}));
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    (void)base::RemoveAll(dir_);
  }

  // What the fake opener was given, once it has run (bounded wait: the opener does not wait for it).
  std::string recordedArgs() {
    for (int i = 0; i < 500; ++i) {
      if (auto args = base::ReadFile(opener_ + ".args"); args && !args->empty()) return *args;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  std::string dir_;
  std::string opener_;
  std::string saved_path_;
};

TEST_F(OpenSystemBrowserTest, PassesTheAddressAsTheOnlyArgument) {
  ASSERT_TRUE(OpenSystemBrowser("https://example.test/a?b=1&c=2"));
  EXPECT_EQ(recordedArgs(), "https://example.test/a?b=1&c=2\n");
}

TEST_F(OpenSystemBrowserTest, RefusesAnythingElseWithoutStartingIt) {
  auto refused = OpenSystemBrowser("-a Calculator");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "refusing to open \"-a Calculator\": not an http or https address");
  EXPECT_FALSE(OpenSystemBrowser("file:///etc/passwd"));
  EXPECT_FALSE(base::Exists(opener_ + ".args"));
}

TEST_F(OpenSystemBrowserTest, AMissingOpenerNamesItsPackage) {
  if (systemOpenArgv("")[0] != "xdg-open") GTEST_SKIP() << "the macOS opener is part of the system";
  ASSERT_TRUE(base::Remove(opener_));
  auto failed = OpenSystemBrowser("https://example.test/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "xdg-open not found: install the xdg-utils package");
}

}  // namespace
}  // namespace tavoro::authcli
