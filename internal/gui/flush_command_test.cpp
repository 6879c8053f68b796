#include "internal/gui/flush_command.h"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/gui/gui_testing.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

class FlushCommandTest : public testing::GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    i18n::SetPreference("");
    GuiTest::TearDown();
  }
  int flush(const std::vector<std::string>& args) {
    out_.str("");
    err_.str("");
    return ExecuteFlushCommand(args, out_, err_, home_);
  }
  std::ostringstream out_, err_;
};

TEST_F(FlushCommandTest, EmptyQueueWithOrWithoutOnce) {
  tavoro::testing::FakeServer server;
  ASSERT_TRUE(server.Start());
  config::Config settings;
  settings.ServerURL = server.URL();
  ASSERT_TRUE(config::Save(home_, settings));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--once"},
                                               std::vector<std::string>{"--once=false"}}) {
    EXPECT_EQ(flush(args), 0);
    EXPECT_EQ(out_.str(), "flushed 0 event(s), 0 remaining\n");
    EXPECT_EQ(err_.str(), "");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FlushCommandTest, ReportedFailures) {
  EXPECT_EQ(flush({"--nosuch"}), 1);
  EXPECT_NE(err_.str().find("flag provided but not defined: -nosuch"), std::string::npos) << err_.str();

  ASSERT_TRUE(base::MkdirAll(home_));
  ASSERT_TRUE(base::WriteFileAtomic(home_ + "/config.json", "{\"server_url\": 7}"));
  EXPECT_EQ(flush({}), 1);
  EXPECT_TRUE(err_.str().starts_with("load config failed: ")) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
}  // namespace tavoro::gui
