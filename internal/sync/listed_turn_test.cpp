/*
 * Checks that a turn reads the same whether it is kept as a whole event or compacted for a list.
 * describe flattens a sessionTurn into one string, so the tests can compare the views of both
 * forms in a single step. Hand-made events from eventOf cover trimming, fallbacks and the sharing
 * of contexts. The last test parses one transcript at both detail levels and compares the results
 * turn by turn.
 */
#include "internal/sync/listed_turn.h"

#include <gtest/gtest.h>

#include "internal/sync/claude_history.h"
#include "internal/sync/parse_context.h"
#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using testing::Arr;
using testing::Lines;
using testing::Obj;
namespace json = base::json;

// Everything the merge and a list row read of a turn, as text.
std::string describe(const sessionTurn& turn) {
  // The separators keep neighbouring fields apart, so text that slips from one field into the next
  // changes the result. The parent id is not part of a sessionTurn and has to be checked
  // separately.
  std::string out;
  for (std::string_view part : {turn.EventUID, turn.SessionID, turn.Timestamp, turn.Prompt, turn.Summary, turn.Model,
                                turn.ConversationTitle}) {
    out.append(part).append("|");
  }
  out += json::Write(model::ProjectToJSON(*turn.Project)) + json::Write(model::TokenUsageToJSON(*turn.Tokens));
  for (std::span<const std::string> list : {turn.Tools, turn.Files}) {
    out += "[";
    for (const std::string& item : list) out += item + ",";
    out += "]";
  }
  return out;
}

// Fills the fields a context is made of, plus a uid and a fixed time; tests set the rest
// themselves.
model::Event eventOf(std::string uid, std::string session, std::string model_name,
                     std::initializer_list<std::pair<std::string, json::Value>> meta = {}) {
  model::Event event;
  event.EventUID = std::move(uid);
  event.SessionID = std::move(session);
  event.Timestamp = "2026-03-01T08:00:00Z";
  event.Model = std::move(model_name);
  event.Project.Key = "proj";
  event.Project.WorkspacePath = "/w/proj";
  // Without entries RawMeta stays absent instead of becoming an empty object, so the path for
  // events with no metadata is used too.
  if (meta.size() > 0) {
    event.RawMeta.emplace();
    for (const auto& [key, value] : meta) event.RawMeta->Set(key, value);
  }
  return event;
}

TEST(CompactListedTurns, AListedTurnReadsAsItsEvent) {
  // Blanks surround the model, title, prompt and summary, all of which are trimmed. The item "
  // Read " below keeps its blanks, because list items are taken as they are.
  model::Event spaced = eventOf("u1", "s", "  claude-x  ", {{"conversation_title", "  Fix the build  "}});
  spaced.Prompt = "  deploy it \n";
  spaced.WorkSummary = "  edited two files ";
  spaced.Tokens.InputTokens = 7;
  spaced.ToolsUsed = std::vector<std::string>{"Edit", " Read "};
  spaced.FilesTouched = std::vector<std::string>{"/w/a.cc"};
  // A title that is a number must read as no title, and the blank work summary set next must give
  // way to the response summary.
  model::Event response_only = eventOf("u2", "s", "m", {{"conversation_title", 42}});
  response_only.WorkSummary = "   ";
  response_only.ResponseSummary = " the answer ";
  // The first parent key is present but blank, so the second one has to be used.
  model::Event parents = eventOf("u3", "sub", "m", {{"parent_conversation_id", "  "}, {"parent_thread_id", " p "}});
  // A default event with no metadata and no texts; it still gets a context, and its view must be
  // readable.
  model::Event bare;

  for (const model::Event* event : {&spaced, &response_only, &parents, &bare}) {
    // Compacts a copy, since the function uses up what it is given and the original is needed for
    // the comparison.
    const std::vector<listedTurn> listed = compactListedTurns({*event});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(describe(turnOf(listed[0])), describe(turnOf(*event)));
    EXPECT_EQ(listed[0].Context->ParentID, eventParentID(*event));
  }
  // Fixed values, because the comparison above would also hold if both forms were wrong in the
  // same way.
  EXPECT_EQ(turnOf(spaced).ConversationTitle, "Fix the build");
  EXPECT_EQ(turnOf(response_only).Summary, "the answer");
  EXPECT_EQ(eventParentID(parents), "p");
}

TEST(CompactListedTurns, ConsecutiveTurnsShareOneContextWhileItRepeats) {
  // Differs from its neighbour u2 only in the project's key, which must be enough to start a new
  // context.
  model::Event other_project = eventOf("u3", "s", "m");
  other_project.Project.Key = "elsewhere";
  const std::vector<listedTurn> listed = compactListedTurns({
      eventOf("u1", "s", "m"),
      eventOf("u2", "s", " m "),  // the same model once trimmed
      other_project,
      eventOf("u4", "s", "m2"),
      eventOf("u5", "s", "m2", {{"conversation_title", "t"}}),
      eventOf("u6", "s2", "m2", {{"conversation_title", "t"}}),
  });
  ASSERT_EQ(listed.size(), 6u);
  // Compares the pointers and not the contents: both turns must hold the very same object.
  EXPECT_EQ(listed[0].Context, listed[1].Context);
  // Each later event differs from the one before it in some context field, so the six turns use
  // five contexts.
  for (size_t i = 2; i < listed.size(); ++i) EXPECT_NE(listed[i].Context, listed[i - 1].Context) << i;
  EXPECT_EQ(listed[2].Context->Project.Key, "elsewhere");
  EXPECT_EQ(listed[5].Context->SessionID, "s2");
}

// A list reading holds listed turns in place of events, and they read as the upload reading's events.
TEST(CompactListedTurns, AListReadingHoldsListedTurnsOnly) {
  // Goes through the real parser, with the detail level in the parse context as the only
  // difference between the two readings.
  testing::TempDir dir;
  const std::string path = dir.at("sess-1.jsonl");
  // One assistant message with a text and an Edit call, so that a turn has a summary as well as
  // tools and files to compare.
  auto answer = [](std::string id, std::string text, std::string ts) {
    const json::Array content = Arr({testing::ClaudeText(text), testing::ClaudeToolUse("Edit", "/w/a.go")});
    return testing::ClaudeAssistant(id, content, 3, 4, ts);
  };
  testing::WriteTranscript(path, Lines({
                                     testing::ClaudeUser("first question", "2026-03-01T08:00:00Z"),
                                     answer("m1", "answer one", "2026-03-01T08:00:09Z"),
                                     testing::ClaudeUser("  second question ", "2026-03-01T09:00:00Z"),
                                     answer("m2", "answer two", "2026-03-01T09:00:03Z"),
                                     Obj({{"type", "ai-title"}, {"aiTitle", "Titled"}}),
                                 }));
  // Builds a new parse context for each reading, so nothing held in it passes from one to the
  // other. A failed parse is reported here and gives an empty result, which the size checks below
  // then stop on.
  auto read = [&](eventDetail detail) {
    auto ctx = newScanParseContext(dir.path());
    ctx->detail = detail;
    auto result = parseClaudeHistoryStream(path, testing::DaysBefore(testing::Noon(), 7), testing::Noon(), ctx.get(),
                                           testing::TestSettings());
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    return result ? std::move(*result) : parsedFileResult{};
  };
  const parsedFileResult upload = read(eventDetail::upload);
  const parsedFileResult list = read(eventDetail::list);
  // Each level fills one of the two lists and leaves the other empty.
  EXPECT_TRUE(upload.Session.Listed.empty());
  EXPECT_TRUE(list.Session.Events.empty());
  ASSERT_EQ(upload.Session.Events.size(), 2u);
  ASSERT_EQ(list.Session.Listed.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(describe(turnOf(list.Session.Listed[i])), describe(turnOf(upload.Session.Events[i])));
  }
  EXPECT_EQ(list.Session.Listed[0].Context, list.Session.Listed[1].Context) << "one context for the file";
  // The title line stands after both turns in the transcript, so a title read late must still
  // reach the turns before it.
  EXPECT_EQ(list.Session.Listed[0].Context->ConversationTitle, "Titled");
}

}  // namespace
}  // namespace tavoro::sync
