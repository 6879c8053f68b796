/*
 * Feeds hand-written lines to consumeCodexRolloutLine and small files to
 * readCodexParentFromSessionMetaFile. The first test folds all its lines into one delta, so their
 * order matters: the expectations cover which line wins as well as what each kind yields. The
 * second rewrites one temporary file between its checks.
 */
#include "internal/parser/codex_rollout.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/parser/codex_test_support.h"
#include "internal/parser/parser_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using testing::SessionMetaLine;
using testing::TempDir;
using testing::WriteFile;

TEST(ConsumeCodexRolloutLine, ReadsTheLineKindsOfATurn) {
  CodexRolloutDelta d;
  for (std::string_view line : {
           R"({"type":"session_meta","payload":{"id":"from-meta","source":"exec","parent_thread_id":"p-plain","base_instructions":{"provenance":{"model":"gpt-base"}}}})",
           R"({"type":"session_meta","payload":{"id":"later","parent_thread_id":"later-parent"}})",
           R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"from item"}]}})",
           R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"text":"not an answer"}]}})",
           R"({"type":"Response_Item","payload":{"type":"function_call","name":"ignored"}})",
           R"({"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"file_path\":\"/a\"}","input":{"paths":["/b","/a"]}}})",
           R"({"type":"response_item","payload":{"type":"tool_call","tool_name":"search"}})",
           R"({"type":"turn_context","payload":{"model":" gpt-turn "}})",
           R"({"type":"event_msg","payload":{"type":"token_count","model":"gpt-count","total_token_usage":{"input_tokens":5,"total_tokens":5}}})",
           R"({"type":"event_msg","payload":{"type":"agent_message","text":"from event"}})",
           R"({"type":"turn_context","model":"gpt-bare","payload":"not an object"})",
       }) {
    consumeCodexRolloutLine(line, d);
  }
  EXPECT_EQ(d.session_id, "from-meta");
  EXPECT_EQ(d.parent_thread_id, "p-plain");
  // The last line's payload is a string, so the line itself serves as the payload and its own
  // "model" counts.
  EXPECT_EQ(d.model, "gpt-bare");
  EXPECT_EQ(d.assistant_text, "from event");
  // "Response_Item" differs in case from the known type, so "ignored" does not appear.
  EXPECT_THAT(d.tools, ElementsAre("shell", "search"));
  // "/a" comes first from JSON text inside a string and again from "input", but is kept once.
  EXPECT_THAT(d.files, ElementsAre("/a", "/b"));
  // A token count without "info" is its own usage record.
  EXPECT_EQ(d.tokens.settle(std::nullopt).tokens.TotalTokens, 5);
}

TEST(ReadCodexParentFromSessionMetaFile, LooksAtTheFirstEightLinesOnly) {
  TempDir dir;
  const std::string path = dir.at("rollout.jsonl");
  // The broken line counts towards the limit and the blank ones do not, so the parent stands on
  // the second counted line.
  WriteFile(path, "not json\n\n\n" + SessionMetaLine("child", "parent-a"));
  EXPECT_EQ(readCodexParentFromSessionMetaFile(path), "parent-a");

  std::string late;
  // Eight counted lines use up the limit, which leaves the session_meta line as the ninth.
  for (int i = 0; i < 8; ++i) late += R"({"type":"event_msg","payload":{}})" "\n\n";
  WriteFile(path, late + SessionMetaLine("child", "parent-late"));
  EXPECT_EQ(readCodexParentFromSessionMetaFile(path), "");

  WriteFile(path, SessionMetaLine("root") + R"({"type":"session_meta","payload":{"parentThreadId":"second"}})");
  EXPECT_EQ(readCodexParentFromSessionMetaFile(path), "second");  // an unterminated whole line counts
  EXPECT_EQ(readCodexParentFromSessionMetaFile(dir.at("missing.jsonl")), "");
  // A folder can be opened for reading but is not a regular file, so it yields nothing.
  EXPECT_EQ(readCodexParentFromSessionMetaFile(dir.path()), "");
}

}  // namespace
}  // namespace tavoro::parser
