#include "internal/parser/workbuddy.h"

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

json::Object object(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v && v->IsObject()) << text;
  return v && v->IsObject() ? v->AsObject() : json::Object{};
}

model::TokenUsage usage(int64_t in, int64_t out, int64_t cache, int64_t creation, int64_t reasoning, int64_t total) {
  return {in, out, cache, creation, reasoning, total};
}

TEST(ExtractWorkBuddyUsage, ProviderRecords) {
  struct Case {
    const char* name;
    const char* provider_data;
    model::TokenUsage want;
  };
  for (const Case& c : std::vector<Case>{
           {"cache hits leave the input", R"({"rawUsage":{"prompt_tokens":100,"prompt_cache_hit_tokens":30,"completion_tokens":5}})",
            usage(70, 5, 30, 0, 0, 105)},
           {"miss count is the input",
            R"({"rawUsage":{"prompt_tokens":100,"prompt_cache_hit_tokens":30,"prompt_cache_miss_tokens":60,"completion_tokens":5}})",
            usage(60, 5, 30, 0, 0, 95)},
           {"camel-case usage with detail lists",
            R"({"usage":{"inputTokens":50,"outputTokens":10,"inputTokensDetails":[{"cachedTokens":15},{"cached_tokens":5},7],)"
            R"("outputTokensDetails":[{"reasoningTokens":4}]}})",
            usage(30, 10, 20, 0, 4, 64)},
           {"raw record completed by usage",
            R"({"rawUsage":{"prompt_tokens":40},"usage":{"outputTokens":6,"totalTokens":99,"inputTokensDetails":[{"cachedTokens":8}]}})",
            usage(32, 6, 8, 0, 0, 99)},
           {"nested details of the raw record",
            R"({"rawUsage":{"input_tokens":20,"prompt_tokens_details":{"cached_tokens":5},"completion_tokens_details":)"
            R"({"reasoning_tokens":3},"prompt_cache_write_tokens":2}})",
            usage(15, 0, 5, 2, 3, 25)},
           {"more hits than input keeps the input", R"({"rawUsage":{"prompt_tokens":10,"cache_read_input_tokens":30}})",
            usage(10, 0, 30, 0, 0, 40)},
           {"negative counters", R"({"usage":{"input_tokens":-5,"output_tokens":3}})", usage(0, 3, 0, 0, 0, 3)},
           {"no usage object", R"({"rawUsage":"100","messageId":"m"})", usage(0, 0, 0, 0, 0, 0)},
       }) {
    json::Object pd = object(c.provider_data);
    EXPECT_EQ(ExtractWorkBuddyUsage(&pd), c.want) << c.name;
  }
  EXPECT_EQ(ExtractWorkBuddyUsage(nullptr), model::TokenUsage{});
}

TEST(AddWorkBuddyProviderUsage, OncePerMessageID) {
  MessageIDSet counted;
  model::TokenUsage total;
  json::Object with_id = object(R"({"messageId":" m1 ","usage":{"input_tokens":10,"output_tokens":1}})");
  json::Object same_id = object(R"({"messageId":"m1","usage":{"input_tokens":999}})");
  json::Object without_id = object(R"({"usage":{"input_tokens":2}})");
  json::Object empty = object(R"({"messageId":"m2","usage":{}})");
  for (const json::Object* pd : {&with_id, &same_id, &without_id, &without_id, &empty}) {
    AddWorkBuddyProviderUsage(pd, counted, total);
  }
  AddWorkBuddyProviderUsage(nullptr, counted, total);
  EXPECT_EQ(total, usage(14, 1, 0, 0, 0, 15));
  EXPECT_THAT(counted, ElementsAre("m1"));  // a record without tokens claims no id
}

TEST(WorkBuddyEntryReaders, RolesMetaAndText) {
  EXPECT_EQ(WorkBuddyEntryRole(nullptr), "");
  for (auto [entry, role] : std::vector<std::pair<const char*, const char*>>{
           {R"({"type":"Message","role":"Assistant"})", "assistant"},
           {R"({"type":"USER","role":"assistant"})", "user"},
           {R"({"type":" ","role":"User"})", "user"},
           {R"({"type":"message"})", ""},
       }) {
    json::Object e = object(entry);
    EXPECT_EQ(WorkBuddyEntryRole(&e), role) << entry;
  }
  for (auto [entry, is_meta] : std::vector<std::pair<const char*, bool>>{
           {R"({"isMeta":true})", true},
           {R"({"providerData":{"isMeta":true}})", true},
           {R"({"isMeta":"true"})", false},
           {R"({"isMeta":1,"providerData":{"isMeta":"yes"}})", false},
       }) {
    json::Object e = object(entry);
    EXPECT_EQ(IsWorkBuddyMetaMessage(&e), is_meta) << entry;
  }
  auto content = json::Parse(R"([{"type":"input_text","text":" a "},{"type":"image","text":"no"},{"text":"b"},)"
                             R"({"type":" TEXT ","text":"c"},{"type":"output_text","text":5},"d"])");
  EXPECT_EQ(ExtractWorkBuddyText(&*content), "a\nb\nc");
  json::Value text(" plain ");
  EXPECT_EQ(ExtractWorkBuddyText(&text), "plain");
  json::Value number(3);
  EXPECT_EQ(ExtractWorkBuddyText(&number), "");
}

class WorkBuddyTest : public testing::HookTest {
 protected:
  ParseResult hook(std::string_view event, std::initializer_list<std::pair<std::string, json::Value>> extra = {}) {
    json::Object payload;
    payload.Set("session_id", session_);
    payload.Set("transcript_path", transcript_);
    if (!workspace_.empty()) payload.Set("cwd", workspace_);
    for (const auto& [k, v] : extra) payload.Set(k, v);
    return call("workbuddy", event, json::Write(json::Value(std::move(payload))));
  }
  std::string home(std::string_view rel) const { return dir_.at("home/" + std::string(rel)); }

  std::string session_ = "wb-1";
  std::string transcript_ = dir_.at("home/.workbuddy/sessions/wb-1.jsonl");
  std::string workspace_ = dir_.at("home/src/app");
};

TEST_F(WorkBuddyTest, TurnFromTheTranscriptCountsEachProviderMessageOnce) {
  ASSERT_TRUE(base::MkdirAll(workspace_));
  ParseResult prompt = hook("UserPromptSubmit", {{"prompt", "<user_query>Tidy the imports</user_query>"}});
  ASSERT_TRUE(prompt.Emit && prompt.Event);
  EXPECT_EQ(prompt.Event->Prompt, "Tidy the imports");
  EXPECT_EQ(prompt.Event->TurnID, "turn-1");
  EXPECT_EQ(prompt.Stdout, "{}");

  AppendFile(transcript_,
             R"({"type":"ai-title","aiTitle":"Import cleanup"})" "\n"
             R"({"type":"user","isMeta":"true","content":"<user_query>Tidy the imports</user_query>"})" "\n"
             R"({"type":"user","isMeta":true,"content":"meta text"})" "\n"
             R"({"type":"reasoning","providerData":{"model":"from-a-reasoning-entry","messageId":"r"}})" "\n"
             R"({"type":"function_call","name":"edit_file","arguments":"{\"file_path\":\"/src/app/a.ts\"}",)"
             R"("providerData":{"messageId":"m1","requestModelId":"glm-x","rawUsage":{"prompt_tokens":100,"prompt_cache_hit_tokens":30,"completion_tokens":5}}})" "\n"
             R"({"type":"function_call","name":"read_file","arguments":{"path":"/src/app/b.ts"},)"
             R"("providerData":{"messageId":"m1","rawUsage":{"prompt_tokens":100,"prompt_cache_hit_tokens":30,"completion_tokens":5}}})" "\n"
             R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Imports tidied."}],)"
             R"("providerData":{"messageId":"m1","rawUsage":{"prompt_tokens":100,"prompt_cache_hit_tokens":30,"completion_tokens":5}}})" "\n"
             R"({"type":"message","role":"assistant","content":"Planning…","providerData":{"skipRun":true,"model":"glm-skip",)"
             R"("usage":{"input_tokens":4,"output_tokens":1}}})" "\n"
             R"({"type":"assistant","usage":{"input_tokens":1},"content":"no provider"})" "\n"
             R"({"type":"assistant","usage":{"input_tokens":1},"content":"no provider again"})" "\n");
  now_ += std::chrono::seconds(12);
  ParseResult stop = hook("Stop");
  ASSERT_TRUE(stop.Emit && stop.Event);
  const model::Event& e = *stop.Event;
  EXPECT_EQ(e.HookEvent, "turn_complete");
  EXPECT_EQ(e.Prompt, "Tidy the imports");
  EXPECT_EQ(e.ResponseSummary, "no provider again");
  EXPECT_EQ(e.Model, "glm-skip");
  // m1 once (70 + 30 cached + 5), the skipped run (4 + 1) and two entries without provider data.
  EXPECT_EQ(e.Tokens, usage(76, 6, 30, 0, 0, 112));
  EXPECT_THAT(*e.ToolsUsed, ElementsAre("edit_file", "read_file"));
  EXPECT_THAT(*e.FilesTouched, ElementsAre("/src/app/a.ts", "/src/app/b.ts"));
  EXPECT_EQ(e.DurationMs, 12000);
  EXPECT_EQ(e.TurnID, "turn-1");
  EXPECT_EQ(e.Project.WorkspacePath, workspace_);
  EXPECT_EQ(e.RawMeta->Find("conversation_title")->AsString(), "Import cleanup");
  EXPECT_EQ(stop.StateKey, "wb-1");
  EXPECT_EQ(savedState("workbuddy", "wb-1").TranscriptOffset, base::Stat(transcript_)->size);
}

TEST_F(WorkBuddyTest, SkippedRunGivesModelAndUsageButNoAnswer) {
  AppendFile(transcript_,
             R"({"type":"message","role":"assistant","content":"real answer","providerData":{"messageId":"a"}})" "\n"
             R"({"type":"message","role":"assistant","content":"draft","providerData":{"skipRun":true,"model":"m-skip",)"
             R"("messageId":"b","usage":{"input_tokens":4}}})" "\n");
  ParseResult stop = hook("Stop");
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->ResponseSummary, "real answer");
  EXPECT_EQ(stop.Event->Model, "m-skip");
  EXPECT_EQ(stop.Event->Tokens.TotalTokens, 4);
}

TEST_F(WorkBuddyTest, PayloadUsageWinsOverTheTranscript) {
  AppendFile(transcript_, R"({"type":"message","role":"assistant","content":"x","providerData":{"usage":{"input_tokens":500}}})" "\n");
  ParseResult own = hook("Stop", {{"input_tokens", 7}, {"output_tokens", 1}});
  ASSERT_TRUE(own.Event);
  EXPECT_EQ(own.Event->Tokens, usage(7, 1, 0, 0, 0, 8));

  AppendFile(transcript_, R"({"type":"message","role":"assistant","content":"y","providerData":{"usage":{"input_tokens":500}}})" "\n");
  ParseResult nested = hook("Stop", {{"usage", "not an object"}, {"token_usage", json::Object{}}});
  ASSERT_TRUE(nested.Event);
  EXPECT_EQ(nested.Event->Tokens.TotalTokens, 500);
}

TEST_F(WorkBuddyTest, PromptsNumberTurnsAndEmptyOnesRecordNothing) {
  ParseResult reminder = hook("UserPromptSubmit", {{"prompt", "<system-reminder>be brief</system-reminder>  "}});
  EXPECT_FALSE(reminder.Emit);
  EXPECT_FALSE(reminder.Event);
  EXPECT_EQ(reminder.StateKey, "");
  EXPECT_EQ(savedState("workbuddy", "wb-1"), state::SessionState{});

  for (int turn = 1; turn <= 3; ++turn) {
    ParseResult p = hook("UserPromptSubmit", {{"user_prompt", "step " + std::to_string(turn)}});
    ASSERT_TRUE(p.Event);
    EXPECT_EQ(p.Event->TurnID, "turn-" + std::to_string(turn));
  }
  ParseResult stop = hook("Stop", {{"last_assistant_message", "done"}});
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->TurnID, "turn-3");
  EXPECT_EQ(stop.Event->DurationMs, 0);  // the clock did not move
}

TEST_F(WorkBuddyTest, NewTranscriptPathIsReadFromItsStart) {
  AppendFile(transcript_, R"({"type":"user","content":"first file"})" "\n");
  ASSERT_TRUE(hook("Stop").Event);
  const std::string other = dir_.at("home/.workbuddy/sessions/wb-1-b.jsonl");
  WriteFile(other, R"({"type":"user","message":{"content":[{"type":"text","text":"second file"}]}})" "\n");
  transcript_ = other;
  ParseResult stop = hook("Stop");
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->Prompt, "second file");
  EXPECT_EQ(savedState("workbuddy", "wb-1").TranscriptOffset, base::Stat(other)->size);
}

// An ordinary workspace is named from the display names alone; sqlite3 is not run.
TEST_F(WorkBuddyTest, OrdinaryWorkspaceNeedsNoDatabase) {
  ASSERT_TRUE(base::MkdirAll(workspace_));
  WriteFile(home(".codebuddy/workspace-display-names.json"),
            R"({"workspaces":{"w":{"path":")" + workspace_ + R"(","displayName":"My App"}}})");
  testing::TempDir bin;
  testing::WriteFakeSQLite(bin.path(), bin.at("runs"), "exit 1");
  testing::PathPrefix path(bin.path());
  ParseResult stop = hook("Stop", {{"response", "ok"}});
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->Project.Name, "My App");
  EXPECT_EQ(stop.Event->Project.Key, "app");
  EXPECT_EQ(testing::CountLines(bin.at("runs")), 0);
}

TEST_F(WorkBuddyTest, DatedScratchFolderIsATemporarySession) {
  workspace_ = dir_.at("home/WorkBuddy/2026-02-03-09-15-00");
  ASSERT_TRUE(base::MkdirAll(workspace_));
  testing::CreateDatabase(home(".workbuddy-ai/workbuddy.db"),
                          "CREATE TABLE spaces (id TEXT, name TEXT, primary_folder_path TEXT, create_folder_path TEXT);"
                          "CREATE TABLE sessions (id TEXT, cwd TEXT, title TEXT, custom_title TEXT, model TEXT,"
                          " is_playground INTEGER, space_id TEXT);"
                          "INSERT INTO sessions VALUES ('wb-1', NULL, 'Quick  sketch', '', 'glm-db', 0, NULL);");
  ParseResult stop = hook("Stop", {{"response", "sketched"}});
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->Project.Key, "general");
  EXPECT_EQ(stop.Event->Project.Name, "临时会话 · Quick sketch");
  EXPECT_EQ(stop.Event->Project.WorkspacePath, workspace_);
  EXPECT_EQ(stop.Event->Project.GitRepo, "");
  EXPECT_EQ(stop.Event->Model, "glm-db");
  EXPECT_EQ(stop.Event->RawMeta->Find("conversation_title")->AsString(), "Quick sketch");

  // Without a database row the transcript's title names it.
  session_ = "wb-2";
  AppendFile(transcript_, R"({"type":"ai-title","title":"From the transcript"})" "\n");
  ParseResult second = hook("Stop");
  ASSERT_TRUE(second.Event);
  EXPECT_EQ(second.Event->Project.Name, "临时会话 · From the transcript");
}

// The user's configuration folder is read first, and the database is found there.
TEST_F(WorkBuddyTest, AgentConfigDirIsARoot) {
  const std::string custom = dir_.at("custom-codebuddy");
  workspace_ = "";
  testing::CreateDatabase(custom + "/workbuddy.db",
                          "CREATE TABLE spaces (id TEXT, name TEXT, primary_folder_path TEXT, create_folder_path TEXT);"
                          "CREATE TABLE sessions (id TEXT, cwd TEXT, title TEXT, custom_title TEXT, model TEXT,"
                          " is_playground INTEGER, space_id TEXT);"
                          "INSERT INTO sessions VALUES ('wb-1', '', 'Custom root', NULL, NULL, 1, NULL);");
  ParseInput input;
  input.Agent = "workbuddy";
  input.EventName = "SessionEnd";
  input.Stdin = testing::JSONText({{"sessionId", "wb-1"}});
  input.Store = &store_;
  input.Now = [this] { return now_; };
  input.UserHome = "  ";
  input.AgentConfigDir = " " + custom + " ";
  auto [result, status] = Parse(input);
  ASSERT_TRUE(status);
  ASSERT_TRUE(result.Event);
  EXPECT_EQ(result.Event->HookEvent, "session_end");
  EXPECT_EQ(result.Event->Status, "ended");
  EXPECT_EQ(result.Event->Project.Name, "临时会话 · Custom root");
}

TEST_F(WorkBuddyTest, BadInputStillYieldsTheTurn) {
  workspace_ = "";
  WriteFile(home(".workbuddy/workbuddy.db"), "not a database");
  WriteFile(home(".workbuddy/workspace-display-names.json"), "{broken");
  AppendFile(transcript_,
             "[\"an array\"]\n"
             "{\"half\": \n"
             R"({"type":"function_call","providerData":"not an object","arguments":12})" "\n"
             R"({"type":"session-meta","cwd":"/meta/cwd","content":"ignored"})" "\n"
             R"({"type":"assistant","message":"not an object","content":{"odd":true},"text":"plain text answer"})" "\n"
             R"({"type":42,"role":"user","content":[{"type":"text","text":"typed prompt"}]})" "\n");
  ParseResult stop = hook("Stop");
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->ResponseSummary, "plain text answer");
  EXPECT_EQ(stop.Event->Prompt, "typed prompt");
  EXPECT_EQ(stop.Event->Project.WorkspacePath, "/meta/cwd");  // the first folder an entry names
  EXPECT_THAT(*stop.Event->ToolsUsed, IsEmpty());

  // A transcript that cannot be read keeps its offset and the payload still makes the turn.
  const int64_t offset = savedState("workbuddy", "wb-1").TranscriptOffset;
  ASSERT_TRUE(base::Remove(transcript_));
  ASSERT_TRUE(base::MkdirAll(transcript_));  // the same path, now something that is not a file
  ParseResult unreadable = hook("Stop", {{"text", "payload answer"}});
  ASSERT_TRUE(unreadable.Event);
  EXPECT_EQ(unreadable.Event->ResponseSummary, "payload answer");
  EXPECT_EQ(savedState("workbuddy", "wb-1").TranscriptOffset, offset);
}

}  // namespace
}  // namespace tavoro::parser
