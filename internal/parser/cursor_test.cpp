/*
 * Drives the Cursor parser through the shared hook fixture, with payloads as JSON text and a
 * transcript that grows between calls. The tests rely on state kept from one call to the next: a
 * prompt starts the turn, later events read only the lines appended since, and the clock is moved
 * by hand. They cover completion from the transcript, precedence of payload values, and a blank
 * prompt.
 */
#include "internal/parser/cursor.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using testing::AppendFile;

class CursorTest : public testing::HookTest {
 protected:
  // The extra members are set after the defaults, so a test can add a field or override one of
  // them by using the same key.
  ParseResult hook(std::string_view event, std::initializer_list<std::pair<std::string, json::Value>> extra = {}) {
    json::Object payload;
    payload.Set("conversation_id", "conv-1");
    payload.Set("transcript_path", transcript_);
    payload.Set("workspace_roots", json::Array{json::Value(workspace_), json::Value(dir_.at("home/other"))});
    for (const auto& [k, v] : extra) payload.Set(k, v);
    return call("cursor", event, json::Write(json::Value(std::move(payload))));
  }

  // Only the path is set here; the file comes into being when a test first appends to it. Both
  // initializers use dir_ from the base class, which is constructed before these members.
  std::string transcript_ = dir_.at("home/.cursor/projects/p/agent-transcripts/conv-1.jsonl");
  std::string workspace_ = dir_.at("home/code/site");
};

TEST_F(CursorTest, PromptThenResponseFromTranscript) {
  ParseResult prompt = hook("beforeSubmitPrompt", {{"prompt", "  add a footer  "}});
  EXPECT_EQ(prompt.Stdout, R"({"continue":true})");
  ASSERT_TRUE(prompt.Event);
  EXPECT_EQ(prompt.Event->Prompt, "add a footer");
  EXPECT_EQ(prompt.Event->Project.WorkspacePath, workspace_);  // the first root
  EXPECT_EQ(prompt.Event->Project.Key, "site");

  // The lines cover the accepted shapes: a message with a content list, a flat user text, two
  // identical assistant entries, an event that counts because it carries tokens, and one that is
  // ignored because it has none.
  AppendFile(transcript_,
             R"({"role":"user","message":{"content":[{"type":"text","text":"first ask"}]}})" "\n"
             R"({"role":"user","text":"second ask"})" "\n"
             R"({"role":"assistant","message":{"model":"gpt-x","usage":{"input_tokens":4,"output_tokens":6},)"
             R"("content":[{"type":"tool_use","name":"edit_file","input":{"target_file":"src/footer.tsx"}}]}})" "\n"
             R"({"role":"assistant","message":{"model":"gpt-x","usage":{"input_tokens":4,"output_tokens":6},)"
             R"("content":[{"type":"tool_use","name":"edit_file","input":{"target_file":"src/footer.tsx"}}]}})" "\n"
             R"({"type":"event","input_tokens":3,"response":"Footer added."})" "\n"
             R"({"type":"event","note":"ignored"})" "\n");

  // The payload gives no duration, so the 2000 ms expected below come from the prompt's recorded
  // time and this step of the clock.
  now_ += std::chrono::seconds(2);
  ParseResult done = hook("afterAgentResponse", {{"generation_id", "gen-7"}, {"loop_count", 3}});
  EXPECT_EQ(done.Stdout, "{}");
  ASSERT_TRUE(done.Event);
  const model::Event& e = *done.Event;
  EXPECT_EQ(e.TurnID, "gen-7");
  EXPECT_EQ(e.DurationMs, 2000);
  EXPECT_EQ(e.Prompt, "second ask");  // the last user message
  EXPECT_EQ(e.ResponseSummary, "Footer added.");
  EXPECT_EQ(e.Model, "gpt-x");
  // The tool and the file each appear in two entries but are listed once, unlike the usage of
  // those entries, which is summed.
  EXPECT_THAT(*e.ToolsUsed, ElementsAre("edit_file"));
  EXPECT_THAT(*e.FilesTouched, ElementsAre("src/footer.tsx"));
  // Every assistant entry counts, the repeated one too.
  EXPECT_EQ(e.Tokens, (model::TokenUsage{11, 12, 0, 0, 0, 23}));
  ASSERT_TRUE(e.RawMeta);
  ASSERT_NE(e.RawMeta->Find("loop_count"), nullptr);
  EXPECT_EQ(e.RawMeta->Find("loop_count")->Int64(), 3);
  EXPECT_EQ(done.StateKey, "conv-1");

  // Nothing new since the response: the stop is still reported with its status and loop count.
  ParseResult stop = hook("stop", {{"status", "completed"}, {"loop_count", 2}});
  ASSERT_TRUE(stop.Event);
  EXPECT_EQ(stop.Event->Status, "completed");
  EXPECT_EQ(stop.Event->RawMeta->Find("loop_count")->Int64(), 2);
  // The earlier response already moved the offset past the transcript lines, so their tokens are
  // not reported a second time.
  EXPECT_EQ(stop.Event->Tokens, model::TokenUsage{});
  // A zero loop count is left out of the metadata rather than stored as 0.
  EXPECT_EQ(hook("stop", {{"loop_count", 0}}).Event->RawMeta->Find("loop_count"), nullptr);
}

// Each value exists in more than one place, to show which wins: payload text over transcript text,
// usage with tokens over the zero flat counter and the transcript's 100, and cwd over the
// workspace roots.
TEST_F(CursorTest, PayloadUsageAndLists) {
  AppendFile(transcript_, R"({"role":"assistant","usage":{"input_tokens":100},"text":"from transcript"})" "\n");
  ParseResult r = hook("afterAgentResponse", {{"text", "payload text"},
                                              {"input_tokens", 0},
                                              {"token_usage", json::Value(json::Object{})},
                                              {"usage", json::Value(json::Object{{{"input_tokens", 7}, {"output_tokens", 2}}})},
                                              {"tools_used", json::Array{" Shell ", "Shell", "Grep"}},
                                              {"files_touched", json::Array{"a.txt"}},
                                              {"cwd", dir_.at("home/explicit")}});
  ASSERT_TRUE(r.Event);
  EXPECT_EQ(r.Event->ResponseSummary, "payload text");
  EXPECT_EQ(r.Event->Tokens, (model::TokenUsage{7, 2, 0, 0, 0, 9}));
  // " Shell " is trimmed before the duplicate check, so it and "Shell" make one entry.
  EXPECT_THAT(*r.Event->ToolsUsed, ElementsAre("Shell", "Grep"));
  EXPECT_THAT(*r.Event->FilesTouched, ElementsAre("a.txt"));
  EXPECT_EQ(r.Event->Project.WorkspacePath, dir_.at("home/explicit"));
  EXPECT_EQ(r.Event->RawMeta->Find("loop_count"), nullptr);

  AppendFile(transcript_, R"({"role":"assistant","text":"again"})" "\n");
  // With no "usage" member, "token_usage" supplies the counters. The new transcript line has no
  // usage of its own, so the 5 can come only from the payload.
  ParseResult nested = hook("afterAgentResponse", {{"token_usage", json::Value(json::Object{{{"output_tokens", 5}}})}});
  EXPECT_EQ(nested.Event->Tokens.OutputTokens, 5);
}

// The hook must still answer that Cursor may continue, although no event is emitted and not even
// the state folder is created.
TEST_F(CursorTest, EmptyPromptRecordsNothing) {
  ParseResult r = hook("beforeSubmitPrompt", {{"prompt", "   "}});
  EXPECT_EQ(r.Stdout, R"({"continue":true})");
  EXPECT_FALSE(r.Emit);
  EXPECT_FALSE(base::Exists(dir_.at("state")));
  ParseResult after = hook("afterAgentResponse", {{"text", "hi"}});
  // The blank prompt opened no turn and this payload names none, so the response is reported with
  // an empty turn id.
  EXPECT_EQ(after.Event->TurnID, "");
}

}  // namespace
}  // namespace tavoro::parser
