#include "appshell/owned_console.h"

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "appshell/fake_platform.h"
#include "internal/base/files.h"

namespace tavoro::appshell {
namespace {

bool waitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class OwnedConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/owned_console.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  std::string root_;
  FakePlatform platform_{AppInfo{}};
};

// A console that ignores SIGTERM is killed once the wait has passed.
TEST_F(OwnedConsoleTest, TermIgnoringChildIsKilledAfterTheWait) {
  const std::string program = root_ + "/tavoro";
  const std::string args = root_ + "/args";
  ASSERT_TRUE(base::WriteFileAtomic(program,
                                    "#!/bin/sh\ntrap '' TERM\necho \"$@\" \"$TAVORO_APP_SHELL\" > " + args +
                                        ".tmp\nmv " + args + ".tmp " + args + "\nexec sleep 60\n",
                                    {.mode = 0755})
                  .has_value());
  OwnedConsole console;
  ASSERT_TRUE(console.Start(program, "/opt/tavoro/Tavoro"));
  ASSERT_TRUE(waitFor([&] { return base::Exists(args); }));
  // The shell names itself to the console, which registers it to start at login.
  EXPECT_EQ(base::ReadFile(args).value_or(""), "gui --headless /opt/tavoro/Tavoro\n");
  EXPECT_TRUE(console.Running());

  OwnedConsole watcher = console;  // keeps a view of the process after Terminate forgets it
  console.Terminate(platform_);
  EXPECT_GE(platform_.Slept(), std::chrono::milliseconds(1500));
  EXPECT_FALSE(console.Started());
  EXPECT_TRUE(waitFor([&] { return !watcher.Running(); }));
}

TEST_F(OwnedConsoleTest, NothingStartedNothingSignalled) {
  OwnedConsole console;
  console.Terminate(platform_);
  EXPECT_EQ(platform_.Slept(), std::chrono::milliseconds(0));
  EXPECT_FALSE(console.Start(root_ + "/missing", ""));
  EXPECT_FALSE(console.Running());
}

}  // namespace
}  // namespace tavoro::appshell
