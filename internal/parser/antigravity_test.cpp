/*
 * Drives the Antigravity hook parser from payload to event: most tests build a JSON payload with
 * hook, pass it on through the fixture's call, and check the reply on Stdout, the event and the
 * session state saved between calls. The order of calls inside a test matters, because a Stop
 * continues from the transcript offset saved earlier and measures its duration from the stamp the
 * prompt left. Tests move the clock now_ by hand, which makes durations and repeat windows exact.
 * The last test leaves the fixture out and feeds the tool-call extractor directly.
 */
#include "internal/parser/antigravity.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/path.h"
#include "internal/parser/antigravity_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AppendFile;
using testing::WriteFile;

// The body members are pasted in raw after the status and its comma, so they must be ready JSON
// members without outer braces, and at least one is needed to keep the line valid. The closing
// line feed ends the record.
std::string plannerLine(std::string_view status, std::string_view body_members) {
  return R"({"type":"PLANNER_RESPONSE","payload":{"status":")" + std::string(status) + "\"," +
         std::string(body_members) + "}}\n";
}

// Null stands for three cases: no event, no RawMeta, or no such key. A test that expects null
// therefore asserts the event first. The pointer leads into the result, which has to outlive it.
const json::Value* meta(const ParseResult& r, std::string_view key) {
  return r.Event && r.Event->RawMeta ? r.Event->RawMeta->Find(key) : nullptr;
}
// A missing key, a value that is not text and an empty text all come back as "", so a comparison
// with "" cannot tell them apart.
std::string metaText(const ParseResult& r, std::string_view key) {
  const json::Value* v = meta(r, key);
  return v != nullptr && v->IsString() ? v->AsString() : "";
}

class AntigravityTest : public testing::HookTest {
 protected:
  // Reads the three members below at the moment of the call, so a test redirects its next hook by
  // assigning conversation_ or transcript_ in between. Extra members are set after the standard
  // ones.
  ParseResult hook(std::string_view event, std::initializer_list<std::pair<std::string, json::Value>> extra = {}) {
    json::Object payload;
    payload.Set("conversationId", conversation_);
    payload.Set("transcriptPath", transcript_);
    payload.Set("workspacePaths", json::Array{json::Value("file://" + workspace_)});
    for (const auto& [k, v] : extra) payload.Set(k, v);
    return call("antigravity", event, json::Write(json::Value(std::move(payload))));
  }
  // Takes negative steps too, which the repeat test uses to move the clock back.
  void advance(std::chrono::milliseconds by) { now_ += by; }
  std::string gemini(std::string_view rel) const { return dir_.at("home/.gemini/" + std::string(rel)); }

  std::string conversation_ = "conv-1";
  // Only the path is fixed here; the file does not exist until a test writes to it.
  std::string transcript_ = dir_.at("home/.gemini/antigravity/transcripts/conv-1.jsonl");
  std::string workspace_ = dir_.at("home/src/app");
};

TEST_F(AntigravityTest, StopSumsFinishedResponsesAndRepliesAllow) {
  ASSERT_TRUE(base::MkdirAll(workspace_));
  ParseResult prompt =
      hook("PreInvocation", {{"lastUserInput", "<USER_REQUEST> Add a cache </USER_REQUEST>"}, {"invocationNum", 1}});
  ASSERT_TRUE(prompt.Emit && prompt.Event);
  EXPECT_EQ(prompt.Stdout, "{}");
  EXPECT_EQ(prompt.Event->HookEvent, "prompt_submit");
  EXPECT_EQ(prompt.Event->Prompt, "Add a cache");
  EXPECT_EQ(prompt.Event->TurnID, "turn-1");
  EXPECT_EQ(prompt.Event->Project.WorkspacePath, workspace_);
  EXPECT_EQ(prompt.Event->Tokens, model::TokenUsage{});
  ASSERT_NE(meta(prompt, "invocation_num"), nullptr);
  EXPECT_EQ(meta(prompt, "invocation_num")->Int64(), 1);

  // Only the two records with status DONE may count. The lower-case "done" and the RUNNING one
  // carry 1000 and 500 input tokens, so taking either by mistake would show in the sums. The last
  // record nests its fields under plannerResponse with other key names and gives the tool
  // arguments as JSON text.
  AppendFile(transcript_,
             R"({"type":"USER_INPUT","content":"<USER_REQUEST>Add a cache</USER_REQUEST>"})" "\n" +
                 plannerLine("DONE", R"("model":"gemini-a","content":"Looking.","input_tokens":10,"output_tokens":5,"total_tokens":15,)"
                                     R"("tool_calls":[{"name":"view_file","args":{"AbsolutePath":"/src/app/a.go"}}])") +
                 plannerLine("done", R"("model":"lower","content":"ignored","input_tokens":1000)") +
                 plannerLine("RUNNING", R"("content":"streaming","input_tokens":500)") +
                 R"({"type":"PLANNER_RESPONSE","plannerResponse":{"status":"DONE","modelName":"gemini-b","text":"Cached it.",)"
                 R"("tokenUsage":{"input_tokens":3,"output_tokens":2,"cache_read_tokens":4},"toolCalls":[{"function":)"
                 R"({"name":"write_to_file","arguments":"{\"TargetFile\":\"/src/app/cache.go\"}"}}]}})" "\n");
  advance(std::chrono::seconds(42));
  ParseResult stop = hook("Stop");
  ASSERT_TRUE(stop.Emit && stop.Event);
  EXPECT_EQ(stop.Stdout, R"({"decision":"allow"})");
  const model::Event& e = *stop.Event;
  EXPECT_EQ(e.HookEvent, "turn_complete");
  EXPECT_EQ(e.Status, "completed");
  EXPECT_EQ(e.Prompt, "Add a cache");
  EXPECT_EQ(e.ResponseSummary, "Cached it.");
  EXPECT_EQ(e.Model, "gemini-b");
  // Input is 10 + 3 and output 5 + 2. The first record states its total of 15; the second has
  // none, so it counts 3 + 2 + 4 = 9, which makes 24.
  EXPECT_EQ(e.Tokens, (model::TokenUsage{.InputTokens = 13, .OutputTokens = 7, .CacheReadTokens = 4, .TotalTokens = 24}));
  // Names and files keep the order of the transcript across both ways of writing a tool call.
  EXPECT_THAT(*e.ToolsUsed, ElementsAre("view_file", "write_to_file"));
  EXPECT_THAT(*e.FilesTouched, ElementsAre("/src/app/a.go", "/src/app/cache.go"));
  EXPECT_EQ(e.DurationMs, 42000);
  EXPECT_EQ(e.TurnID, "turn-1");
  EXPECT_EQ(e.SessionID, "conv-1");
  EXPECT_EQ(stop.StateKey, "conv-1");
  // The offset reaches the end of the file, so skipped records are consumed as well and are not
  // read again by the next Stop.
  EXPECT_EQ(savedState("antigravity", "conv-1").TranscriptOffset, base::Stat(transcript_)->size);

  // The same prompt fired again for the next invocation, days later, records nothing.
  const state::SessionState before = savedState("antigravity", "conv-1");
  advance(std::chrono::hours(72));
  // The first prompt came inside USER_REQUEST tags and this one comes bare, so the match has to be
  // made on the cleaned text.
  ParseResult again = hook("PreInvocation", {{"lastUserInput", "Add a cache"}, {"invocationNum", 2}});
  EXPECT_FALSE(again.Emit);
  EXPECT_FALSE(again.Event);
  // Comparing the whole state shows that a dropped repeat moves neither the turn count nor the
  // prompt stamp.
  EXPECT_EQ(savedState("antigravity", "conv-1"), before);

  // A second Stop with nothing new still reports the turn, without transcript values.
  ParseResult idle = hook("Stop", {{"durationMs", 5}});
  ASSERT_TRUE(idle.Event);
  EXPECT_EQ(idle.Event->ResponseSummary, "");
  EXPECT_EQ(idle.Event->Tokens, model::TokenUsage{});
  EXPECT_EQ(idle.Event->TurnID, "turn-1");
  // A duration in the payload wins over the time since the prompt, which is more than 72 hours by
  // now.
  EXPECT_EQ(idle.Event->DurationMs, 5);
}

// One repeat of the prompt "Same": the clock moves by later, then second_prompt is sent with this
// invocation number, and recorded tells whether it must count as a new turn.
struct RepeatCase {
  const char* name;
  int64_t invocation;
  std::chrono::minutes later;
  const char* second_prompt;
  bool recorded;
};

// The cases fix both edges of the rule. At invocation 1 the same text is dropped after 14 minutes
// and recorded after exactly 15, while invocation 2 is dropped even after 4320 minutes. A
// different text is recorded with no time passed.
TEST_F(AntigravityTest, RepeatedPromptsWithinAnInvocationOrWindowAreDropped) {
  for (const RepeatCase& c : std::vector<RepeatCase>{
           {"next invocation, days later", 2, std::chrono::minutes(3 * 24 * 60), "Same", false},
           {"first invocation within 15 minutes", 1, std::chrono::minutes(14), "Same", false},
           {"clock moved back", 0, std::chrono::minutes(-5), "Same", false},
           {"after 15 minutes", 1, std::chrono::minutes(15), "Same", true},
           {"different prompt at once", 3, std::chrono::minutes(0), "Other", true},
       }) {
    SCOPED_TRACE(c.name);
    // Each case gets a conversation of its own, so the prompt and turn count saved by one case
    // cannot decide the next.
    conversation_ = std::string("conv-") + c.name;
    ASSERT_TRUE(hook("PreInvocation", {{"prompt", "Same"}}).Event);
    advance(c.later);
    ParseResult second =
        hook("PreInvocation", {{"prompt", c.second_prompt}, {"invocation_num", c.invocation}});
    EXPECT_EQ(second.Emit, c.recorded);
    if (c.recorded) {
      ASSERT_TRUE(second.Event);
      // The first prompt was turn-1, so turn-2 proves that the second one was counted and not just
      // reported again.
      EXPECT_EQ(second.Event->TurnID, "turn-2");
    }
  }
}

// Once the tags and the metadata block are removed no text is left, so the call must end before
// any state is written: the key stays empty and the saved state equals a default one.
TEST_F(AntigravityTest, WrapperOnlyPromptRecordsNothing) {
  ParseResult r = hook("PreInvocation", {{"USER_INPUT", "<USER_REQUEST>  </USER_REQUEST><ADDITIONAL_METADATA>cursor at "
                                                        "line 3</ADDITIONAL_METADATA>"}});
  EXPECT_FALSE(r.Emit);
  EXPECT_FALSE(r.Event);
  EXPECT_EQ(r.StateKey, "");
  EXPECT_EQ(savedState("antigravity", "conv-1"), state::SessionState{});
}

TEST_F(AntigravityTest, PayloadValuesWinAndANewTranscriptIsReadFromItsStart) {
  AppendFile(transcript_, R"({"type":"USER_INPUT","payload":{"text":"old prompt"}})" "\n" +
                              plannerLine("DONE", R"("content":"old answer","model":"m-old","input_tokens":7)"));
  // No prompt hook ran before this Stop. The prompt text therefore comes from the transcript,
  // while the reply and model in the payload win over "old answer" and "m-old". Tokens are still
  // taken from the transcript.
  ParseResult first = hook("Stop", {{"lastResponse", "From the payload"}, {"modelName", "m-payload"}});
  ASSERT_TRUE(first.Event);
  EXPECT_EQ(first.Event->Prompt, "old prompt");
  EXPECT_EQ(first.Event->ResponseSummary, "From the payload");
  EXPECT_EQ(first.Event->Model, "m-payload");
  EXPECT_EQ(first.Event->Tokens.TotalTokens, 7);
  EXPECT_EQ(first.Event->DurationMs, 0);  // no prompt stamp to measure from

  // The conversation stays the same but the file changes. The saved offset belongs to the longer
  // old file, so carrying it over would skip the only record here.
  const std::string replaced = dir_.at("home/.gemini/antigravity/transcripts/conv-1-b.jsonl");
  WriteFile(replaced, plannerLine("DONE", R"("content":"new file","input_tokens":2)"));
  transcript_ = replaced;
  ParseResult second = hook("Stop");
  ASSERT_TRUE(second.Event);
  EXPECT_EQ(second.Event->ResponseSummary, "new file");
  EXPECT_EQ(second.Event->Tokens.TotalTokens, 2);
  EXPECT_EQ(savedState("antigravity", "conv-1").TranscriptPath, replaced);
}

// A sub-agent's turn is filed under the root conversation, and reading it twice gives one identifier.
TEST_F(AntigravityTest, SubAgentTurnIsFiledUnderItsRoot) {
  ASSERT_TRUE(base::MkdirAll(workspace_));
  // The link to the root comes from where this file lies, below the root-conv directory. The
  // database created next has no row for sub-conv and leaves conversation_parents empty.
  WriteFile(gemini("antigravity/brain/root-conv/.system_generated/subagents/sub-conv.json"),
            R"({"conversationId":"sub-conv","subagentDescriptor":{"role":"tester"}})");
  // Needs a sqlite3 program on PATH, which runs the script.
  testing::CreateDatabase(gemini("antigravity/conversation_summaries.db"),
                          "CREATE TABLE conversation_summaries (conversation_id TEXT, title TEXT, preview TEXT,"
                          " project_id TEXT, workspace_uris TEXT, parent_conversation_id TEXT, nesting_depth INTEGER,"
                          " agent_name TEXT);"
                          "CREATE TABLE conversation_parents (conversation_id TEXT, parent_id TEXT);"
                          "INSERT INTO conversation_summaries VALUES ('root-conv', 'Ship the release', NULL, "
                          "'outside-of-project', '[\"file://" + workspace_ + "\"]', NULL, 0, NULL);");
  conversation_ = "sub-conv";
  std::vector<std::string> uids;
  for (int i = 0; i < 2; ++i) {
    // This payload is built without transcript or workspace members, so the workspace path
    // expected below can only come from the root's row in the database.
    ParseResult r = call("antigravity", "Stop",
                         testing::JSONText({{"conversationId", "sub-conv"},
                                            {"turnId", "t-7"},
                                            {"lastUserInput", "Run the tests"},
                                            {"lastResponse", "All green"}}));
    ASSERT_TRUE(r.Event);
    EXPECT_EQ(r.Event->SessionID, "root-conv");
    // The event goes to the root session, but the state stays under the sub-agent's own key, apart
    // from the root's offset and turn count.
    EXPECT_EQ(r.StateKey, "sub-conv");
    EXPECT_EQ(metaText(r, "subagent_session_id"), "sub-conv");
    EXPECT_EQ(metaText(r, "parent_conversation_id"), "root-conv");
    EXPECT_EQ(metaText(r, "subagent_name"), "tester");
    EXPECT_EQ(metaText(r, "conversation_title"), "Ship the release");
    EXPECT_EQ(meta(r, "antigravity_project_id"), nullptr);  // outside-of-project
    EXPECT_EQ(r.Event->Project.WorkspacePath, workspace_);
    uids.push_back(r.Event->EventUID);
  }
  EXPECT_EQ(uids[0], uids[1]);
  // Four characters of "evt_" and 24 more.
  EXPECT_EQ(uids[0].size(), 28u);
  EXPECT_TRUE(uids[0].starts_with("evt_"));
}

TEST_F(AntigravityTest, BadInputStillYieldsTheTurn) {
  // Unknown and damaged records, an unreadable database and no project files at all.
  WriteFile(gemini("antigravity/conversation_summaries.db"), "garbage, not sqlite");
  // Only the fifth line has something to give: its status and content stand at the top level with
  // no payload around them. Its tool_calls is a text, which must yield no tools without costing
  // the reply.
  AppendFile(transcript_,
             "[1,2,3]\n"
             "not json at all\n"
             R"({"type":"CHECKPOINT","content":"x"})" "\n"
             R"({"type":"PLANNER_RESPONSE","payload":"DONE"})" "\n"
             R"({"type":"PLANNER_RESPONSE","status":"DONE","content":"Done anyway","tool_calls":"not a list"})" "\n"
             R"({"type":"USER_INPUT"})" "\n");
  ParseResult r = hook("Stop", {{"lastUserInput", "Fix it"}});
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Stdout, R"({"decision":"allow"})");
  EXPECT_EQ(r.Event->Prompt, "Fix it");
  EXPECT_EQ(r.Event->ResponseSummary, "Done anyway");
  EXPECT_THAT(*r.Event->ToolsUsed, IsEmpty());
  EXPECT_EQ(metaText(r, "conversation_title"), "");

  // A transcript that cannot be read gives the payload's turn and keeps the offset.
  const int64_t offset = savedState("antigravity", "conv-1").TranscriptOffset;
  ASSERT_TRUE(base::MkdirAll(dir_.at("home/dir-not-file")));
  // A directory stands where the transcript should be, so reading it as a file fails.
  transcript_ = dir_.at("home/dir-not-file");
  ParseResult unreadable = hook("Stop", {{"lastResponse", "payload only"}});
  ASSERT_TRUE(unreadable.Event);
  EXPECT_EQ(unreadable.Event->ResponseSummary, "payload only");
  EXPECT_EQ(savedState("antigravity", "conv-1").TranscriptOffset, 0);  // a new path restarts at 0
  // Shows that the first Stop did move forward through the damaged lines, so the 0 above is a real
  // reset and not a value that never changed.
  EXPECT_GT(offset, 0);

  // A payload that is not an object still gets the reply.
  ParseInput input;
  // Calls Parse directly, because hook can only send well-formed JSON.
  input.Agent = "antigravity";
  input.EventName = "Stop";
  input.Stdin = "{not json";
  auto [bad, status] = Parse(input);
  // The error status and the result come back together, so the caller can still print the reply
  // that the hook waits for.
  EXPECT_FALSE(status);
  EXPECT_FALSE(bad.Emit);
  EXPECT_EQ(bad.Stdout, R"({"decision":"allow"})");
}

TEST(ExtractAntigravityToolCalls, NamesAndFilesOfEveryForm) {
  auto calls = json::Parse(R"([
    {"function":{"name":"edit","arguments":"{\"file_path\":\"/a.txt\"}"}},
    {"tool_name":"grep","input":{"paths":["/b","/c"]}},
    {"toolName":"edit","parameters":{"TargetFile":"/d"},"file":"/e"},
    {"name":" ","function":{"name":"run"}},
    "not an object", 7
  ])");
  ASSERT_TRUE(calls);
  std::vector<std::string> tools, files;
  ExtractAntigravityToolCalls(*calls, tools, files);
  // "edit" is named by two entries and kept once. The blank name in the fourth entry gives way to
  // the name inside its function, and the text and the number are passed over.
  EXPECT_THAT(tools, ElementsAre("edit", "grep", "run"));
  // Files are found in arguments written as JSON text, in lists, and beside the parameters, as
  // "/e" is.
  EXPECT_THAT(files, ElementsAre("/a.txt", "/b", "/c", "/d", "/e"));

  // An object in place of a list adds nothing, and the names collected before stay, since the
  // extractor does not clear its outputs.
  ExtractAntigravityToolCalls(json::Value(json::Object{}), tools, files);
  EXPECT_EQ(tools.size(), 3u);
}

}  // namespace
}  // namespace tavoro::parser
