#include "internal/assistant/engine_groups.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/process.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;

// Makes this test process the reaper of the detached sleepers, so their end can be seen.
class Subreaper {
 public:
  Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

bool running(pid_t pid) {
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  return base::StampOf(pid).has_value();
}

bool endsSoon(pid_t pid) {
  for (int i = 0; i < 300; ++i) {
    if (!running(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class EngineGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/engine_groups.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    for (pid_t pid : started_) {
      kill(-pid, SIGKILL);
      EXPECT_TRUE(endsSoon(pid));
    }
    for (pid_t pid : members_) {
      kill(pid, SIGKILL);
      EXPECT_TRUE(endsSoon(pid));
    }
    (void)base::RemoveAll(home_);
  }
  // A sleeper leading a group (and session) of its own, as an engine leads its group.
  pid_t startSleeper() {
    auto pid = base::SpawnDetached({"/bin/sleep", "60"}, {}, true);
    EXPECT_TRUE(pid.has_value());
    if (!pid) return 0;
    started_.push_back(*pid);
    // Started once its command line is the sleeper's.
    for (int i = 0; i < 300; ++i) {
      auto stamp = base::StampOf(*pid);
      if (stamp && !stamp->argv.empty() && stamp->argv[0] == "/bin/sleep") break;
      std::this_thread::sleep_for(10ms);
    }
    return *pid;
  }
  // The record a console with the given start time would have written.
  void writeRecord(pid_t pid, const std::string& program, uint64_t ticks, const std::string& boot,
                   uint64_t console_ticks) {
    json::Value record = json::ObjectWriter()
                             .Int64("pid", pid)
                             .String("program", program)
                             .Field("start_ticks", json::Value(ticks))
                             .String("boot_id", boot)
                             .Int64("console_pid", getpid())
                             .Field("console_start_ticks", json::Value(console_ticks))
                             .Build();
    ASSERT_TRUE(base::MkdirAll(EngineGroupsDir(home_)));
    ASSERT_TRUE(base::WriteFileAtomic(EngineGroupsDir(home_) + "/" + std::to_string(pid) + ".json", json::Write(record)));
  }

  template <class F>
  static bool waitFor(F&& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string home_;
  std::vector<pid_t> started_;
  std::vector<pid_t> members_;  // left in a group whose leader is gone
};

TEST_F(EngineGroupsTest, OnlyGroupsStillLedByTheRecordedEngineOfAGoneConsoleAreEnded) {
  Subreaper reaper;
  const std::string boot = base::BootID();
  const uint64_t our_ticks = base::StampOf(getpid())->start_ticks;
  struct Case {
    const char* name;
    const char* program;
    int64_t ticks_shift;   // a pid taken over by another process starts at another time
    bool same_boot;
    bool console_alive;
    bool ended;
  };
  const Case cases[] = {
      {"the engine of a killed console", "/bin/sleep", 0, true, false, true},
      {"its pid now names another process", "/bin/sleep", 1, true, false, false},
      {"another program under that pid", "/usr/bin/claude", 0, true, false, false},
      {"recorded before a reboot", "/bin/sleep", 0, false, false, false},
      {"its console still runs", "/bin/sleep", 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = startSleeper();
    ASSERT_NE(pid, 0);
    const uint64_t ticks = base::StampOf(pid)->start_ticks + static_cast<uint64_t>(c.ticks_shift);
    writeRecord(pid, c.program, ticks, c.same_boot ? boot : "another-boot", c.console_alive ? our_ticks : our_ticks + 1);
    EndLeftoverEngineGroups(home_);
    if (c.ended) {
      EXPECT_TRUE(endsSoon(pid));
    } else {
      EXPECT_TRUE(running(pid));
    }
    // A record is kept only while its console runs.
    EXPECT_EQ(base::Exists(EngineGroupsDir(home_) + "/" + std::to_string(pid) + ".json"), c.console_alive);
    (void)base::RemoveAll(EngineGroupsDir(home_));
  }
}

// A killed console's engine dies with it, but a helper it started stays in its group.
TEST_F(EngineGroupsTest, WhatALeaderLeftInItsGroupIsEndedAndTheRecordGoesOnceTheGroupIsEmpty) {
  Subreaper reaper;
  const std::string boot = base::BootID();
  const uint64_t gone_console = base::StampOf(getpid())->start_ticks + 1;
  enum class Named { kGoneLeader, kLiveMember };
  struct Case {
    const char* name;
    bool with_member;
    Named record_names;
    int64_t ticks_shift;  // what the record says of the leader's start, against the real one
    bool member_ended;
  };
  const Case cases[] = {
      {"leader gone, member alive -> member ended", true, Named::kGoneLeader, 0, true},
      {"leader gone, no member -> record removed", false, Named::kGoneLeader, 0, false},
      // The id was handed out again: the member is in a later group of the same id.
      {"a member older than the recorded leader -> left alone", true, Named::kGoneLeader, 1 << 20, false},
      {"a foreign process with a reused id outside the group -> left alone", true, Named::kLiveMember, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leader of its own group that starts a member in it, then dies alone.
    const std::string member_file = home_ + "/member.pid";
    (void)base::Remove(member_file);
    const std::string script = c.with_member ? "/bin/sleep 60 & echo $! > \"$1\"; exec /bin/sleep 60" : "exec /bin/sleep 60";
    auto leader = base::SpawnDetached({"/bin/sh", "-c", script, "sh", member_file}, {}, true);
    ASSERT_TRUE(leader.has_value());
    started_.push_back(*leader);
    pid_t member = 0;
    ASSERT_TRUE(waitFor([&] {
      auto stamp = base::StampOf(*leader);
      if (!stamp || stamp->argv.empty() || stamp->argv[0] != "/bin/sleep") return false;
      if (!c.with_member) return true;
      member = static_cast<pid_t>(std::atoll(base::ReadFile(member_file).value_or("0").c_str()));
      auto joined = member > 0 ? base::StampOf(member) : base::Result<base::ProcessStamp>(base::Fail(base::Error("none")));
      return joined && !joined->argv.empty() && joined->argv[0] == "/bin/sleep";
    }));
    if (member != 0) members_.push_back(member);
    const uint64_t leader_ticks = base::StampOf(*leader)->start_ticks;
    ASSERT_EQ(kill(*leader, SIGKILL), 0);
    ASSERT_TRUE(endsSoon(*leader));
    const pid_t named = c.record_names == Named::kGoneLeader ? *leader : member;
    const uint64_t named_ticks = c.record_names == Named::kGoneLeader ? leader_ticks : base::StampOf(member)->start_ticks;
    writeRecord(named, "/bin/sleep", named_ticks + static_cast<uint64_t>(c.ticks_shift), boot, gone_console);
    EndLeftoverEngineGroups(home_);
    if (c.with_member) {
      if (c.member_ended) {
        EXPECT_TRUE(endsSoon(member));
      } else {
        EXPECT_TRUE(running(member));
      }
    }
    EXPECT_FALSE(base::Exists(EngineGroupsDir(home_) + "/" + std::to_string(named) + ".json"));
    if (member != 0) {
      kill(member, SIGKILL);
      EXPECT_TRUE(endsSoon(member));
    }
    (void)base::RemoveAll(EngineGroupsDir(home_));
  }
}

TEST_F(EngineGroupsTest, ARunRecordsItsGroupAndForgetsIt) {
  Subreaper reaper;
  const pid_t pid = startSleeper();
  ASSERT_NE(pid, 0);
  RecordEngineGroup(home_, pid, "/bin/sleep");
  const std::string path = EngineGroupsDir(home_) + "/" + std::to_string(pid) + ".json";
  auto record = json::Parse(base::ReadFile(path).value_or(""));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record->GetString("program"), "/bin/sleep");
  EXPECT_EQ(base::Stat(path).value_or(base::FileInfo{}).mode, 0600u);
  // This console still runs: its own engines are its business.
  EndLeftoverEngineGroups(home_);
  EXPECT_TRUE(running(pid));
  ForgetEngineGroup(home_, pid);
  EXPECT_FALSE(base::Exists(path));
  // A damaged record is dropped without killing anything.
  ASSERT_TRUE(base::WriteFileAtomic(EngineGroupsDir(home_) + "/1.json", "{not json"));
  EndLeftoverEngineGroups(home_);
  EXPECT_FALSE(base::Exists(EngineGroupsDir(home_) + "/1.json"));
  EXPECT_TRUE(running(pid));
}

}  // namespace
}  // namespace tavoro::assistant
