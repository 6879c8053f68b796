#include "internal/sync/parsed_cache.h"

#include <gtest/gtest.h>

#include "internal/sync/sync_test_support.h"

namespace tavoro::sync {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = base::FromUnix(1772366400);  // 2026-03-01T12:00:00Z
const base::Time kModTime = kNow - 1h;

sharedParse Result(std::vector<std::string> event_times, bool skipped = false) {
  auto result = std::make_shared<parsedTranscript>();
  parsedFileResult& parse = result->parse;
  for (const std::string& t : event_times) {
    model::Event event;
    event.Timestamp = t;
    parse.Session.Events.push_back(event);
    const base::Time time = base::ParseRFC3339(t).value();
    result->times.push_back(time);
    if (parse.MinTurnTime == base::Time{} || time < parse.MinTurnTime) parse.MinTurnTime = time;
  }
  parse.SkippedBeforeCutoff = skipped;
  return result;
}

parsedCacheValidity Valid(base::Time cutoff, std::string_view fingerprint = "fp", std::string_view cfg = "cfg") {
  return parsedCacheValidity{fingerprint, cfg, cutoff};
}

parsedCacheValidity Listing(base::Time cutoff) { return parsedCacheValidity{"fp", "cfg", cutoff, eventDetail::list}; }

TEST(ParsedTranscriptCache, ServesOnlyAnUnchangedFileUnderTheSameSettings) {
  parsedTranscriptCache cache;
  const base::Time cutoff = kNow - 24h * 30;
  sharedParse stored = Result({"2026-02-27T10:00:00Z"});
  cache.store("codex", "/h/./r.jsonl", 100, kModTime, Valid(cutoff), stored, kNow);

  // A hit hands out the stored result itself: no copy of its events.
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff), kNow), stored);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 101, kModTime, Valid(cutoff), kNow), nullptr) << "size";
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime + 1ns, Valid(cutoff), kNow), nullptr) << "mtime";
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff, "fp2"), kNow), nullptr)
      << "metadata changed";
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff, "fp", "cfg-other-name"), kNow), nullptr)
      << "settings changed";
  EXPECT_EQ(cache.lookup("cursor", "/h/r.jsonl", 100, kModTime, Valid(cutoff), kNow), nullptr) << "agent";
}

TEST(ParsedTranscriptCache, AListReadingServesOnlyListsAndNeverDisplacesAnUploadReading) {
  parsedTranscriptCache cache;
  const base::Time cutoff = kNow - 24h * 30;
  sharedParse listed = Result({"2026-02-27T10:00:00Z"});
  cache.store("codex", "/h/r.jsonl", 100, kModTime, Listing(cutoff), listed, kNow);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Listing(cutoff), kNow), listed);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff), kNow), nullptr)
      << "an upload must not read list events";

  sharedParse full = Result({"2026-02-27T10:00:00Z"});
  cache.store("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff), full, kNow);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff), kNow), full);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Listing(cutoff), kNow), full) << "serves a list too";

  // A list reading that finished after the upload one keeps the upload one; one of a changed file replaces it.
  cache.store("codex", "/h/r.jsonl", 100, kModTime, Listing(cutoff), Result({"2026-02-27T10:00:00Z"}), kNow);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 100, kModTime, Valid(cutoff), kNow), full);
  sharedParse changed = Result({"2026-02-28T10:00:00Z"});
  cache.store("codex", "/h/r.jsonl", 120, kModTime, Listing(cutoff), changed, kNow);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 120, kModTime, Listing(cutoff), kNow), changed);
  EXPECT_EQ(cache.lookup("codex", "/h/r.jsonl", 120, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ParsedTranscriptCache, FreshOrTimelessFilesAreNeverKept) {
  parsedTranscriptCache cache;
  const base::Time cutoff = kNow - 24h;
  cache.store("cursor", "/fresh", 1, kNow - 500ms, Valid(cutoff), Result({}), kNow);
  cache.store("cursor", "/zero", 1, base::Time{}, Valid(cutoff), Result({}), kNow);
  EXPECT_EQ(cache.size(), 0u);

  // A stored entry whose file is seen again within a second of its time is not looked up either.
  cache.store("cursor", "/old", 1, kModTime, Valid(cutoff), Result({}), kNow);
  EXPECT_NE(cache.lookup("cursor", "/old", 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_EQ(cache.lookup("cursor", "/old", 1, kModTime, Valid(cutoff), kModTime + 200ms), nullptr);
}

TEST(CanReuseCachedCutoff, OtherWindowsGiveTheSameTurns) {
  const base::Time thirty = kNow - 24h * 30;
  const base::Time seven = kNow - 24h * 7;
  const base::Time ninety = kNow - 24h * 90;
  struct Case {
    std::string name;
    sharedParse result;
    base::Time parsed_with, asked;
    bool want;
  };
  const std::vector<Case> cases = {
      {"same cutoff", Result({"2026-01-01T00:00:00Z"}, true), thirty, thirty, true},
      {"later cutoff, earliest turn inside it", Result({"2026-02-28T00:00:00Z"}), thirty, seven, true},
      {"later cutoff, earliest turn before it", Result({"2026-02-01T00:00:00Z"}), thirty, seven, false},
      {"earlier cutoff, nothing was dropped", Result({"2026-02-01T00:00:00Z"}), thirty, ninety, true},
      {"earlier cutoff, turns were dropped", Result({"2026-02-01T00:00:00Z"}, true), thirty, ninety, false},
      {"empty result, later cutoff", Result({}), thirty, seven, true},
      {"empty result, earlier cutoff", Result({}), thirty, ninety, false},
  };
  for (const Case& c : cases) {
    parsedCacheEntry entry;
    entry.cutoffUnix = base::Unix(c.parsed_with);
    entry.minTurnTime = c.result->parse.MinTurnTime;
    entry.skippedBeforeCutoff = c.result->parse.SkippedBeforeCutoff;
    entry.result = c.result;
    EXPECT_EQ(canReuseCachedCutoff(c.asked, entry), c.want) << c.name;
  }
}

TEST(ParsedTranscriptCache, AFullTableDropsItsLeastRecentlyUsedHalf) {
  parsedTranscriptCache cache;
  const base::Time cutoff = kNow - 24h;
  auto path = [](int i) { return "/t/" + std::to_string(i); };
  for (int i = 0; i < 2048; ++i) cache.store("cursor", path(i), 1, kModTime, Valid(cutoff), Result({}), kNow);
  ASSERT_EQ(cache.size(), 2048u);
  // Entry 0 is used again, so entries 1..1024 are now the oldest.
  ASSERT_NE(cache.lookup("cursor", path(0), 1, kModTime, Valid(cutoff), kNow), nullptr);

  cache.store("cursor", path(7), 1, kModTime, Valid(cutoff), Result({}), kNow);
  EXPECT_EQ(cache.size(), 2048u) << "replacing a known key evicts nothing";

  cache.store("cursor", path(5000), 1, kModTime, Valid(cutoff), Result({}), kNow);
  EXPECT_EQ(cache.size(), 1025u);
  EXPECT_NE(cache.lookup("cursor", path(0), 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_NE(cache.lookup("cursor", path(7), 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_EQ(cache.lookup("cursor", path(1), 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_EQ(cache.lookup("cursor", path(1025), 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_NE(cache.lookup("cursor", path(1026), 1, kModTime, Valid(cutoff), kNow), nullptr);
  EXPECT_NE(cache.lookup("cursor", path(5000), 1, kModTime, Valid(cutoff), kNow), nullptr);
}

class ParseTranscriptCachedTest : public ::testing::Test {
 protected:
  parseOptions Options(std::string cfg_key = "cfg") {
    parseOptions options;
    options.Config = &settings_;
    options.CfgKey = std::move(cfg_key);
    options.Cutoff = cutoff_;
    ctx_ = newScanParseContext(dir_.path());
    options.Ctx = ctx_.get();
    return options;
  }

  testing::TempDir dir_;
  config::Config settings_ = testing::TestSettings();
  base::Time cutoff_ = base::Now() - 24h * 30;
  std::unique_ptr<scanParseContext> ctx_;
};

TEST_F(ParseTranscriptCachedTest, AnUnchangedFileIsParsedOnce) {
  const std::string path = dir_.at("projects/p/sess.jsonl");
  const base::Time mtime = base::Now() - 1h;
  testing::WriteTranscript(
      path,
      testing::Line(testing::Obj({{"type", "user"},
                                  {"sessionId", "sess"},
                                  {"timestamp", base::FormatRFC3339UTC(mtime)},
                                  {"message", testing::Obj({{"role", "user"}, {"content", "hi"}})}})),
      mtime);
  auto info = base::Stat(path).value();
  const int64_t before = transcriptParseCount();
  auto first = parseTranscriptCached("claude-code", path, info.size, info.mtime, Options());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ((*first)->parse.Session.Events.size(), 1u);
  EXPECT_EQ((*first)->times, (eventTimes{base::ParseRFC3339(base::FormatRFC3339UTC(mtime)).value()}));
  auto second = parseTranscriptCached("claude-code", path, info.size, info.mtime, Options());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(transcriptParseCount(), before + 1);

  // Other settings (an employee renamed) parse the file again.
  auto renamed = parseTranscriptCached("claude-code", path, info.size, info.mtime, Options("cfg-renamed"));
  ASSERT_TRUE(renamed.has_value());
  EXPECT_EQ(transcriptParseCount(), before + 2);
}

TEST_F(ParseTranscriptCachedTest, AParseErrorIsReturnedAndNothingStored) {
  const size_t entries = processParsedTranscriptCache().size();
  auto missing = parseTranscriptCached("cursor", dir_.at("gone.jsonl"), 10, base::Now() - 1h, Options());
  EXPECT_FALSE(missing.has_value());
  auto unknown = parseTranscriptCached("gemini", dir_.at("gone.jsonl"), 10, base::Now() - 1h, Options());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(), "unsupported agent: gemini");
  EXPECT_EQ(processParsedTranscriptCache().size(), entries);
}

}  // namespace
}  // namespace tavoro::sync
