// `tavoro login` run as a process against the fake remote server, with a temporary data home and HOME.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

using testing::CleanEnvironment;
using testing::FakeServer;
using testing::FakeSignIn;
using testing::ProcessTest;
using testing::RunChecked;

class LoginProcessTest : public ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    ASSERT_TRUE(server_.Start().has_value());
  }
  void TearDown() override {
    server_.Stop();
    ProcessTest::TearDown();
  }

  // Runs tavoro with no language or settings variables and a PATH without the macOS tools.
  base::ProcessResult tavoro(const std::vector<std::string>& args) {
    return RunChecked(tavoroOptions(args, CleanEnvironment(home_, bin_, data_home_, "")));
  }

  std::string configPath() const { return data_home_ + "/config.json"; }

  base::json::Value savedConfig() {
    auto text = base::ReadFile(configPath());
    EXPECT_TRUE(text) << "no settings file";
    return base::json::Parse(text.value_or("null")).value_or(base::json::Value());
  }

  std::string progress() const {
    return "Opening browser for Tavoro login...\n"
           "  Authorize URL : " +
           server_.URL() +
           "/cli/authorize?request_id=req_fake_1\n"
           "  Confirm Code  : WXYZ-1234\n"
           "Browser auto-open disabled. Please open the URL above manually.\n"
           "Waiting for browser confirmation...\n";
  }

  FakeServer server_;
};

TEST_F(LoginProcessTest, SignsInSavesTheSettingsAndNeverShowsTheKey) {
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-browser", "--no-sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, progress() + "Login successful! Saved config to " + configPath() +
                       "\n"
                       "  Server     : " +
                       server_.URL() +
                       "\n"
                       "  Org        : acme (Acme Corp)\n"
                       "  Employee   : Dana (E100)\n"
                       "  API Key    : tvk_...\n"
                       "Tip: run 'tavoro install --targets all' to enable real-time hook reporting.\n");
  EXPECT_EQ(r.out.find(FakeServer::kAPIKey), std::string::npos);
  EXPECT_EQ(r.out.find("tvk_fake"), std::string::npos);

  const base::json::Value saved = savedConfig();
  EXPECT_EQ(*saved.GetString("server_url"), server_.URL());
  EXPECT_EQ(*saved.GetString("api_key"), FakeServer::kAPIKey);
  EXPECT_EQ(*saved.GetString("org"), "acme");
  ASSERT_NE(saved.Get("employee"), nullptr);
  EXPECT_EQ(*saved.Get("employee")->GetString("id"), "E100");
  EXPECT_EQ(*saved.Get("employee")->GetString("name"), "Dana");
  EXPECT_EQ(*saved.Get("employee")->GetString("org"), "acme");
  EXPECT_EQ(saved.Get("language"), nullptr);
  struct stat st {};
  ASSERT_EQ(stat(configPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_GE(server_.RequestsTo("/api/auth/cli/poll").size(), 1u);
  EXPECT_TRUE(server_.RequestsTo("/api/v1/events/batch").empty());
}

TEST_F(LoginProcessTest, ShortKeyShowsNothingOfIt) {
  FakeSignIn flow;
  base::json::Value config = server_.DefaultApprovedConfig();
  config.AsObject().Set("api_key", base::json::Value("short-key-123"));
  flow.approved_config = config;
  server_.SetSignIn(flow);
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-browser", "--no-sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  API Key    : ...\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("short"), std::string::npos) << r.out;
  EXPECT_EQ(*savedConfig().GetString("api_key"), "short-key-123");
}

TEST_F(LoginProcessTest, ChineseSummaryPadsLabelsByCharacters) {
  auto r = tavoro({"login", "--server", server_.URL(), "--no-browser", "--no-sync"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("登录成功！配置已保存至 " + configPath() +
                       "\n"
                       "  服务端地址      : " +
                       server_.URL() +
                       "\n"
                       "  组织         : acme (Acme Corp)\n"
                       "  员工         : Dana (E100)\n"
                       "  API Key    : tvk_...\n"),
            std::string::npos)
      << r.out;
}

TEST_F(LoginProcessTest, FailedSignInLeavesTheSettingsAlone) {
  const std::string before = "{\n  \"server_url\": \"" + server_.URL() + "\",\n  \"org\": \"keep\"\n}\n";
  ASSERT_TRUE(base::MkdirAll(data_home_).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(configPath(), before).has_value());
  FakeSignIn flow;
  flow.outcome = "expired";
  server_.SetSignIn(flow);
  // No --server: the settings name the server to sign in against.
  auto r = tavoro({"--lang", "en", "login", "--no-browser"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "login failed: login request expired; please run 'tavoro login' again\n");
  EXPECT_EQ(r.out, progress());
  EXPECT_EQ(base::ReadFile(configPath()).value_or(""), before);
}

TEST_F(LoginProcessTest, InstallPointsTheHooksAtAStableCopy) {
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-browser", "--no-sync", "--install"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string stable = home_ + "/.local/bin/tavoro";
  EXPECT_TRUE(base::Exists(stable));
  const std::string claude_settings = home_ + "/.claude/settings.json";
  EXPECT_NE(r.out.find("] claude-code (" + claude_settings + ") "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Tip:"), std::string::npos) << r.out;
  EXPECT_NE(base::ReadFile(claude_settings).value_or("").find(stable + " hook --agent claude-code"), std::string::npos);
}

TEST_F(LoginProcessTest, FirstSyncUploadsWithTheNewKeyAndIsMarked) {
  testing::WriteClaudeTranscript(home_);
  server_.RequireAPIKey(std::string(FakeServer::kAPIKey));
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-browser"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("synced 1 session(s), 1 turn(s) in last 30 day(s) (uploaded=1, queued=0)\n"), std::string::npos)
      << r.out;
  ASSERT_EQ(server_.UploadedEvents().size(), 1u);
  EXPECT_EQ(*server_.UploadedEvents()[0].GetString("agent_type"), "claude-code");
  const base::json::Value saved = savedConfig();
  ASSERT_NE(saved.GetString("initial_sync_at"), nullptr);
  EXPECT_TRUE(base::ParseRFC3339(*saved.GetString("initial_sync_at")).has_value());
}

TEST_F(LoginProcessTest, NoSecondFirstSync) {
  testing::WriteClaudeTranscript(home_);
  ASSERT_TRUE(base::MkdirAll(data_home_).has_value());
  ASSERT_TRUE(base::WriteFileAtomic(configPath(), R"({"initial_sync_at":"2026-01-01T00:00:00Z"})").has_value());
  auto r = tavoro({"--lang", "en", "login", "--server", server_.URL(), "--no-browser"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("synced"), std::string::npos) << r.out;
  EXPECT_TRUE(server_.UploadedEvents().empty());
  EXPECT_EQ(*savedConfig().GetString("initial_sync_at"), "2026-01-01T00:00:00Z");
}

TEST_F(LoginProcessTest, OptionErrorsEndWithOne) {
  auto r = tavoro({"--lang", "en", "login", "--days", "many"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("invalid value \"many\" for flag --days"), std::string::npos) << r.err;
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace tavoro
