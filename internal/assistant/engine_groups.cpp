#include "internal/assistant/engine_groups.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

std::string recordPath(std::string_view data_home, pid_t group) {
  return base::Join({EngineGroupsDir(data_home), fmt::format("{}.json", group)});
}

// The recorded process still runs (same pid and start time); its stamp.
std::optional<base::ProcessStamp> stillRuns(const json::Value& record, std::string_view pid_key,
                                            std::string_view ticks_key) {
  const json::Value* pid = record.Get(pid_key);
  const json::Value* ticks = record.Get(ticks_key);
  if (pid == nullptr || ticks == nullptr || !pid->IsNumber() || !ticks->IsNumber()) return std::nullopt;
  const int64_t id = pid->Int64().value_or(0);
  if (id <= 0) return std::nullopt;
  auto stamp = base::StampOf(static_cast<pid_t>(id));
  if (!stamp || std::to_string(stamp->start_ticks) != ticks->NumberText()) return std::nullopt;
  return *stamp;
}

// The leader still leads its group and runs the recorded program (its path is on the command line:
// first for a program, after the interpreter for a script).
bool leaderOfRecord(const json::Value& record) {
  auto stamp = stillRuns(record, "pid", "start_ticks");
  const std::string* program = record.GetString("program");
  if (!stamp || program == nullptr || program->empty()) return false;
  if (stamp->group != static_cast<pid_t>(record.Get("pid")->Int64().value_or(0))) return false;
  return std::find(stamp->argv.begin(), stamp->argv.end(), *program) != stamp->argv.end();
}

// The live processes of the group that started no earlier than its leader. A group's id is the
// leader's pid, which the system hands out again only once no process is in the group any more: a
// process in it that started before the leader joined a group of the same id before this one.
std::vector<pid_t> membersOf(pid_t group, uint64_t leader_ticks) {
  std::vector<pid_t> out;
  auto entries = base::ListDir("/proc");
  if (!entries) return out;
  for (const base::DirEntry& entry : *entries) {
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(entry.name.data(), entry.name.data() + entry.name.size(), pid);
    if (ec != std::errc() || end != entry.name.data() + entry.name.size() || pid <= 0) continue;
    auto stamp = base::StampOf(pid);
    if (stamp && stamp->group == group && stamp->start_ticks >= leader_ticks) out.push_back(pid);
  }
  return out;
}

// Kills what is left of a group whose leader is gone, each member by itself: a group without its
// leader cannot be signalled as one.
void endMembers(pid_t group, uint64_t leader_ticks) {
  for (pid_t pid : membersOf(group, leader_ticks)) kill(pid, SIGKILL);
}

// Killed processes take a moment to end; a group still holding one keeps its record for the next start.
bool emptiedSoon(pid_t group, uint64_t leader_ticks) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!membersOf(group, leader_ticks).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

std::string EngineGroupsDir(std::string_view data_home) {
  return base::Join({base::Clean(base::TrimSpace(data_home)), "assistant", "engine-groups"});
}

void RecordEngineGroup(std::string_view data_home, pid_t group, std::string_view program) {
  if (base::TrimSpace(data_home).empty()) return;
  auto leader = base::StampOf(group);
  auto console = base::StampOf(getpid());
  if (!leader || !console) return;
  json::Value record = json::ObjectWriter()
                           .Int64("pid", group)
                           .String("program", std::string(program))
                           .Field("start_ticks", json::Value(leader->start_ticks))
                           .String("boot_id", base::BootID())
                           .Int64("console_pid", getpid())
                           .Field("console_start_ticks", json::Value(console->start_ticks))
                           .Build();
  if (!base::MkdirAll(EngineGroupsDir(data_home), 0700)) return;
  (void)base::WriteFileAtomic(recordPath(data_home, group), json::Write(record) + "\n", {.mode = 0600, .sync = true});
}

void ForgetEngineGroup(std::string_view data_home, pid_t group) {
  if (base::TrimSpace(data_home).empty()) return;
  (void)base::Remove(recordPath(data_home, group));
}

void EndLeftoverEngineGroups(std::string_view data_home) {
  if (base::TrimSpace(data_home).empty()) return;
  const std::string dir = EngineGroupsDir(data_home);
  auto entries = base::ListDir(dir);
  if (!entries) return;
  const std::string boot = base::BootID();
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".json")) continue;
    const std::string path = base::Join({dir, entry.name});
    auto record = json::Parse(base::ReadFile(path).value_or(""));
    if (record && record->IsObject()) {
      const std::string* recorded_boot = record->GetString("boot_id");
      const bool same_boot = recorded_boot != nullptr && *recorded_boot == boot;
      // A console still running (one being replaced) ends its own engines.
      if (same_boot && stillRuns(*record, "console_pid", "console_start_ticks")) continue;
      const json::Value* pid = record->Get("pid");
      const json::Value* ticks = record->Get("start_ticks");
      const int64_t group_id = pid != nullptr && pid->IsNumber() ? pid->Int64().value_or(0) : 0;
      const int64_t start = ticks != nullptr && ticks->IsNumber() ? ticks->Int64().value_or(-1) : -1;
      if (same_boot && group_id > 0 && group_id <= INT32_MAX && start >= 0) {
        const pid_t group = static_cast<pid_t>(group_id);
        const uint64_t leader_ticks = static_cast<uint64_t>(start);
        // A pid that names another process now was handed out once the recorded group was empty.
        if (leaderOfRecord(*record)) {
          if (kill(-group, SIGKILL) != 0 && errno != ESRCH) continue;
          if (!emptiedSoon(group, leader_ticks)) continue;
        } else if (!base::StampOf(group)) {
          endMembers(group, leader_ticks);
          if (!emptiedSoon(group, leader_ticks)) continue;
        }
      }
    }
    (void)base::Remove(path);
  }
}

}  // namespace tavoro::assistant
