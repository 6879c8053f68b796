// A user home holding recent history of all five agents, written the way each agent writes it, for
// the back-fill's tests in this package and in tests/. Free of GoogleTest. The Codex databases are
// built with the real sqlite3.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/time.h"

namespace tavoro::sync::testing {

// What a back-fill of the last 7 days finds in the fixture.
struct FixtureCounts {
  // Both counts describe what Write lays down, so a change there has to be matched here;
  // claude-old adds to neither because it is 20 days old.
  int64_t sessions = 6;  // one per agent, plus a Codex thread that only the databases know
  int64_t turns = 8;     // Claude Code 2, Codex 2 + 1, Antigravity 1, WorkBuddy 1, Cursor 1
};

// Record times are counted back from now_, so a back-fill has to run against about the same moment
// to find the FixtureCounts.
class HistoryFixture {
 public:
  HistoryFixture(std::string home, base::Time now) : home_(std::move(home)), now_(now) {}

  std::string claudeTranscript() const { return at(".claude/projects/-work-app/claude-sess-1.jsonl"); }
  // The thread-a row in the database stores this same path. The date in it is fixed text and does
  // not follow now_.
  std::string codexRollout() const { return at(".codex/sessions/2026/03/01/rollout-2026-03-01-thread-a.jsonl"); }
  std::string cursorTranscript() const { return at(".cursor/projects/work-app/agent-transcripts/cursor-1.jsonl"); }

  // Stops at the first failure and returns it, leaving the files written before it in place. It
  // needs a home without these databases, because CREATE TABLE fails on a table that already
  // exists.
  base::Status Write() const {
    // t1 is the oldest, so a second turn at t2 follows a first at t1, and all three lie well
    // inside 7 days.
    const std::string t1 = ago(std::chrono::hours(5)), t2 = ago(std::chrono::hours(4)), t3 = ago(std::chrono::hours(3));
    // Claude Code: two turns, the reply streamed as two records of one message.
    std::string claude;
    claude += line(
        R"({"type":"user","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"role":"user","content":"add a health check"}})",
        t1);
    // Both records of msg_1 carry usage, with output growing from 5 to 40 and input staying at
    // 100. Adding them up would give 200 input tokens for one message.
    claude += line(
        R"({"type":"assistant","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"id":"msg_1","model":"claude-test","content":[{"type":"text","text":"Adding it."}],"usage":{"input_tokens":100,"output_tokens":5}}})",
        t1);
    claude += line(
        R"({"type":"assistant","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"id":"msg_1","model":"claude-test","content":[{"type":"tool_use","name":"Write","input":{"file_path":"/nowhere/app/health.go"}}],"usage":{"input_tokens":100,"output_tokens":40}}})",
        t1);
    // This record has the user type but holds a tool result. It must not open a turn, or this
    // session would have three instead of two.
    claude += line(
        R"({"type":"user","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"role":"user","content":[{"tool_use_id":"t","type":"tool_result","content":"ok"}]}})",
        t1);
    claude += line(
        R"({"type":"user","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"role":"user","content":"now test it"}})",
        t2);
    claude += line(
        R"({"type":"assistant","sessionId":"claude-sess-1","cwd":"/nowhere/app","timestamp":"@T@","message":{"id":"msg_2","model":"claude-test","content":[{"type":"text","text":"Tests pass."}],"usage":{"input_tokens":50,"output_tokens":9}}})",
        t2);
    if (auto s = file(claudeTranscript(), claude); !s) return s;
    // An older session outside the window.
    if (auto s = file(
            at(".claude/projects/-work-app/claude-old.jsonl"),
            line(
                R"({"type":"user","sessionId":"claude-old","timestamp":"@T@","message":{"role":"user","content":"old"}})",
                ago(std::chrono::hours(24 * 20))),
            std::chrono::hours(24 * 20));
        !s) {
      return s;
    }

    // Codex: a rollout of thread-a with two turns; thread-db exists only in the databases.
    std::string rollout;
    rollout += line(
        R"({"timestamp":"@T@","type":"session_meta","payload":{"id":"thread-a","cwd":"/nowhere/api","model":"gpt-test"}})",
        t1);
    // This user message holds only an environment_context block and is not meant as a turn; the
    // two expected ones come from the user_message events.
    rollout += line(
        R"({"timestamp":"@T@","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x</environment_context>"}]}})",
        t1);
    rollout += line(
        R"({"timestamp":"@T@","type":"event_msg","payload":{"type":"user_message","message":"list the routes"}})", t1);
    rollout += line(
        R"({"timestamp":"@T@","type":"event_msg","payload":{"type":"agent_message","message":"Three routes."}})", t1);
    // Totals run on through the file: 100 here and 250 after the second turn, whose own share is
    // 250 - 100 = 150, as its last_token_usage says.
    rollout += line(
        R"({"timestamp":"@T@","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":80,"output_tokens":20,"total_tokens":100},"last_token_usage":{"input_tokens":80,"output_tokens":20,"total_tokens":100}}}})",
        t1);
    rollout +=
        line(R"({"timestamp":"@T@","type":"event_msg","payload":{"type":"user_message","message":"add one"}})", t2);
    rollout += line(
        R"({"timestamp":"@T@","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":200,"output_tokens":50,"total_tokens":250},"last_token_usage":{"input_tokens":120,"output_tokens":30,"total_tokens":150}}}})",
        t2);
    if (auto s = file(codexRollout(), rollout); !s) return s;
    // Whole seconds, two hours back; both threads are created 600 seconds before it.
    const int64_t updated = base::Unix(now_ - std::chrono::hours(2));
    std::string state_sql =
        "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, created_at INTEGER, updated_at INTEGER,"
        " cwd TEXT, name TEXT, title TEXT, first_user_message TEXT, tokens_used INTEGER, model TEXT,"
        " git_origin_url TEXT, git_branch TEXT, archived INTEGER, project_id TEXT, source TEXT, thread_source TEXT,"
        " attached_thread_parent_id TEXT);";
    // The INSERTs name no columns, so the 17 values go in by position and a new column needs a
    // value in both rows. The 250 tokens equal the rollout's last total.
    state_sql += fmt::format(
        "INSERT INTO threads VALUES('thread-a','{}',{},{},'/nowhere/api','','Routes','list the routes',250,"
        "'gpt-test','','',0,'','cli','user','');",
        codexRollout(), updated - 600, updated);
    // The empty rollout_path leaves thread-db without a file; its turn is stored in thread_turns
    // and thread_items instead.
    state_sql += fmt::format(
        "INSERT INTO threads VALUES('thread-db','',{},{},'/nowhere/api','','Database only','migrate the schema',"
        "900,'gpt-test','','',0,'','cli','user','');",
        updated - 600, updated);
    if (auto s = sql(at(".codex/state_5.sqlite"), state_sql); !s) return s;
    std::string history_sql =
        "CREATE TABLE thread_turns(thread_id TEXT, turn_id TEXT, rollout_ordinal INTEGER, status TEXT,"
        " started_at INTEGER, completed_at INTEGER, duration_ms INTEGER);"
        "CREATE TABLE thread_items(thread_id TEXT, turn_id TEXT, item_type TEXT, item_json TEXT,"
        " rollout_ordinal INTEGER);";
    // One completed turn, u1, which the two items below join through thread_id and turn_id.
    history_sql += fmt::format("INSERT INTO thread_turns VALUES('thread-db','u1',1,'completed',{},{},4200);",
                               updated - 60, updated);
    // Appended without fmt::format, which would read the JSON braces as replacement fields.
    history_sql +=
        R"(INSERT INTO thread_items VALUES('thread-db','u1','userMessage','{"text":"migrate the schema"}',1);)";
    history_sql += R"(INSERT INTO thread_items VALUES('thread-db','u1','agentMessage','{"text":"Migrated."}',2);)";
    if (auto s = sql(at(".codex/thread_history_1.sqlite"), history_sql); !s) return s;

    // Antigravity, WorkBuddy and Cursor: one turn each.
    std::string antigravity;
    // Neither record names a conversation; conv-1 appears only in the path.
    antigravity += line(
        R"({"type":"USER_INPUT","timestamp":"@T@","content":"<USER_REQUEST>summarise the design</USER_REQUEST>"})", t3);
    antigravity += line(
        R"({"type":"PLANNER_RESPONSE","timestamp":"@T@","payload":{"status":"DONE","content":"Summary written.","usage":{"input_tokens":30,"output_tokens":10}}})",
        t3);
    if (auto s = file(at(".gemini/antigravity/brain/conv-1/.system_generated/logs/transcript.jsonl"), antigravity);
        !s) {
      return s;
    }
    std::string workbuddy;
    workbuddy += line(
        R"({"type":"message","role":"user","sessionId":"wb-1","cwd":"/nowhere/wb","timestamp":"@T@","content":[{"type":"input_text","text":"<user_query>draft the notes</user_query>"}]})",
        t3);
    // The reply leaves out the session id and directory, which only the user record gives, and
    // keeps its model and usage under providerData.
    workbuddy += line(
        R"({"type":"message","role":"assistant","timestamp":"@T@","content":[{"type":"output_text","text":"Drafted."}],"providerData":{"messageId":"m1","model":"hunyuan","usage":{"prompt_tokens":12,"completion_tokens":4}}})",
        t3);
    if (auto s = file(at(".workbuddy/projects/p/wb-1.jsonl"), workbuddy); !s) return s;
    std::string cursor;
    cursor += line(
        R"({"role":"user","timestamp":"@T@","message":{"content":[{"type":"text","text":"rename the module"}]}})", t3);
    // There is no @T@ mark here, so t3 goes unused and the reply has no time of its own. The
    // conversation reader then keeps the prompt's time for the turn.
    cursor += line(R"({"role":"assistant","message":{"content":[{"type":"text","text":"Renamed."}]}})", t3);
    return file(cursorTranscript(), cursor);
  }

 private:
  std::string at(std::string_view rel) const { return base::Join({home_, rel}); }
  std::string ago(std::chrono::hours h) const { return base::FormatRFC3339UTC(now_ - h); }

  // Plain replacement keeps the JSON braces intact. Each search starts again from the front, so
  // the loop ends only because the time does not contain the mark itself. The added newline ends
  // the JSONL record.
  static std::string line(std::string_view text, const std::string& time) {
    std::string out(text);
    const std::string mark = "@T@";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark)) out.replace(at, mark.size(), time);
    return out + "\n";
  }

  // age sets how old the file looks on disk, apart from the times inside its records; claude-old
  // uses 20 days for both.
  base::Status file(const std::string& path, const std::string& content,
                    std::chrono::hours age = std::chrono::hours(1)) const {
    if (auto s = base::MkdirAll(base::Dir(path)); !s) return s;
    if (auto s = base::WriteFileAtomic(path, content); !s) return s;
    // Stamped after the write, since writing would set the modification time to the present. An ns
    // of 1,500,000,000 splits into 1 second and 500,000,000 nanoseconds.
    const int64_t ns = base::UnixNano(now_ - age);
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return base::Fail(base::Errorf("utimensat {}", path));
    return {};
  }

  static base::Status sql(const std::string& db, const std::string& statements) {
    if (auto s = base::MkdirAll(base::Dir(db)); !s) return s;
    base::ProcessOptions options;
    // The -init /dev/null pair keeps a user's own sqlite3 startup file from changing the run.
    options.argv = {"/usr/bin/sqlite3", "-init", "/dev/null", "-batch", db};
    // One transaction spares a separate commit for each statement.
    options.stdin_data = "BEGIN;\n" + statements + "\nCOMMIT;\n";
    options.timeout = std::chrono::seconds(30);
    auto run = base::RunProcess(options);
    if (!run) return base::Fail(run.error());
    // An sqlite3 that ran but reported an error is a failure too, with run->err in the message.
    if (run->exit_code != 0) return base::Fail(base::Errorf("sqlite3 {}: {}", db, run->err));
    return {};
  }

  std::string home_;
  base::Time now_;
};

}  // namespace tavoro::sync::testing
