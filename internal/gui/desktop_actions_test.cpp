#include "internal/gui/desktop_actions.h"

#include <gtest/gtest.h>

#include "internal/autostart/autostart.h"
#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/gui/console_testing.h"
#include "internal/installer/installer.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace remote_testing = tavoro::testing;

class DesktopActionsTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    ServerOptions options = noPersist();
    options.Tray = tray_;
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    actions_ = std::make_shared<desktopActions>(desktopActions::Inputs{
        .server = server_, .console = console_, .home_dir = home_, .user_home = user_home_, .now = [] {
          return base::FromUnix(1767225600);  // 2026-01-01T00:00:00Z
        }});
    actions_->setController(tray_);
    callbacks_ = actions_->callbacks();
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  policy::Policy policy() const { return policy::LoadFrom(home_).policy; }

  remote_testing::FakeServer remote_;
  std::shared_ptr<testing::FakeTray> tray_ = std::make_shared<testing::FakeTray>();
  base::Context console_ = base::Context::WithCancel(base::Context::Background());
  std::shared_ptr<Server> server_;
  std::shared_ptr<desktopActions> actions_;
  tray::Callbacks callbacks_;
};

TEST_F(DesktopActionsTest, WindowsOpenOnTheTabAndTheConsent) {
  auto stream = server_->Events().Subscribe(false);
  callbacks_.OnOpenMain("sessions");
  callbacks_.OnOpenConsent("claude-code:s1");
  const auto windows = tray_->windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].url, server_->AppURL("sessions"));
  EXPECT_EQ(windows[0].width, 1120);
  EXPECT_EQ(windows[0].height, 760);
  EXPECT_FALSE(windows[0].new_window);
  EXPECT_EQ(windows[1].url, server_->ConsentURL("claude-code:s1"));
  EXPECT_EQ(windows[1].width, 380);
  EXPECT_EQ(windows[1].height, 244);
  EXPECT_TRUE(windows[1].new_window);

  std::shared_ptr<const sseMessage> message;
  bool told = false;
  while (stream->Pop(std::chrono::milliseconds(0), message) == sseClient::Next::kMessage) {
    if (message->Event == "open_window") {
      told = true;
      EXPECT_EQ(message->Data, R"({"tab":"sessions"})");
    }
  }
  EXPECT_TRUE(told);
}

TEST_F(DesktopActionsTest, UploadModePauseAndQuit) {
  callbacks_.OnSetUploadMode("manual");
  EXPECT_EQ(policy().UploadMode, "manual");
  EXPECT_TRUE(policy().FrontendEnabled);
  for (const char* ignored : {"Auto", "", "off"}) {
    callbacks_.OnSetUploadMode(ignored);
    EXPECT_EQ(policy().UploadMode, "manual") << ignored;
  }

  callbacks_.OnTogglePause();
  EXPECT_EQ(policy().PausedUntil, "2026-01-01T01:00:00Z");
  callbacks_.OnTogglePause();
  EXPECT_EQ(policy().PausedUntil, "");

  EXPECT_FALSE(console_.Done());
  callbacks_.OnQuit();
  EXPECT_TRUE(console_.Done());
}

TEST_F(DesktopActionsTest, AutoStartFlipsTheLoginItemAndRecordsIt) {
  const std::string item = autostart::LoginItemPath(user_home_);
  callbacks_.OnToggleAutoStart();
  EXPECT_TRUE(base::Exists(item));
  EXPECT_TRUE(policy().AutoStart);
  EXPECT_TRUE(policy().AutoStartConfigured);
  callbacks_.OnToggleAutoStart();
  EXPECT_FALSE(base::Exists(item));
  EXPECT_FALSE(policy().AutoStart);
}

TEST_F(DesktopActionsTest, ActionsOutlivingTheConsoleDoNothing) {
  actions_.reset();
  callbacks_.OnOpenMain("sessions");
  callbacks_.OnSetUploadMode("manual");
  EXPECT_TRUE(tray_->windows().empty());
  EXPECT_NE(policy().UploadMode, "manual");
}

// Quiet starts stay hidden only once signed in with an agent connected.
TEST_F(DesktopActionsTest, AlreadySetUpNeedsASignInAndAnInstalledHook) {
  EXPECT_FALSE(alreadySetUp(*server_, console_, user_home_, home_)) << "not signed in, nothing installed";

  config::Config settings;
  settings.ServerURL = remote_.URL();
  settings.APIKey = "k1";
  ASSERT_TRUE(config::Save(home_, settings));
  EXPECT_FALSE(alreadySetUp(*server_, console_, user_home_, home_)) << "signed in, nothing installed";

  installer::InstallerOptions install;
  install.UserHome = user_home_;
  install.Targets = {"claude-code"};
  ASSERT_TRUE(installer::Install(install).status);
  EXPECT_TRUE(alreadySetUp(*server_, console_, user_home_, home_));

  settings.APIKey = "";
  ASSERT_TRUE(config::Save(home_, settings));
  server_->invalidateAuthCache();
  EXPECT_FALSE(alreadySetUp(*server_, console_, user_home_, home_)) << "installed, signed out";
}

}  // namespace
}  // namespace tavoro::gui
