// The settings file stays the user's: `sync`, `install` and `login` run as processes with every
// CORVANE_* override set, and the file gains only what the command itself sets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
using testing::CleanEnvironment;
using testing::FakeServer;
using testing::RunChecked;

class SettingsProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProcessTest::SetUp());
    ASSERT_TRUE(users_server_.Start().has_value());
    ASSERT_TRUE(other_server_.Start().has_value());
    testing::WriteClaudeTranscript(home_);
    program_ = root_ + "/opt/tavoro";
    ASSERT_TRUE(base::MkdirAll(root_ + "/opt", 0755).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(program_, "#!/bin/sh\n", {.mode = 0755}).has_value());
  }
  void TearDown() override {
    users_server_.Stop();
    other_server_.Stop();
    ProcessTest::TearDown();
  }

  base::ProcessResult tavoro(const std::vector<std::string>& args, bool with_overrides) {
    std::vector<std::string> env = CleanEnvironment(home_, bin_, data_home_, "");
    if (with_overrides) {
      env.insert(env.end(), {"CORVANE_SERVER_URL=" + other_server_.URL(), "CORVANE_API_KEY=tvk_from_env",
                             "CORVANE_ORG=org-from-env", "CORVANE_LANG=en"});
    }
    return RunChecked(tavoroOptions(args, env));
  }

  std::string configPath() const { return data_home_ + "/config.json"; }
  // A data home holding these settings alone, so each command finds the transcript not yet synced.
  void resetDataHome(const std::string& settings) {
    ASSERT_TRUE(base::RemoveAll(data_home_).has_value());
    ASSERT_TRUE(base::MkdirAll(data_home_, 0700).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(configPath(), settings, {.mode = 0600}).has_value());
  }
  json::Value saved() const {
    return json::Parse(base::ReadFile(configPath()).value_or("null")).value_or(json::Value());
  }

  // The file's members by key (values as JSON text), `changed` put over `file` first.
  static std::map<std::string, std::string> members(json::Value file, const json::Object& changed = {}) {
    for (const auto& [key, value] : changed.members) file.AsObject().Set(key, value);
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : file.AsObject().members) out[key] = json::Write(value);
    return out;
  }

  FakeServer users_server_;  // the server of the user's own settings
  FakeServer other_server_;  // the one the environment names
  std::string program_;
};

TEST_F(SettingsProcessTest, OnlyWhatTheCommandSetsReachesTheFile) {
  auto init = tavoro({"init", "--server", users_server_.URL(), "--token", "tvk_users_own", "--org", "mine",
                      "--employee-id", "E7", "--employee-name", "Robin", "--department", "Research"},
                     false);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const std::string from_init = base::ReadFile(configPath()).value();
  const json::Value initial = saved();
  ASSERT_EQ(initial.Get("initial_sync_at"), nullptr);

  // The back-fill's and install's first sync upload with the overrides, and write only their mark.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync"},
        std::vector<std::string>{"install", "--targets", "claude-code", "--binary", program_}}) {
    SCOPED_TRACE(args[0]);
    resetDataHome(from_init);
    const size_t uploaded_before = other_server_.UploadedEvents().size();
    auto run = tavoro(args, true);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(other_server_.UploadedEvents().size(), uploaded_before + 1);
    const json::Value after = saved();
    const std::string* mark = after.GetString("initial_sync_at");
    ASSERT_NE(mark, nullptr) << run.out;
    json::Object changed;
    changed.Set("initial_sync_at", json::Value(*mark));
    EXPECT_EQ(members(after), members(initial, changed));
  }
  EXPECT_TRUE(users_server_.UploadedEvents().empty());

  // Login signs in where this process's server points and saves what the sign-in gave; a sign-in that
  // names no organisation leaves the file's own.
  resetDataHome(from_init);
  testing::FakeSignIn flow;
  json::Value approved = other_server_.DefaultApprovedConfig();
  approved.AsObject().Erase("org");
  flow.approved_config = approved;
  other_server_.SetSignIn(flow);
  auto login = tavoro({"login", "--no-browser"}, true);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const json::Value after = saved();
  const std::string* mark = after.GetString("initial_sync_at");
  ASSERT_NE(mark, nullptr) << login.out;
  json::Object employee = initial.Get("employee")->AsObject();
  employee.Set("id", json::Value(FakeServer::kEmployeeID));
  employee.Set("name", json::Value(FakeServer::kEmployeeName));
  employee.Set("email", json::Value("dana@acme.test"));
  employee.Set("department", json::Value("R&D"));
  employee.Set("org", json::Value("mine"));
  json::Object changed;
  changed.Set("server_url", json::Value(other_server_.URL()));
  changed.Set("api_key", json::Value(FakeServer::kAPIKey));
  changed.Set("initial_sync_at", json::Value(*mark));
  changed.Set("employee", json::Value(std::move(employee)));
  EXPECT_EQ(members(after), members(initial, changed));
}

}  // namespace
}  // namespace tavoro
