#include "internal/sync/session_identity.h"

#include <gtest/gtest.h>

namespace tavoro::sync {
namespace {

model::Event WithMeta(std::initializer_list<std::pair<std::string, base::json::Value>> members) {
  model::Event event;
  event.RawMeta.emplace();
  for (const auto& [key, value] : members) event.RawMeta->Set(key, value);
  return event;
}

TEST(ExtractParentSessionID, FirstUsableStringInEventOrder) {
  model::Event none;
  model::Event numeric = WithMeta({{"parent_conversation_id", 42}});
  model::Event blank = WithMeta({{"parent_conversation_id", "  "}, {"parent_thread_id", " thread-p "}});
  model::Event later = WithMeta({{"parent_conversation_id", "conv-p"}});
  EXPECT_EQ(extractParentSessionIDFromEvents({&none, &numeric, &blank, &later}), "thread-p");
  EXPECT_EQ(extractParentSessionIDFromEvents({&none, &numeric}), "");
}

TEST(ResolveRootSessionID, ChainsCyclesAndMetadata) {
  parentMap cycle{{"A", "B"}, {"B", "A"}};
  EXPECT_EQ(resolveRootSessionID("claude-code", " A ", nullptr, nullptr, &cycle), "B");
  EXPECT_EQ(resolveRootSessionID("claude-code", "  ", nullptr, nullptr, &cycle), "");
  EXPECT_EQ(resolveRootSessionID("claude-code", "solo", nullptr, nullptr, nullptr), "solo");

  parentMap chain;  // s0 <- s1 <- ... <- s10
  for (int i = 1; i <= 10; ++i) chain["s" + std::to_string(i)] = "s" + std::to_string(i - 1);
  EXPECT_EQ(resolveRootSessionID("cursor", "s10", nullptr, nullptr, &chain), "s2") << "eight hops at most";

  // Codex: the thread record first, then the spawn edges, then the map.
  parser::CodexMetadata codex;
  codex.Threads["child"].ParentThreadID = "parent";
  codex.ParentByChild["parent"] = "grand";
  parentMap fallback{{"grand", "great"}};
  EXPECT_EQ(resolveRootSessionID("codex", "child", nullptr, &codex, &fallback), "great");
  // Another agent ignores Codex's metadata.
  EXPECT_EQ(resolveRootSessionID("cursor", "child", nullptr, &codex, nullptr), "child");

  parser::AntigravityMetadata antigravity;
  antigravity.Conversations["sub"].ParentConversationID = " main ";
  EXPECT_EQ(resolveRootSessionID("antigravity", "sub", &antigravity, nullptr, nullptr), "main");
}

rawParsedSource Source(std::string id, std::string path, int64_t size, size_t events) {
  static const model::Event kEvent;
  rawParsedSource source;
  source.RawSessionID = std::move(id);
  source.TranscriptPath = std::move(path);
  source.FileSize = size;
  source.Events.assign(events, &kEvent);
  return source;
}

std::vector<std::string> Describe(const std::vector<rawParsedSource>& sources) {
  std::vector<std::string> out;
  for (const rawParsedSource& s : sources) {
    out.push_back(s.RawSessionID + "|" + s.TranscriptPath + "|" + std::to_string(s.FileSize) + "|" +
                  std::to_string(s.Events.size()));
  }
  return out;
}

TEST(DeduplicateRawSources, FilesBeatFilelessSourcesAndMoreEventsWin) {
  struct Case {
    std::string name;
    std::vector<rawParsedSource> in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a rollout beats the database back-fill whatever the counts",
       {Source("t", "/r.jsonl", 100, 4), Source("t", "", 0, 9)},
       {"t|/r.jsonl|100|4"}},
      {"the database back-fill is replaced by a later rollout",
       {Source("t", "", 0, 9), Source("t", "/r.jsonl", 100, 4)},
       {"t|/r.jsonl|100|4"}},
      {"two files of one id are both kept",
       {Source("t", "/a", 1, 1), Source("t", "/b", 1, 1)},
       {"t|/a|1|1", "t|/b|1|1"}},
      {"the same file read twice keeps the longer read",
       {Source("t", "/a", 1, 1), Source("t", "/a", 2, 3)},
       {"t|/a|2|3"}},
      {"equal counts keep the first", {Source("t", "", 0, 2), Source("t", "", 0, 2)}, {"t||0|2"}},
      {"ids keep their first-appearance order",
       {Source("x", "/x", 1, 1), Source("y", "/y", 1, 1), Source("x", "/x2", 1, 1)},
       {"x|/x|1|1", "x|/x2|1|1", "y|/y|1|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(deduplicateRawSources(c.in)), c.want);
  }
}

TEST(BuildFilterSessionTargets, KeysByAgentOrNoFilterAtAll) {
  auto filter = buildFilterSessionTargets({" codex:abc ", "", "cursor:x", "codex: def"});
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ((*filter)["codex"], (std::set<std::string, std::less<>>{"abc", "def"}));
  EXPECT_EQ((*filter)["cursor"], (std::set<std::string, std::less<>>{"x"}));
  EXPECT_EQ(filter->size(), 2u);

  for (const std::vector<std::string>& voided : std::vector<std::vector<std::string>>{
           {}, {" ", ""}, {"codex:abc", "Codex:def"}, {"codex:"}, {"abc"}, {"gemini:abc"}}) {
    EXPECT_FALSE(buildFilterSessionTargets(voided).has_value()) << testing::PrintToString(voided);
  }
}

}  // namespace
}  // namespace tavoro::sync
