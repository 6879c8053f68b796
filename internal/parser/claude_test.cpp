/*
 * Checks the Claude Code parser by playing a session: tests append lines to a transcript file,
 * fire hooks through the fixture and look at the event, the reply and the saved cursor. State
 * lasts between the calls of one test, so a Stop sees only what was appended since the last
 * successful read, and turn numbers follow from the prompts sent before it. The clock now_ moves
 * only when a test moves it. The two tests at the end call the content and usage functions
 * directly with small values whose results can be worked out by hand.
 */
#include "internal/parser/claude.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::AppendFile;
using testing::JSONText;
using testing::WriteFile;

// Reports text that does not parse as a test failure but returns a default value, so the calling
// test runs on.
json::Value parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Content and usage are pasted in as raw JSON, so a plain text reply has to bring its own quotes.
// The id and model are quoted here. An empty id, model or usage leaves that member out altogether,
// which is how lines without an id are made.
std::string assistantLine(std::string_view id, std::string_view model, std::string_view content,
                          std::string_view usage) {
  std::string line = R"({"type":"assistant","message":{"role":"assistant")";
  if (!id.empty()) line += R"(,"id":")" + std::string(id) + "\"";
  if (!model.empty()) line += R"(,"model":")" + std::string(model) + "\"";
  line += R"(,"content":)" + std::string(content);
  if (!usage.empty()) line += R"(,"usage":)" + std::string(usage);
  return line + "}}\n";
}

class ClaudeTest : public testing::HookTest {
 protected:
  // Writes the two git files by hand, so no git program is needed to set up the repository. The
  // project key h.example/team/app comes from the remote address without its .git ending, and the
  // branch main from HEAD.
  void SetUp() override {
    WriteFile(workspace_ + "/.git/config", "[remote \"origin\"]\n\turl = https://h.example/team/app.git\n");
    WriteFile(workspace_ + "/.git/HEAD", "ref: refs/heads/main\n");
  }

  ParseResult hook(std::string_view event, std::initializer_list<std::pair<std::string, json::Value>> extra = {}) {
    json::Object payload;
    payload.Set("session_id", "sess-1");
    payload.Set("transcript_path", transcript_);
    payload.Set("cwd", workspace_);
    payload.Set("hook_event_name", std::string(event));
    for (const auto& [k, v] : extra) payload.Set(k, v);
    // The event name passed to call is empty, so the parser has to take it from hook_event_name in
    // the payload.
    return call("claude-code", "", json::Write(json::Value(std::move(payload))));
  }

  std::string transcript_ = dir_.at("home/.claude/projects/app/sess-1.jsonl");
  std::string workspace_ = dir_.at("home/src/app");
};

// The lines of msg_1 reach totals of 15, 30 and 130, and the last one counts. Both lines of msg_2
// total 10, so the one with 7 output tokens beats the one with 5. Together that is 10 + 3 input,
// 20 + 7 output and 100 cache tokens, 140 in all.
TEST_F(ClaudeTest, PromptThenStopBuildsTheTurnFromTheTranscript) {
  // The prompt hook does not read the transcript, so this line is still unread at the Stop, whose
  // payload has no prompt. The prompt checked there comes from here.
  AppendFile(transcript_, R"({"type":"user","message":{"role":"user","content":"Refactor the parser"}})" "\n");
  ParseResult prompt = hook("UserPromptSubmit", {{"prompt", "Refactor the parser"}});
  ASSERT_TRUE(prompt.Emit);
  ASSERT_TRUE(prompt.Event);
  EXPECT_EQ(prompt.Stdout, "{}");
  EXPECT_EQ(prompt.StateKey, "sess-1");
  EXPECT_EQ(prompt.Event->HookEvent, "prompt_submit");
  EXPECT_EQ(prompt.Event->Prompt, "Refactor the parser");
  EXPECT_EQ(prompt.Event->Status, "submitted");
  EXPECT_EQ(prompt.Event->TurnID, "turn-1");
  EXPECT_EQ(prompt.Event->Project.Key, "h.example/team/app");
  EXPECT_EQ(prompt.Event->Project.GitBranch, "main");

  // What Claude Code appends during the turn: a meta line, repeated lines of one message with growing
  // usage, a second message, a title and a line that is not JSON.
  AppendFile(transcript_,
             R"({"type":"user","isMeta":true,"message":{"content":"meta caveat"}})" "\n"
             + assistantLine("msg_1", "claude-a", R"([{"type":"text","text":"Reading the file."},{"type":"tool_use","name":"Read","input":{"file_path":"/src/app/parse.cpp"}}])",
                             R"({"input_tokens":10,"output_tokens":5})")
             + assistantLine("msg_1", "claude-a", R"([{"type":"text","text":"Reading the file."}])",
                             R"({"input_tokens":10,"output_tokens":20})")
             + assistantLine("msg_1", "claude-a", R"([{"type":"text","text":"Reading the file."}])",
                             R"({"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":100})")
             + "not json at all\n"
             + assistantLine("msg_2", "claude-b", R"([{"type":"tool_use","name":"Edit","input":{"file_path":"/src/app/parse.cpp"}},{"type":"tool_use","name":"Write","input":"{\"file_path\":\"/src/app/new.cpp\"}"},{"type":"text","text":"Done: split the parser."}])",
                             R"({"input_tokens":3,"output_tokens":7})")
             + assistantLine("msg_2", "claude-b", R"([])", R"({"input_tokens":5,"output_tokens":5})")
             + R"({"type":"ai-title","aiTitle":"Parser refactor"})" "\n");

  now_ += std::chrono::seconds(4);
  // The flag is false on purpose: it must appear in RawMeta as false and not be left out.
  ParseResult stop = hook("Stop", {{"stop_hook_active", false}});
  ASSERT_TRUE(stop.Emit);
  ASSERT_TRUE(stop.Event);
  const model::Event& e = *stop.Event;
  EXPECT_EQ(e.HookEvent, "turn_complete");
  EXPECT_EQ(e.TurnID, "turn-1");
  EXPECT_EQ(e.DurationMs, 4000);
  // The last line with a model decides, although most lines name claude-a.
  EXPECT_EQ(e.Model, "claude-b");
  EXPECT_EQ(e.Prompt, "Refactor the parser");
  EXPECT_EQ(e.ResponseSummary, "Done: split the parser.");
  EXPECT_EQ(e.WorkSummary, "Done: split the parser.");
  EXPECT_THAT(*e.ToolsUsed, ElementsAre("Read", "Edit", "Write"));
  // Read and Edit name the same file, which is listed once. The input of Write is JSON inside a
  // text and has to be opened to find new.cpp.
  EXPECT_THAT(*e.FilesTouched, ElementsAre("/src/app/parse.cpp", "/src/app/new.cpp"));
  // msg_1 counts once with its largest total; msg_2's equal totals keep the copy with more output.
  EXPECT_EQ(e.Tokens, (model::TokenUsage{13, 27, 100, 0, 0, 140}));
  EXPECT_EQ(e.Status, "completed");
  EXPECT_EQ(e.Timestamp, "2026-01-01T00:00:04Z");
  ASSERT_TRUE(e.RawMeta);
  // The whole object is compared, so a missing entry or an unexpected extra one fails here.
  EXPECT_EQ(json::Value(*e.RawMeta),
            parsed(JSONText({{"raw_event", "Stop"},
                             {"transcript_path", transcript_},
                             {"conversation_title", "Parser refactor"},
                             {"stop_hook_active", false}})));

  state::SessionState saved = savedState("claude-code", "sess-1");
  auto size = base::Stat(transcript_);
  ASSERT_TRUE(size);
  // The cursor stands at the very end, past the line that is not JSON, so that line cannot hold up
  // later reads.
  EXPECT_EQ(saved.TranscriptOffset, size->size);
  EXPECT_EQ(saved.TurnCount, 1);

  // Nothing new: the finished turn is still reported, from the payload alone, and the cursor stays.
  ParseResult again = hook("Stop", {{"status", "completed"}});
  ASSERT_TRUE(again.Event);
  EXPECT_EQ(again.Event->Status, "completed");
  EXPECT_EQ(again.Event->TurnID, "turn-1");
  EXPECT_EQ(again.Event->ResponseSummary, "");
  EXPECT_EQ(again.Event->Tokens, model::TokenUsage{});
  EXPECT_EQ(again.Stdout, "{}");
  EXPECT_EQ(savedState("claude-code", "sess-1").TranscriptOffset, size->size);
}

TEST_F(ClaudeTest, HalfWrittenLineIsReportedOnlyOnceComplete) {
  hook("UserPromptSubmit", {{"prompt", "go"}});
  std::string line = assistantLine("m1", "claude-a", R"([{"type":"text","text":"finished answer"}])", "");
  // Half a record without its line feed, as a hook finds it when it fires in the middle of a
  // write.
  AppendFile(transcript_, line.substr(0, line.size() / 2));
  ParseResult early = hook("Stop");
  ASSERT_TRUE(early.Event);
  EXPECT_EQ(early.Event->ResponseSummary, "");  // the cut line is not reported, not even in part

  AppendFile(transcript_, line.substr(line.size() / 2));
  // The answer appears only if the earlier Stop left its offset at the start of the cut line. Had
  // it moved to the end of the file, this read would begin inside the record and lose it.
  ParseResult later = hook("Stop");
  ASSERT_TRUE(later.Event);
  EXPECT_EQ(later.Event->ResponseSummary, "finished answer");
}

TEST_F(ClaudeTest, PromptChoiceAndPayloadPrecedence) {
  AppendFile(transcript_,
             R"({"type":"user","isMeta":true,"message":{"content":"never the prompt"}})" "\n"
             R"({"type":"user","message":{"content":[{"type":"text","text":"<system-reminder>todo</system-reminder>"}]}})" "\n"
             R"({"type":"user","message":{"content":[{"type":"tool_result","content":"output"}]}})" "\n"
             R"({"type":"user","message":{"content":[{"type":"text","text":"first real"},{"type":"text","text":"second block"}]}})" "\n"
             R"({"type":"user","message":{"content":"later prompt"}})" "\n" +
                 assistantLine("", "claude-a", R"("transcript reply")", ""));
  // The first three user lines give no prompt: one is meta, one is a reminder that cleans to
  // nothing, and one holds only a tool result. The fourth wins, and the later prompt is ignored.
  // For reply and model the payload beats the transcript, and the model name is trimmed.
  ParseResult stop = hook("Stop", {{"last_assistant_message", "payload reply"}, {"model", " claude-p "}});
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->Prompt, "first real\nsecond block");
  EXPECT_EQ(stop.Event->ResponseSummary, "payload reply");
  EXPECT_EQ(stop.Event->Model, "claude-p");
  EXPECT_EQ(stop.Event->TurnID, "");  // no prompt was counted
  EXPECT_EQ(stop.Event->DurationMs, 0);
}

TEST_F(ClaudeTest, TurnIdsAndDurations) {
  hook("UserPromptSubmit", {{"prompt", "one"}});
  hook("UserPromptSubmit", {{"prompt", "<system-reminder>only scaffolding</system-reminder>"}});
  // The scaffolding prompt neither raised the count nor replaced the stamp, so the Stop below
  // still measures 1500 ms from prompt "one".
  EXPECT_EQ(savedState("claude-code", "sess-1").TurnCount, 1);
  now_ += std::chrono::milliseconds(1500);
  ParseResult first = hook("Stop", {{"last_assistant_message", "a"}});
  EXPECT_EQ(first.Event->TurnID, "turn-1");
  EXPECT_EQ(first.Event->DurationMs, 1500);

  hook("UserPromptSubmit", {{"prompt", "two"}});
  // Both the duration and the turn id in the payload override what the cursor would give.
  ParseResult second = hook("Stop", {{"last_assistant_message", "b"}, {"duration_ms", 777}, {"turn_id", "t-x"}});
  EXPECT_EQ(second.Event->TurnID, "t-x");
  EXPECT_EQ(second.Event->DurationMs, 777);
  ParseResult third = hook("SessionEnd");
  ASSERT_TRUE(third.Event);  // a session end is reported even with nothing new
  // Prompt "two" was counted even though its Stop reported t-x, so without an id in the payload
  // the counted number shows again.
  EXPECT_EQ(third.Event->TurnID, "turn-2");
  EXPECT_EQ(third.Event->Status, "ended");
  EXPECT_EQ(third.Event->WorkSummary, "Session ended");
}

TEST_F(ClaudeTest, ScaffoldingOnlyPromptRecordsNothing) {
  ParseResult r = hook("UserPromptSubmit", {{"prompt", "<command-name>/clear</command-name><command-args></command-args>"}});
  EXPECT_FALSE(r.Emit);
  EXPECT_FALSE(r.Event);
  // Not even the state directory may appear, which shows that the call ended before anything was
  // saved.
  EXPECT_FALSE(base::Exists(dir_.at("state")));  // nothing saved
}

TEST_F(ClaudeTest, NewTranscriptPathIsReadFromItsStart) {
  AppendFile(transcript_, assistantLine("", "", R"("old reply")", ""));
  ASSERT_TRUE(hook("Stop").Event);
  std::string moved = dir_.at("home/.claude/projects/app/sess-1-resumed.jsonl");
  // This line is exactly as long as the one in the old file. With the old offset kept, the read
  // would start at the end of the new file and find nothing.
  AppendFile(moved, assistantLine("", "", R"("new reply")", ""));
  transcript_ = moved;
  ParseResult r = hook("Stop");
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->ResponseSummary, "new reply");
  state::SessionState saved = savedState("claude-code", "sess-1");
  EXPECT_EQ(saved.TranscriptPath, moved);
}

TEST_F(ClaudeTest, UsageWithoutIdsAndCountsOutsideInt64) {
  // The first two lines are identical but have no id, so both count and give 20 input tokens. The
  // values 1e30 and -4 are not usable counts and add nothing to that.
  AppendFile(transcript_, assistantLine("", "", R"("a")", R"({"input_tokens":10,"output_tokens":5})") +
                              assistantLine("", "", R"("a")", R"({"input_tokens":10,"output_tokens":5})") +
                              assistantLine("", "", R"("b")",
                                            R"({"input_tokens":1e30,"output_tokens":9223372036854775807})") +
                              assistantLine("", "", R"("c")",
                                            R"({"input_tokens":-4,"output_tokens":9223372036854775807})"));
  ParseResult r = hook("Stop");
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->Tokens.InputTokens, 20);
  // Two outputs of the largest int64 and another 10 are added up here. The sum has to stop at the
  // limit and not wrap around to a negative number, and the total likewise.
  EXPECT_EQ(r.Event->Tokens.OutputTokens, INT64_MAX);
  EXPECT_EQ(r.Event->Tokens.TotalTokens, INT64_MAX);
}

TEST_F(ClaudeTest, UnreadableTranscriptsStillReply) {
  std::string fifo = dir_.at("fifo.jsonl");
  // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so a
  // parser that opened it like a plain file would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A pipe, a directory and an endless device cover three ways a path can exist without being a
  // readable transcript. /dev/zero never ends and never yields a line feed, so reading on to the
  // next line would not finish.
  for (const std::string& path : {fifo, dir_.at("home"), std::string("/dev/zero")}) {
    transcript_ = path;
    ParseResult r = hook("Stop", {{"last_assistant_message", "from payload"}});
    EXPECT_EQ(r.Stdout, "{}");
    ASSERT_TRUE(r.Event) << path;
    EXPECT_EQ(r.Event->ResponseSummary, "from payload");
    EXPECT_EQ(r.Event->Tokens, model::TokenUsage{});
    EXPECT_TRUE(r.Event->ToolsUsed->empty());
    // A failed read must leave the offset alone, or a later read of the same path would start too
    // far in.
    EXPECT_EQ(savedState("claude-code", "sess-1").TranscriptOffset, 0) << path;
    // Nothing from the transcript, nothing in the payload: the finished turn is still reported.
    ParseResult bare = hook("Stop");
    ASSERT_TRUE(bare.Event) << path;
    EXPECT_EQ(bare.Event->ResponseSummary, "") << path;
  }
}

TEST(AnthropicContent, TextToolsAndFiles) {
  // Covers a type with spaces around it, a text that is blank after trimming, the same tool called
  // twice, one file named in two inputs, a tool with a blank name and a loose text in the list.
  // Two texts, one tool and two files remain.
  json::Value content = parsed(R"([{"type":"text","text":"  one "},{"type":" text ","text":"two"},
      {"type":"text","text":"   "},{"type":"tool_use","name":"Read","input":{"file_path":"/a"}},
      {"type":"tool_use","name":"Read","input":{"paths":["/a","/b"]}},{"type":"tool_use","name":" "},"loose"])");
  EXPECT_EQ(ExtractAnthropicContentText(&content), "one\ntwo");
  AssistantContent got = ExtractAnthropicAssistantContent(&content);
  EXPECT_EQ(got.text, "one\ntwo");
  EXPECT_THAT(got.tools, ElementsAre("Read"));
  EXPECT_THAT(got.files, ElementsAre("/a", "/b"));

  json::Value text("  plain  ");
  // Content that is plain text is trimmed and used whole, while a number or a null pointer gives
  // an empty text.
  EXPECT_EQ(ExtractAnthropicAssistantContent(&text).text, "plain");
  json::Value number(int64_t{3});
  EXPECT_EQ(ExtractAnthropicContentText(&number), "");
  EXPECT_EQ(ExtractAnthropicContentText(nullptr), "");
}

TEST(ClaudeMessageUsage, OncePerMessageId) {
  MessageUsage by_message;
  model::TokenUsage unidentified;
  AddClaudeMessageUsage("m1", {10, 5, 0, 0, 0, 0}, by_message, unidentified);
  // The spaces around the id are trimmed, so this lands on the row of m1 and raises its total from
  // 15 to 50. The next call totals only 30 and changes nothing, although it comes later.
  AddClaudeMessageUsage(" m1 ", {10, 40, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("m1", {10, 20, 0, 0, 0, 0}, by_message, unidentified);
  // Usage with nothing but zeros makes no row, which is why four ids are held at the end and m2 is
  // not among them.
  AddClaudeMessageUsage("m2", {0, 0, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("", {1, 1, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("", {1, 1, 0, 0, 0, 0}, by_message, unidentified);
  // Equal totals: the copy with more output counts, whichever came first.
  AddClaudeMessageUsage("m3", {5, 5, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("m3", {3, 7, 0, 0, 0, 0}, by_message, unidentified);
  // Same pair as m3 in the opposite order, so the result cannot depend on which line came first.
  AddClaudeMessageUsage("m4", {3, 7, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("m4", {5, 5, 0, 0, 0, 0}, by_message, unidentified);
  // An id that sorts before those already held gets a row of its own, then is found again.
  AddClaudeMessageUsage("m0", {1, 0, 0, 0, 0, 0}, by_message, unidentified);
  AddClaudeMessageUsage("m0", {2, 0, 0, 0, 0, 0}, by_message, unidentified);
  ASSERT_EQ(by_message.size(), 4u);
  EXPECT_EQ(by_message.at("m0"), (model::TokenUsage{2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(by_message.at("m1"), (model::TokenUsage{10, 40, 0, 0, 0, 50}));
  EXPECT_EQ(by_message.at("m3"), (model::TokenUsage{3, 7, 0, 0, 0, 10}));
  EXPECT_EQ(by_message.at("m4"), (model::TokenUsage{3, 7, 0, 0, 0, 10}));
  // Calls without an id are added up and never compared, so two equal ones count twice: 2 in, 2
  // out, 4 in total.
  EXPECT_EQ(unidentified, (model::TokenUsage{2, 2, 0, 0, 0, 4}));
  // Input is 2 + 10 + 3 + 3 from the rows plus 2 without an id, which is 20. Output is 0 + 40 + 7
  // + 7 plus 2, which is 56, and the two make 76.
  EXPECT_EQ(SumClaudeMessageUsage(by_message, unidentified), (model::TokenUsage{20, 56, 0, 0, 0, 76}));
}

}  // namespace
}  // namespace tavoro::parser
