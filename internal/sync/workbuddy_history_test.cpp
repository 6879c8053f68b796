#include "internal/sync/workbuddy_history.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::Lines;
using testing::Meta;
using testing::Obj;
using testing::Prompts;
namespace json = base::json;

json::Object userMessage(std::string text, std::string ts = "") {
  json::Object r =
      Obj({{"type", "message"}, {"role", "user"}, {"content", Arr({Obj({{"type", "input_text"}, {"text", text}})})}});
  if (!ts.empty()) r.Set("timestamp", ts);
  return r;
}

json::Object reply(std::string text, json::Object provider = {}) {
  json::Object r = Obj(
      {{"type", "message"}, {"role", "assistant"}, {"content", Arr({Obj({{"type", "output_text"}, {"text", text}})})}});
  if (!provider.empty()) r.Set("providerData", provider);
  return r;
}

json::Object provider(std::string message_id, int64_t prompt, int64_t completion) {
  return Obj({{"messageId", message_id},
              {"model", "hunyuan-x"},
              {"usage", Obj({{"prompt_tokens", prompt}, {"completion_tokens", completion}})}});
}

class WorkBuddyHistoryTest : public ::testing::Test {
 protected:
  parsedFileResult parse(const std::string& content, const parser::WorkBuddyMetadata* metadata = nullptr) {
    const std::string path = dir_.at("projects/p/file-id.jsonl");
    testing::WriteTranscript(path, content);
    auto ctx = newScanParseContext(dir_.path());
    auto result = parseWorkBuddyHistoryStream(path, testing::DaysBefore(testing::Noon(), 7),
                                              testing::Noon() - std::chrono::hours(1), metadata,
                                              testing::TestSettings(), ctx.get());
    EXPECT_TRUE(result);
    return result ? std::move(*result) : parsedFileResult{};
  }
  testing::TempDir dir_;
};

TEST_F(WorkBuddyHistoryTest, MessagesToolsAndProviderUsage) {
  json::Object meta_prompt = userMessage("meta");
  meta_prompt.Set("isMeta", true);
  json::Object skipped = reply("hidden reply", provider("m2", 7, 3));
  skipped.Find("providerData")->AsObject().Set("skipRun", true);
  auto result = parse(Lines({
      Obj({{"type", "session-meta"}, {"sessionId", "wb-1"}, {"cwd", "/nowhere/wb"}}),
      Obj({{"type", "reasoning"}, {"timestamp", "2026-03-01T07:00:00Z"}}),
      userMessage("<user_query>first</user_query><system-reminder>r</system-reminder>", "2026-03-01T08:00:00Z"),
      meta_prompt,
      reply("one", provider("m1", 10, 5)),
      reply("one again", provider("m1", 10, 5)),  // the same message's usage again
      Obj({{"type", "function_call"},
           {"name", "write_file"},
           {"arguments", R"({"filePath":"/nowhere/wb/a.txt"})"},
           {"providerData", provider("m1", 10, 5)}}),
      Obj({{"type", "function_call_result"}, {"output", "ok"}}),
      userMessage("second", "2026-03-01T09:00:00Z"),
      skipped,
  }));
  EXPECT_EQ(result.Session.SessionID, "wb-1");
  ASSERT_EQ(Prompts(result.Session.Events), (std::vector<std::string>{"first", "second"}));
  const model::Event& first = result.Session.Events[0];
  EXPECT_EQ(first.Timestamp, "2026-03-01T08:00:00Z") << "the prompt's time replaces the reasoning's";
  EXPECT_EQ(first.ResponseSummary, "one again");
  EXPECT_EQ(first.Tokens.TotalTokens, 15);
  EXPECT_EQ(first.Model, "hunyuan-x");
  EXPECT_EQ(*first.ToolsUsed, std::vector<std::string>{"write_file"});
  EXPECT_EQ(*first.FilesTouched, std::vector<std::string>{"/nowhere/wb/a.txt"});
  const model::Event& second = result.Session.Events[1];
  EXPECT_EQ(second.ResponseSummary, "") << "a skipped run adds no text";
  EXPECT_EQ(second.Tokens.TotalTokens, 10);
  EXPECT_EQ(second.Project.WorkspacePath, "/nowhere/wb");
}

TEST_F(WorkBuddyHistoryTest, PendingPromptsAndEmptyOnes) {
  auto result = parse(Lines({
      userMessage("first"),
      userMessage("<system-reminder>only</system-reminder>"),
      userMessage("replaces first"),
      reply("done"),
  }));
  EXPECT_EQ(result.Session.SessionID, "file-id");
  EXPECT_EQ(Prompts(result.Session.Events), std::vector<std::string>{"replaces first"});
  EXPECT_EQ(result.Session.Events[0].ResponseSummary, "done");
}

TEST_F(WorkBuddyHistoryTest, MetadataGivesProjectTitleAndModel) {
  parser::WorkBuddyMetadata metadata;
  parser::WorkBuddySessionMeta session;
  session.SessionID = "wb-2";
  session.Title = "Quarterly report";
  session.Model = "meta-model";
  session.CWD = "/nowhere/reports";
  metadata.Sessions["wb-2"] = session;
  auto result = parse(Lines({Obj({{"type", "session-meta"}, {"sessionId", "wb-2"}, {"cwd", "/nowhere/reports"}}),
                             userMessage("q"), Obj({{"type", "message"}, {"role", "assistant"}, {"text", "a"}})}),
                      &metadata);
  ASSERT_EQ(result.Session.Events.size(), 1u);
  const model::Event& event = result.Session.Events[0];
  EXPECT_EQ(Meta(event, "conversation_title"), "Quarterly report");
  EXPECT_EQ(event.Model, "meta-model");
  EXPECT_EQ(event.ResponseSummary, "a");
}

TEST(WorkBuddyLineFilter, NoiseRecordsUnlessTheyMentionWhatCounts) {
  workBuddyHistoryConsumer consumer("/p/s.jsonl", base::Time{}, base::Time{}, nullptr, testing::TestSettings(),
                                    nullptr);
  EXPECT_TRUE(consumer.wantLine(R"({"type":"credit-usage","sessionId":"s"})")) << "may name the session";
  consumer.handle(Obj({{"sessionId", "s"}, {"cwd", "/w"}}));
  EXPECT_FALSE(consumer.wantLine(R"({"type":"credit-usage","sessionId":"s"})"));
  EXPECT_FALSE(consumer.wantLine(R"({"type":"function_call_result","output":"x"})"));
  EXPECT_TRUE(consumer.wantLine(R"({"type":"function_call_result","role":"assistant"})"));
  EXPECT_TRUE(consumer.wantLine(R"({"type":"anything"})"));
}

}  // namespace
}  // namespace tavoro::sync
