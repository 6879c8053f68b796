// A Codex home for tests and benchmarks: its configuration folder, global state file, session index,
// state and thread-history databases (built with the real sqlite3) and rollout lines, written the way
// Codex writes them. Free of GoogleTest so benchmarks can build the same fixtures.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"

namespace tavoro::parser::testing {

inline constexpr std::string_view kCodexStateSchema =
    "CREATE TABLE projects(id TEXT PRIMARY KEY, name TEXT, position INTEGER);"
    "CREATE TABLE project_roots(project_id TEXT, path TEXT, position INTEGER);"
    "CREATE TABLE thread_spawn_edges(parent_thread_id TEXT, child_thread_id TEXT);"
    "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
    " cwd TEXT, name TEXT, title TEXT, first_user_message TEXT, tokens_used INTEGER, model TEXT,"
    " git_origin_url TEXT, git_branch TEXT, archived INTEGER, project_id TEXT, source TEXT, thread_source TEXT,"
    " attached_thread_parent_id TEXT);";

inline constexpr std::string_view kCodexHistorySchema =
    "CREATE TABLE thread_turns(thread_id TEXT, turn_id TEXT, rollout_ordinal INTEGER, status TEXT,"
    " started_at INTEGER, completed_at INTEGER, duration_ms INTEGER);"
    "CREATE TABLE thread_items(thread_id TEXT, turn_id TEXT, item_type TEXT, item_json TEXT,"
    " rollout_ordinal INTEGER);";

// Runs SQL against a database file with the real sqlite3 (read-write: this builds fixtures).
inline base::Status RunSQL(const std::string& db, std::string_view sql) {
  if (auto made = base::MkdirAll(base::Dir(db)); !made) return made;
  base::ProcessOptions options;
  options.argv = {"sqlite3", "-init", "/dev/null", "-batch", db};
  // One transaction: a commit per row would cost a sync each.
  options.stdin_data = "BEGIN;\n" + std::string(sql) + "\nCOMMIT;\n";
  options.timeout = std::chrono::seconds(60);
  auto run = base::RunProcess(options);
  if (!run) return base::Fail(run.error());
  if (run->exit_code != 0) return base::Fail(base::Errorf("sqlite3 {}: {}", db, run->err));
  return {};
}

// A SQL string literal for fixture values.
inline std::string Lit(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Members left out of a designated initializer are empty.
struct ThreadRow {
  std::string id = {};
  std::string cwd = {};
  std::string name = {};
  std::string title = {};
  std::string project_id = {};
  std::string source = {};
  std::string attached_parent = {};
  std::string rollout_path = {};
  int64_t updated_at = 1767225600;
};

inline std::string InsertThread(const ThreadRow& t) {
  return fmt::format(
      "INSERT INTO threads(id, rollout_path, created_at, updated_at, cwd, name, title, first_user_message,"
      " tokens_used, model, git_origin_url, git_branch, archived, project_id, source, thread_source,"
      " attached_thread_parent_id) VALUES({}, {}, 1767220000, {}, {}, {}, {}, 'first', 10, 'gpt-test', '', '', 0,"
      " {}, {}, 'user', {});\n",
      Lit(t.id), Lit(t.rollout_path), t.updated_at, Lit(t.cwd), Lit(t.name), Lit(t.title), Lit(t.project_id),
      Lit(t.source), Lit(t.attached_parent));
}

// The "source" text Codex stores for a thread spawned by another.
inline std::string SpawnSource(std::string_view parent) {
  return fmt::format(R"({{"subagent":{{"thread_spawn":{{"parent_thread_id":"{}","depth":1}}}}}})", parent);
}

inline std::string Line(const base::json::Object& obj) { return base::json::Write(base::json::Value(obj)) + "\n"; }

inline base::json::Object Obj(std::initializer_list<std::pair<std::string, base::json::Value>> members) {
  base::json::Object obj;
  for (const auto& [key, value] : members) obj.Set(key, value);
  return obj;
}

// Rollout lines.
inline std::string SessionMetaLine(std::string_view id, std::string_view parent = "") {
  base::json::Object payload = Obj({{"id", std::string(id)}, {"cwd", "/w"}, {"model", "gpt-meta"}});
  if (!parent.empty()) {
    payload.Set("source", Obj({{"subagent", Obj({{"thread_spawn", Obj({{"parent_thread_id", std::string(parent)}})}})}}));
  } else {
    payload.Set("source", "cli");
  }
  return Line(Obj({{"timestamp", "2026-01-01T00:00:00Z"}, {"type", "session_meta"}, {"payload", payload}}));
}

inline base::json::Object Usage(int64_t input, int64_t output, int64_t total) {
  return Obj({{"input_tokens", input}, {"output_tokens", output}, {"total_tokens", total}});
}

inline std::string TokenCountLine(const base::json::Object& total, const base::json::Object& last) {
  base::json::Object info = Obj({{"total_token_usage", total}, {"last_token_usage", last}});
  return Line(Obj({{"type", "event_msg"}, {"payload", Obj({{"type", "token_count"}, {"info", info}})}}));
}

inline std::string AgentMessageLine(std::string_view text) {
  return Line(Obj({{"type", "event_msg"}, {"payload", Obj({{"type", "agent_message"}, {"message", std::string(text)}})}}));
}

inline std::string FunctionCallLine(std::string_view type, std::string_view name, std::string_view arguments) {
  return Line(Obj({{"type", "response_item"},
                   {"payload", Obj({{"type", std::string(type)}, {"name", std::string(name)},
                                    {"arguments", std::string(arguments)}})}}));
}

inline std::string TurnContextLine(std::string_view model) {
  return Line(Obj({{"type", "turn_context"}, {"payload", Obj({{"model", std::string(model)}, {"cwd", "/w"}})}}));
}

// An exclusive lock that another sqlite3 holds on a database for as long as the object lives.
class HeldSQLiteLock {
 public:
  explicit HeldSQLiteLock(const std::string& db) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("sqlite3", "sqlite3", "-init", "/dev/null", "-batch", db.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    const std::string take = "BEGIN EXCLUSIVE;\nSELECT 'locked';\n";
    if (write(to_child_, take.data(), take.size()) != static_cast<ssize_t>(take.size())) return;
    char buf[16] = {};
    held_ = read(out[0], buf, sizeof buf) > 0;
    close(out[0]);
  }
  ~HeldSQLiteLock() {
    if (to_child_ >= 0) close(to_child_);  // sqlite3 ends at end of input and drops the lock
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  bool held_ = false;
};

}  // namespace tavoro::parser::testing
