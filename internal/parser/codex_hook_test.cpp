/*
 * Sends Codex hook payloads through the parser and checks the resulting event, the reply text and
 * the session state saved for the next call. A typical test appends rollout lines under a
 * temporary home, sends a Stop and compares the event with what those lines hold. The state saved
 * by one hook decides where the next one starts reading, so the order of appends and hooks inside
 * a test matters. A second fixture adds a tree of threads in a SQLite database to check how
 * sub-agent turns are filed under their root. Damaged, locked and missing inputs are covered too:
 * they must still yield an event.
 */
#include "internal/parser/codex_hook.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/parser/codex_test_support.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AgentMessageLine;
using testing::AppendFile;
using testing::FunctionCallLine;
using testing::Obj;
using testing::SessionMetaLine;
using testing::TokenCountLine;
using testing::TurnContextLine;
using testing::Usage;
using testing::WriteFile;

// A missing map, a missing key and a value that is not text all read as "", so a test that must
// prove a key absent uses hasRawMeta instead.
std::string rawMeta(const model::Event& e, std::string_view key) {
  if (!e.RawMeta) return "";
  const json::Value* v = e.RawMeta->Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : "";
}

// Counts a key as present whatever kind of value it holds, null included.
bool hasRawMeta(const model::Event& e, std::string_view key) { return e.RawMeta && e.RawMeta->Find(key) != nullptr; }

// The total is taken as given, not summed from the other two, and the remaining members of the
// usage keep their default values.
model::TokenUsage tokens(int64_t input, int64_t output, int64_t total) {
  model::TokenUsage u;
  u.InputTokens = input;
  u.OutputTokens = output;
  u.TotalTokens = total;
  return u;
}

class CodexHookTest : public testing::HookTest {
 protected:
  // The database tests run the sqlite3 program, so its absence fails here with a clear message and
  // not later as a puzzling missing parent or project.
  void SetUp() override {
    ASSERT_TRUE(base::LookPath("sqlite3")) << "sqlite3 is missing; the set-up script installs it";
    ASSERT_TRUE(base::MkdirAll(workspace_));
    ASSERT_TRUE(base::MkdirAll(other_root_));
  }

  // Takes the payload by value: a test can keep its own copy and send it again, or move it in when
  // it is done with it.
  ParseResult hook(std::string_view event, json::Object payload) {
    return call("codex", event, json::Write(json::Value(std::move(payload))));
  }
  // Leaves out the reply, model, duration and turn id, so when an event shows one of these it was
  // derived from the rollout, the saved state or the clock.
  json::Object stopPayload(std::string_view thread, const std::string& rollout) {
    return Obj({{"session_id", std::string(thread)}, {"transcript_path", rollout}, {"cwd", workspace_},
                {"hook_event_name", "Stop"}});
  }
  // Builds the path without creating the file. The thread id stands at the end of the name, which
  // is what lets the lookup by thread id find the rollout when a payload names no path.
  std::string rolloutPath(std::string_view thread) {
    return codex_ + "/sessions/2026/01/01/rollout-2026-01-01T00-00-00-" + std::string(thread) + ".jsonl";
  }

  // A project with two root folders that thr-main is assigned to, a name in the session index, and a
  // state database that knows the thread.
  void writeCodexHome() {
    // The entry's key "k1" differs from its id "proj-1" on purpose of the lookup: the id member
    // wins over the key, so the expected project key is "codex:proj-1".
    WriteFile(codex_ + "/.codex-global-state.json",
              json::Write(json::Value(Obj({
                  {"local-projects", Obj({{"k1", Obj({{"id", "proj-1"}, {"name", "Tavoro App"},
                                                       {"rootPaths", json::Array{workspace_, other_root_}}})}})},
                  {"thread-project-assignments",
                   Obj({{"thr-main", Obj({{"projectKind", "local"}, {"projectId", "proj-1"}})}})},
              }))));
    // In the raw string \t stays two characters and becomes a tab when the JSON is parsed. The run
    // of spaces and the tab collapse to single spaces, giving the title "Fix the login bug".
    WriteFile(codex_ + "/session_index.jsonl",
              R"({"id":"thr-main","thread_name":"Fix   the\tlogin bug"})" "\n");
    // The row's name is empty, so the title that the tests expect has to come from the session
    // index.
    ASSERT_TRUE(testing::RunSQL(codex_ + "/state_5.sqlite",
                                std::string(testing::kCodexStateSchema) +
                                    testing::InsertThread({.id = "thr-main", .cwd = workspace_, .name = ""})));
  }

  // These initialisers run at construction, before SetUp, and rely on dir_ from the base class
  // being ready. codex_ comes first because rolloutPath reads it, also from the initialiser of the
  // derived fixture.
  std::string codex_ = dir_.at("home/.codex");
  std::string workspace_ = dir_.at("home/src/app");
  std::string other_root_ = dir_.at("home/src/app-docs");
};

TEST_F(CodexHookTest, StopReportsTheTurnsShareOfTheCumulativeTotalsWithCodexProjectAndTitle) {
  writeCodexHome();
  const std::string rollout = rolloutPath("thr-main");
  // Two shell calls and one patch call: the event must list a tool once, in order of first use,
  // and take the touched file from the patch's arguments.
  AppendFile(rollout, SessionMetaLine("thr-main") + TurnContextLine("gpt-5-codex") +
                          FunctionCallLine("function_call", "shell", R"({"command":["ls"]})") +
                          FunctionCallLine("function_call", "shell", R"({"command":["pwd"]})") +
                          FunctionCallLine("custom_tool_call", "apply_patch", R"({"path":"/w/a.go"})") +
                          TokenCountLine(Usage(1000, 500, 1500), Usage(1000, 500, 1500)) +
                          AgentMessageLine("Done: first turn."));

  ParseResult first = hook("Stop", stopPayload("thr-main", rollout));
  ASSERT_TRUE(first.Event);
  EXPECT_EQ(first.Stdout, "{}");
  EXPECT_EQ(first.StateKey, "thr-main");
  EXPECT_EQ(first.Event->Tokens, tokens(1000, 500, 1500));
  EXPECT_EQ(first.Event->Model, "gpt-5-codex");
  EXPECT_EQ(first.Event->ResponseSummary, "Done: first turn.");
  EXPECT_THAT(*first.Event->ToolsUsed, ElementsAre("shell", "apply_patch"));
  EXPECT_THAT(*first.Event->FilesTouched, ElementsAre("/w/a.go"));
  EXPECT_EQ(first.Event->Project.Key, "codex:proj-1");
  EXPECT_EQ(first.Event->Project.Name, "Tavoro App");
  EXPECT_EQ(first.Event->Project.WorkspacePath, workspace_);
  EXPECT_EQ(rawMeta(*first.Event, "conversation_title"), "Fix the login bug");
  EXPECT_EQ(rawMeta(*first.Event, "transcript_path"), rollout);
  EXPECT_EQ(rawMeta(*first.Event, "raw_event"), "Stop");
  EXPECT_FALSE(hasRawMeta(*first.Event, "parent_thread_id"));
  EXPECT_EQ(first.Event->SessionID, "thr-main");
  // The cumulative total is stored, not the turn's share; the two are equal here because this is
  // the first turn.
  EXPECT_EQ(savedState("codex", "thr-main").LastCodexTotal, tokens(1000, 500, 1500));

  // The totals grow from 1000/500/1500 to 1800/800/2600, so the second turn's share is
  // 800/300/1100. Reporting the cumulative figures again would count the first turn twice.
  AppendFile(rollout, TokenCountLine(Usage(1800, 800, 2600), Usage(800, 300, 1100)) + AgentMessageLine("Second."));
  ParseResult second = hook("Stop", stopPayload("thr-main", rollout));
  ASSERT_TRUE(second.Event);
  EXPECT_EQ(second.Event->Tokens, tokens(800, 300, 1100));
  // The first turn's tool calls lie before the saved offset and must not show up again.
  EXPECT_THAT(*second.Event->ToolsUsed, IsEmpty());
  state::SessionState saved = savedState("codex", "thr-main");
  EXPECT_EQ(saved.LastCodexTotal, tokens(1800, 800, 2600));
  // The appended text ends on a complete line, so the offset reaches the end of the file.
  EXPECT_EQ(saved.TranscriptOffset, static_cast<int64_t>(base::Stat(rollout)->size));
  EXPECT_EQ(saved.TranscriptPath, rollout);
}

// The first Stop moves the offset to the end of the rollout. The second one then finds no answer,
// tool, file or token past it, which marks the turn as already reported.
TEST_F(CodexHookTest, AStopWithNothingPastTheRecordedPositionAddsNoTurn) {
  const std::string rollout = rolloutPath("thr-once");
  AppendFile(rollout, SessionMetaLine("thr-once") + AgentMessageLine("answer") +
                          TokenCountLine(Usage(10, 5, 15), Usage(10, 5, 15)));
  ASSERT_TRUE(hook("Stop", stopPayload("thr-once", rollout)).Event);
  const state::SessionState before = savedState("codex", "thr-once");

  // The turn's lines were all reported (by this hook, or the console's watcher): Codex's Stop for
  // it, payload reply and all, adds nothing.
  json::Object again = stopPayload("thr-once", rollout);
  // A reply in the payload does not rescue the turn: the decision looks at what the rollout delta
  // held, before the payload's text is considered.
  again.Set("last_assistant_message", "answer");
  ParseResult r = hook("Stop", again);
  EXPECT_FALSE(r.Emit);
  EXPECT_FALSE(r.Event);
  EXPECT_EQ(r.Stdout, "{}");
  // The suppressed Stop still saves its record, so this comparison shows that the record comes out
  // unchanged.
  EXPECT_EQ(savedState("codex", "thr-once"), before);

  // A session end, and a Stop whose rollout cannot be read, are still reported from the payload.
  EXPECT_TRUE(hook("SessionEnd", stopPayload("thr-once", rollout)).Event);
  // A failed read returns before the turn can be marked as already reported, so this Stop keeps
  // its event. The session end above keeps its own because the check applies to finished turns.
  EXPECT_TRUE(hook("Stop", stopPayload("thr-none", dir_.at("missing.jsonl"))).Event);
}

// All steps share one thread and one rollout, so a step starts from the offset and total the
// previous one left. Inserting or moving a step changes the values the later ones should expect.
TEST_F(CodexHookTest, TokenAccountingAcrossReads) {
  const std::string rollout = rolloutPath("thr-t");
  // One append followed by one Stop: want is the usage the event should carry, stored_after the
  // cumulative total the state should hold afterwards.
  struct Step {
    std::string name;
    std::string appended;
    model::TokenUsage want;
    model::TokenUsage stored_after;
    // False means the Stop must give no event; the stored total is still checked.
    bool reported = true;
  };
  // Traced through the totals: 120 is stored first, the growth to 1500 gives 1500 - 120 = 1380,
  // and the drop to 900 counts as 900 in full. The last step has text but no count, so it is
  // reported with zero tokens and the stored 900 stays.
  const std::vector<Step> steps = {
      // Codex repeats a token count with unchanged totals: the repeat's last usage is not added.
      {"repeat within one read",
       TokenCountLine(Usage(100, 20, 120), Usage(100, 20, 120)) + TokenCountLine(Usage(100, 20, 120), Usage(100, 20, 120)),
       tokens(100, 20, 120), tokens(100, 20, 120)},
      // Nothing of a turn past what was reported: no turn at all.
      {"repeat in the next read adds nothing", TokenCountLine(Usage(100, 20, 120), Usage(100, 20, 120)),
       tokens(0, 0, 0), tokens(100, 20, 120), false},
      {"grown totals", TokenCountLine(Usage(1000, 500, 1500), Usage(900, 480, 1380)), tokens(900, 480, 1380),
       tokens(1000, 500, 1500)},
      // A restarted session counts from zero again: the new totals are the turn's.
      {"totals that went down", TokenCountLine(Usage(700, 200, 900), Usage(700, 200, 900)), tokens(700, 200, 900),
       tokens(700, 200, 900)},
      {"no token count", AgentMessageLine("just text"), tokens(0, 0, 0), tokens(700, 200, 900)},
  };
  for (const Step& step : steps) {
    AppendFile(rollout, step.appended);
    ParseResult r = hook("Stop", stopPayload("thr-t", rollout));
    // Fatal because the following steps build on the state this one leaves.
    ASSERT_EQ(r.Event.has_value(), step.reported) << step.name;
    if (r.Event) {
      EXPECT_EQ(r.Event->Tokens, step.want) << step.name;
    }
    // Outside the check for an event, since an unreported Stop saves its record as well.
    EXPECT_EQ(savedState("codex", "thr-t").LastCodexTotal, step.stored_after) << step.name;
  }
}

// With no stored total to subtract and no last usage to go by, the cumulative 330 is itself the
// turn's share.
TEST_F(CodexHookTest, FirstTurnWithTotalsButNoLastUsageReportsTheTotal) {
  const std::string rollout = rolloutPath("thr-f");
  // Built by hand because TokenCountLine takes a last usage along with the total, and this case
  // needs it absent.
  json::Object info = Obj({{"total_token_usage", Usage(300, 30, 330)}});
  AppendFile(rollout, testing::Line(Obj({{"type", "event_msg"},
                                        {"payload", Obj({{"type", "token_count"}, {"info", info}})}})));
  ParseResult r = hook("Stop", stopPayload("thr-f", rollout));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->Tokens, tokens(300, 30, 330));
}

// Both rollouts belong to thread thr-r and therefore to one saved record. When the path in the
// payload differs from the remembered one, the offset and the total are reset before reading, so
// the new file is read from its start.
TEST_F(CodexHookTest, ANewRolloutPathRestartsOffsetAndTotals) {
  const std::string old_rollout = rolloutPath("thr-r-old");
  const std::string new_rollout = rolloutPath("thr-r-new");
  AppendFile(old_rollout, TokenCountLine(Usage(5000, 100, 5100), Usage(5000, 100, 5100)) + AgentMessageLine("old"));
  ASSERT_TRUE(hook("Stop", stopPayload("thr-r", old_rollout)).Event);
  ASSERT_EQ(savedState("codex", "thr-r").LastCodexTotal, tokens(5000, 100, 5100));

  // Shorter than the old offset, with totals below the old ones: neither may leak into the turn.
  AppendFile(new_rollout, TokenCountLine(Usage(40, 2, 42), Usage(40, 2, 42)));
  ParseResult r = hook("Stop", stopPayload("thr-r", new_rollout));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->Tokens, tokens(40, 2, 42));
  state::SessionState saved = savedState("codex", "thr-r");
  EXPECT_EQ(saved.TranscriptPath, new_rollout);
  EXPECT_EQ(saved.TranscriptOffset, static_cast<int64_t>(base::Stat(new_rollout)->size));
  EXPECT_EQ(saved.LastCodexTotal, tokens(40, 2, 42));
}

// The prompt raises the turn count and stores its time; the Stop reuses both, which is how the two
// events come to share a turn id and how the duration is known.
TEST_F(CodexHookTest, PromptThenStopShareTheTurnIdAndTheDuration) {
  const std::string rollout = rolloutPath("thr-p");
  // A blank prompt returns before the state is saved. It uses up no turn number, which is why the
  // next prompt is still turn-1, and it leaves no state directory behind.
  ParseResult blank = hook("UserPromptSubmit", Obj({{"session_id", "thr-p"}, {"transcript_path", rollout},
                                                    {"prompt", " \n\t"}}));
  EXPECT_FALSE(blank.Emit);
  EXPECT_FALSE(blank.Event);
  EXPECT_TRUE(blank.StateKey.empty());
  EXPECT_FALSE(base::Exists(dir_.at("state")));

  ParseResult prompt = hook("UserPromptSubmit", Obj({{"session_id", "thr-p"}, {"transcript_path", rollout},
                                                     {"cwd", workspace_}, {"prompt", "Add a cache"}}));
  ASSERT_TRUE(prompt.Event);
  EXPECT_EQ(prompt.Event->HookEvent, "prompt_submit");
  EXPECT_EQ(prompt.Event->TurnID, "turn-1");
  EXPECT_EQ(prompt.Event->Prompt, "Add a cache");
  EXPECT_EQ(prompt.Event->Status, "submitted");

  AppendFile(rollout, AgentMessageLine("Cache added."));
  // Moves the test's clock, not real time: the Stop subtracts the stored prompt time and gets 4000
  // ms.
  now_ += std::chrono::seconds(4);
  ParseResult stop = hook("Stop", stopPayload("thr-p", rollout));
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->TurnID, "turn-1");
  EXPECT_EQ(stop.Event->DurationMs, 4000);
  EXPECT_EQ(stop.Event->ResponseSummary, "Cache added.");

  // A positive duration in the payload beats the measured one, which would still be 4000 here, and
  // a reply in the payload beats the rollout's text.
  json::Object with_duration = stopPayload("thr-p", rollout);
  with_duration.Set("duration_ms", 1500);
  with_duration.Set("last_assistant_message", "From the payload.");
  // The new line is needed for more than its text: without anything past the saved offset this
  // Stop would be dropped as already reported.
  AppendFile(rollout, AgentMessageLine("From the rollout."));
  ParseResult timed = hook("Stop", std::move(with_duration));
  ASSERT_TRUE(timed.Event);
  EXPECT_EQ(timed.Event->DurationMs, 1500);
  EXPECT_EQ(timed.Event->ResponseSummary, "From the payload.");
}

// With no path in the payload and none remembered, the rollout is searched for by thread id. The
// path found is saved, so the next hook can take it from the state.
TEST_F(CodexHookTest, AStopWithoutARolloutPathFindsTheRolloutByThreadId) {
  const std::string rollout = rolloutPath("thr-s");
  AppendFile(rollout, AgentMessageLine("found by id"));
  // Holds the thread id in its name but is not a .jsonl rollout, so the search must pass it over.
  WriteFile(codex_ + "/sessions/2025/12/31/notes-thr-s.txt", "not a rollout");
  ParseResult r = hook("Stop", Obj({{"session_id", "thr-s"}}));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->ResponseSummary, "found by id");
  EXPECT_EQ(rawMeta(*r.Event, "transcript_path"), rollout);
  EXPECT_EQ(savedState("codex", "thr-s").TranscriptPath, rollout);
}

// A tree root -> child -> grandchild where only the grandchild's rollout names its parent, the child's
// parent comes from the spawn-edge table, and only the root has a folder and a project.
class CodexSubAgentTest : public CodexHookTest {
 protected:
  // The base set-up runs first because it creates the workspace folder that the root thread and
  // its project refer to.
  void SetUp() override {
    CodexHookTest::SetUp();
    if (IsSkipped()) return;
    WriteFile(codex_ + "/.codex-global-state.json",
              json::Write(json::Value(Obj({{"local-projects",
                                            Obj({{"k", Obj({{"id", "proj-r"}, {"name", "Root Project"},
                                                            {"rootPaths", json::Array{workspace_}}})}})}}))));
    // Parents are stored in three ways: child by the edge row (parent first, then child),
    // attached-child by its attached parent, spawned-child by its source. The grandchild's row
    // names no parent, so the database alone cannot place it.
    ASSERT_TRUE(testing::RunSQL(
        codex_ + "/state_5.sqlite",
        std::string(testing::kCodexStateSchema) +
            testing::InsertThread({.id = "root", .cwd = workspace_, .name = "Root task", .project_id = "proj-r"}) +
            testing::InsertThread({.id = "child"}) + testing::InsertThread({.id = "grandchild"}) +
            testing::InsertThread({.id = "attached-child", .attached_parent = "child"}) +
            testing::InsertThread({.id = "spawned-child", .source = testing::SpawnSource("root")}) +
            "INSERT INTO thread_spawn_edges VALUES('root','child');"));
    // The second argument is the parent: this line is the one place that links the grandchild to
    // child.
    AppendFile(rollout_, SessionMetaLine("grandchild", "child") + AgentMessageLine("sub-agent answer"));
  }

  // Names neither a folder nor a parent, so both have to be found through the rollout and the
  // database.
  ParseResult subAgentStop() { return hook("Stop", Obj({{"session_id", "grandchild"}, {"transcript_path", rollout_}})); }

  std::string rollout_ = rolloutPath("grandchild");
};

// The rollout gives child as the parent. Looking up the grandchild in the database leads back to
// itself, so the search starts again from child and reaches root, while parent_thread_id keeps the
// direct parent.
TEST_F(CodexSubAgentTest, FiledUnderTheRootWithTheSubAgentsIdAndAStableEventUID) {
  ParseResult r = subAgentStop();
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.StateKey, "grandchild");
  EXPECT_EQ(r.Event->SessionID, "root");
  EXPECT_EQ(rawMeta(*r.Event, "subagent_session_id"), "grandchild");
  EXPECT_EQ(rawMeta(*r.Event, "parent_thread_id"), "child");
  // Neither the payload nor the grandchild's record names a folder: the root's project is used.
  EXPECT_EQ(r.Event->Project.Name, "Root Project");
  EXPECT_EQ(r.Event->Project.WorkspacePath, workspace_);
  EXPECT_THAT(r.Event->EventUID, ::testing::MatchesRegex("evt_[0-9a-f]{24}"));

  // The same turn read again (the watcher or sync reaching it from offset 0) is the same event.
  ASSERT_TRUE(base::RemoveAll(dir_.at("state")));
  ParseResult again = subAgentStop();
  ASSERT_TRUE(again.Event);
  EXPECT_EQ(again.Event->EventUID, r.Event->EventUID);
  EXPECT_EQ(again.Event->SessionID, "root");
}

// These threads have no rollout, so the parent can come from the database alone. For
// attached-child the walk takes two steps, through child to root; spawned-child reaches root in
// one.
TEST_F(CodexSubAgentTest, ParentsKnownOnlyToTheStateDatabase) {
  for (std::string_view thread : {"attached-child", "spawned-child"}) {
    ParseResult r = hook("Stop", Obj({{"session_id", std::string(thread)}}));
    ASSERT_TRUE(r.Event) << thread;
    EXPECT_EQ(r.Event->SessionID, "root") << thread;
    EXPECT_EQ(rawMeta(*r.Event, "subagent_session_id"), thread);
  }
  // A thread without a parent keeps its own id and gets no parent entry.
  ParseResult root = hook("Stop", Obj({{"session_id", "root"}}));
  ASSERT_TRUE(root.Event);
  EXPECT_EQ(root.Event->SessionID, "root");
  EXPECT_FALSE(hasRawMeta(*root.Event, "parent_thread_id"));
}

// A parent in the payload is used before the rollout or the database is asked. A parent equal to
// the thread itself is ignored, so the event stays under its own id; that case also covers the
// camel-case spelling of the key.
TEST_F(CodexSubAgentTest, ParentNamedByThePayloadOrEqualToTheThreadItself) {
  ParseResult named = hook("Stop", Obj({{"session_id", "child"}, {"parent_thread_id", "root"}}));
  ASSERT_TRUE(named.Event);
  EXPECT_EQ(named.Event->SessionID, "root");
  EXPECT_EQ(rawMeta(*named.Event, "subagent_session_id"), "child");

  ParseResult self = hook("Stop", Obj({{"session_id", "solo"}, {"parentThreadId", "solo"}}));
  ASSERT_TRUE(self.Event);
  EXPECT_EQ(self.Event->SessionID, "solo");
  EXPECT_FALSE(hasRawMeta(*self.Event, "parent_thread_id"));
  EXPECT_FALSE(hasRawMeta(*self.Event, "subagent_session_id"));
}

// Damaged input of every kind still gives the reply and an event, and never hangs.
TEST_F(CodexHookTest, DamagedRolloutLinesAreSkippedAndTheOffsetMovesPastThem) {
  const std::string rollout = rolloutPath("thr-d");
  // Holds the lines that end in a newline, damaged ones included. Its size is the offset expected
  // below, and the messages at both ends show that reading goes on past the damage.
  const std::string complete = AgentMessageLine("before") + "{not json at all\n" + "[1,2,3]\n" +
                               R"({"type":"event_msg","payload":"not an object"})" "\n" +
                               R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":"12","total_tokens":1e400}}}})" "\n" +
                               FunctionCallLine("function_call", "", "{broken") + AgentMessageLine("after");
  // The tail breaks off inside a JSON string and has no newline. The offset must stop in front of
  // it, so that a later read gets the line whole once it is finished.
  AppendFile(rollout, complete + R"({"type":"event_msg","payload":{"type":"agent_message","mess)");
  ParseResult r = hook("Stop", stopPayload("thr-d", rollout));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Stdout, "{}");
  EXPECT_EQ(r.Event->ResponseSummary, "after");
  // A count given as text and a number too large for a double both contribute nothing.
  EXPECT_EQ(r.Event->Tokens, tokens(0, 0, 0));
  EXPECT_EQ(savedState("codex", "thr-d").TranscriptOffset, static_cast<int64_t>(complete.size()));
}

// A directory in place of the rollout makes the read fail although the path exists. The path is
// put in the record before the read, so it is remembered, while the offset stays at 0 for another
// try.
TEST_F(CodexHookTest, AnUnreadableRolloutKeepsTheCursorAndStillReports) {
  const std::string rollout = dir_.at("home/a-directory.jsonl");
  ASSERT_TRUE(base::MkdirAll(rollout));
  json::Object payload = stopPayload("thr-u", rollout);
  payload.Set("last_assistant_message", "payload only");
  ParseResult r = hook("Stop", std::move(payload));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->ResponseSummary, "payload only");
  EXPECT_EQ(savedState("codex", "thr-u").TranscriptOffset, 0);
  EXPECT_EQ(savedState("codex", "thr-u").TranscriptPath, rollout);
}

// The edge makes b the parent of a, and b's source makes a the parent of b. The walk from a
// reaches b, finds a already visited and stops, so b serves as the root.
TEST_F(CodexHookTest, AThreadTreeWithACycleEnds) {
  ASSERT_TRUE(testing::RunSQL(codex_ + "/state_5.sqlite",
                              std::string(testing::kCodexStateSchema) + testing::InsertThread({.id = "a"}) +
                                  testing::InsertThread({.id = "b", .source = testing::SpawnSource("a")}) +
                                  "INSERT INTO thread_spawn_edges VALUES('b','a');"));
  ParseResult r = hook("Stop", Obj({{"session_id", "a"}}));
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->SessionID, "b");
  EXPECT_EQ(rawMeta(*r.Event, "subagent_session_id"), "a");
}

// The project and title come from the JSON files, so they must survive whatever happens to the
// database. The order matters: the lock and the old program need an intact database, which the
// last two cases overwrite and then remove.
TEST_F(CodexHookTest, MissingLockedOrNonJSONStateDatabasesLeaveTheProjectFromCodexFiles) {
  writeCodexHome();
  const std::string db = codex_ + "/state_5.sqlite";
  const std::string rollout = rolloutPath("thr-main");
  AppendFile(rollout, AgentMessageLine("answer"));
  // Clears the saved state first, because the same rollout is read in all four cases and a
  // remembered offset would turn the later Stops into already reported ones.
  auto expectFileProject = [&](const std::string& what) {
    ASSERT_TRUE(base::RemoveAll(dir_.at("state")));
    ParseResult r = hook("Stop", stopPayload("thr-main", rollout));
    EXPECT_EQ(r.Stdout, "{}") << what;
    ASSERT_TRUE(r.Event) << what;
    EXPECT_EQ(r.Event->ResponseSummary, "answer") << what;
    EXPECT_EQ(r.Event->Project.Key, "codex:proj-1") << what;
    EXPECT_EQ(rawMeta(*r.Event, "conversation_title"), "Fix the login bug") << what;
  };
  {
    testing::HeldSQLiteLock lock(db);
    ASSERT_TRUE(lock.held());
    expectFileProject("locked");
  }
  {
    // A sqlite3 too old for JSON output.
    const std::string bin = dir_.at("old-bin");
    // The script must be executable and stand first in PATH to be picked instead of the real
    // sqlite3.
    WriteFile(bin + "/sqlite3", "#!/bin/sh\necho 'sqlite3: Error: unknown option: -json' >&2\nexit 1\n", 0700);
    testing::ScopedEnv path("PATH", bin + ":" + base::Getenv("PATH"));
    expectFileProject("no JSON output");
  }
  WriteFile(db, "this is not a database");
  expectFileProject("damaged");
  ASSERT_TRUE(base::Remove(db));
  expectFileProject("missing");
}

// Calls Parse directly in order to set the configuration directory. Neither folder has a global
// state file, so the first directory in the search order, the override, supplies the session index
// and the home's index is not read.
TEST_F(CodexHookTest, AConfigDirectoryOverrideIsReadFirst) {
  const std::string custom = dir_.at("custom-codex");
  WriteFile(custom + "/session_index.jsonl", R"({"id":"thr-c","thread_name":"From the override"})" "\n");
  WriteFile(codex_ + "/session_index.jsonl", R"({"id":"thr-c","thread_name":"From the home"})" "\n");
  ParseInput input;
  input.Agent = "codex";
  input.EventName = "Stop";
  input.Stdin = R"({"session_id":"thr-c"})";
  input.Store = &store_;
  input.Now = [this] { return now_; };
  input.AgentConfigDir = custom;
  auto [result, status] = Parse(input);
  ASSERT_TRUE(status);
  ASSERT_TRUE(result.Event);
  EXPECT_EQ(rawMeta(*result.Event, "conversation_title"), "From the override");
}

}  // namespace
}  // namespace tavoro::parser
