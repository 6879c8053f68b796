#include "internal/updater/chain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/i18n/i18n.h"
#include "tests/support/fake_server.h"
#include "tests/support/patch_encoder.h"

namespace tavoro::updater {
namespace {

ManifestPatchEntry edge(std::string from, std::string to, int64_t size, std::string name = "p") {
  ManifestPatchEntry p;
  p.from_sha256 = std::move(from);
  p.to_sha256 = std::move(to);
  p.size = size;
  p.filename = std::move(name);
  return p;
}

std::vector<std::string> names(const ChainPlan& plan) {
  std::vector<std::string> out;
  for (const ManifestPatchEntry& p : plan.chain.patches) out.push_back(p.filename);
  return out;
}

TEST(PatchChainPlan, FewestHopsThenFewestBytes) {
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<ManifestPatchEntry> patches;
    int64_t full_size;
    Names want;          // empty: refused
    const char* reason;  // when refused
  } cases[] = {
      {"smaller of two direct patches", {edge("a", "z", 50, "big"), edge("a", "z", 40, "small")}, 0, {"small"}, ""},
      {"equal sizes keep the first listed", {edge("a", "z", 40, "first"), edge("a", "z", 40, "second")}, 0, {"first"}, ""},
      {"one hop of 900 beats two hops of 100",
       {edge("a", "b", 50, "ab"), edge("b", "z", 50, "bz"), edge("a", "z", 900, "az")}, 0, {"az"}, ""},
      {"the one hop then fails the ratio test",
       {edge("a", "b", 50, "ab"), edge("b", "z", 50, "bz"), edge("a", "z", 900, "az")}, 1000, {},
       "patch chain size 900 exceeds ratio limit against full size 1000"},
      {"exactly 75 percent is refused", {edge("a", "z", 750)}, 1000, {},
       "patch chain size 750 exceeds ratio limit against full size 1000"},
      {"one byte under 75 percent is accepted", {edge("a", "z", 749, "ok")}, 1000, {"ok"}, ""},
      {"cheapest two-hop route", {edge("a", "b", 10, "ab"), edge("a", "c", 1, "ac"), edge("b", "z", 10, "bz"),
                                   edge("c", "z", 1, "cz")}, 0, {"ac", "cz"}, ""},
      {"cycles are skipped", {edge("a", "b", 1, "ab"), edge("b", "a", 1, "ba"), edge("b", "c", 1, "bc"),
                              edge("c", "b", 1, "cb"), edge("c", "z", 1, "cz")}, 0, {"ab", "bc", "cz"}, ""},
      {"a cycle that never reaches the target", {edge("a", "b", 1), edge("b", "a", 1)}, 0, {},
       "no matching patch chain to target sha256"},
      {"nothing starts at the current digest", {edge("x", "z", 1)}, 0, {}, "no matching patch chain from current sha256"},
      {"no patches", {}, 0, {}, "no delta patches available"},
  };
  for (const auto& c : cases) {
    ChainPlan plan = ResolvePatchChain(c.patches, "A", " Z ", c.full_size, 8, 0.75);
    if (c.want.empty()) {
      EXPECT_FALSE(plan.ok) << c.name;
      EXPECT_EQ(plan.reason, c.reason) << c.name;
      continue;
    }
    ASSERT_TRUE(plan.ok) << c.name << ": " << plan.reason;
    EXPECT_EQ(names(plan), c.want) << c.name;
    EXPECT_EQ(plan.chain.target_sha256, "z");
  }
}

TEST(PatchChainPlan, EdgesThatAreNotUsableAndHopLimits) {
  ManifestPatchEntry upper = edge("a", "z", 1, "upper");
  upper.format = " TVD1 ";
  ManifestPatchEntry other = edge("a", "z", 1, "other");
  other.format = "bsdiff";
  ManifestPatchEntry nowhere = edge("a", "z", 1, "");
  ManifestPatchEntry negative = edge("a", "z", -1, "negative");
  EXPECT_EQ(names(ResolvePatchChain({other, nowhere, negative, upper}, "a", "z", 0, 8, 0.75)),
            std::vector<std::string>{"upper"});
  EXPECT_EQ(ResolvePatchChain({other, nowhere, negative}, "a", "z", 0, 8, 0.75).reason,
            "no matching patch chain from current sha256");

  std::vector<ManifestPatchEntry> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(edge(std::string(1, static_cast<char>('a' + i)),
                                                  std::string(1, static_cast<char>('a' + i + 1)), 1));
  ChainPlan too_long = ResolvePatchChain(nine, "a", "j", 0, 8, 0.75);
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(too_long.reason, "patch chain requires 9 hops (limit 8)");
  EXPECT_TRUE(ResolvePatchChain(nine, "a", "i", 0, 0, 0).ok);  // 8 hops under the defaults
  EXPECT_EQ(ResolvePatchChain(nine, "a", "a", 0, 8, 0.75).reason, "current sha256 already matches target");
  EXPECT_EQ(ResolvePatchChain(nine, "", "a", 0, 8, 0.75).reason, "missing current or target sha256");
}

TEST(PatchChainPlan, SizeSumsThatOverflowAreTooLarge) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* label;
    std::vector<ManifestPatchEntry> patches;
    int64_t full_size;
    std::vector<std::string> chosen;  // empty: refused as too large
  };
  const Case cases[] = {
      {"2^63-1 and 2, no full size", {edge("a", "b", max, "huge"), edge("b", "c", 2, "two")}, 0, {}},
      {"2^63-1 and 2 against a full size", {edge("a", "b", max, "huge"), edge("b", "c", 2, "two")}, 1000, {}},
      {"an overflowing path loses to a small one",
       {edge("a", "b", max, "huge"), edge("b", "c", max, "huge2"), edge("a", "d", 1, "d1"), edge("d", "c", 1, "d2")},
       1000,
       {"d1", "d2"}},
  };
  for (const Case& c : cases) {
    ChainPlan plan = ResolvePatchChain(c.patches, "a", "c", c.full_size, 8, 0.75);
    if (c.chosen.empty()) {
      EXPECT_FALSE(plan.ok) << c.label;
      EXPECT_EQ(plan.reason, "patch chain size is too large") << c.label;
      EXPECT_GE(plan.chain.total_size, 0) << c.label;
    } else {
      ASSERT_TRUE(plan.ok) << c.label << ": " << plan.reason;
      EXPECT_EQ(names(plan), c.chosen) << c.label;
      EXPECT_EQ(plan.chain.total_size, 2) << c.label;
    }
  }
}

// Four releases of a program file and the patches between them, served by the fake server.
class PatchChainApply : public ::testing::Test {
 protected:
  void SetUp() override {
    lang_.emplace(i18n::WithLang("en"));
    char pattern[] = "/tmp/tavoro-chain-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(server_.Start());
    std::string v = "#!/bin/sh\necho release 1\n";
    for (int i = 0; i < 4000; ++i) v += "line " + std::to_string(i * 7919 % 10007) + "\n";
    releases_.push_back(v);
    for (int r = 1; r < 4; ++r) {
      std::string next = releases_.back();
      next.replace(17, 1, std::to_string(r + 1));
      next.insert(next.size() / 3, "added in release " + std::to_string(r + 1) + "\n");
      releases_.push_back(next);
    }
    for (int r = 0; r < 3; ++r) {
      const std::string patch = testing::MakePatch(releases_[r], releases_[r + 1]);
      ManifestPatchEntry p;
      p.from_version = std::to_string(r + 1);
      p.to_version = std::to_string(r + 2);
      p.from_sha256 = base::Sha256Hex(releases_[r]);
      p.to_sha256 = base::Sha256Hex(releases_[r + 1]);
      p.filename = "hop" + std::to_string(r) + ".tvpatch";
      p.size = static_cast<int64_t>(patch.size());
      p.sha256 = base::Sha256Hex(patch);
      server_.SetDownload("/downloads/patches/" + p.filename, patch);
      patches_.push_back(p);
    }
    base_ = dir_ + "/tavoro";
    ASSERT_TRUE(base::WriteFileAtomic(base_, releases_[0], {.mode = 0755}));
  }
  void TearDown() override {
    server_.Stop();
    (void)base::RemoveAll(dir_);
  }
  base::Result<Downloaded> apply(const std::vector<ManifestPatchEntry>& patches, const ProgressFunc& progress = {}) {
    return ApplyPatchChain(base::Context::Background(), std::chrono::seconds(10), server_.URL(), base_,
                           dir_ + "/updates/new.tmp", patches, 0, base::Sha256Hex(releases_.back()), progress);
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& e : base::ListDir(dir_ + "/updates").value_or(std::vector<base::DirEntry>{})) out.push_back(e.name);
    return out;
  }

  std::optional<i18n::LangRestore> lang_;
  testing::FakeServer server_;
  std::string dir_, base_;
  std::vector<std::string> releases_;
  std::vector<ManifestPatchEntry> patches_;
};

TEST_F(PatchChainApply, ThreeHopsGiveTheTargetByteForByte) {
  ChainPlan plan = ResolvePatchChain(patches_, base::Sha256Hex(releases_[0]), base::Sha256Hex(releases_[3]),
                                     static_cast<int64_t>(releases_[3].size()), 8, 0.75);
  ASSERT_TRUE(plan.ok) << plan.reason;
  ASSERT_EQ(plan.chain.patches.size(), 3u);
  std::vector<int> percents;
  auto got = apply(plan.chain.patches, [&](int64_t, int64_t, int percent) { percents.push_back(percent); });
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->sha256, base::Sha256Hex(releases_[3]));
  EXPECT_EQ(got->bytes, static_cast<int64_t>(releases_[3].size()));
  EXPECT_EQ(base::ReadFile(dir_ + "/updates/new.tmp").value(), releases_[3]);
  EXPECT_EQ(base::Stat(dir_ + "/updates/new.tmp")->mode, 0755u);
  EXPECT_EQ(base::ReadFile(base_).value(), releases_[0]);  // the installed file is never touched
  EXPECT_EQ(entries(), std::vector<std::string>{"new.tmp"});  // work folder and temporaries gone
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 88);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

TEST_F(PatchChainApply, AHopThatDoesNotMatchStopsWithNothingLeft) {
  std::vector<ManifestPatchEntry> wrong = patches_;
  wrong[1].sha256 = std::string(64, 'e');
  auto got = apply(wrong);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "patch hop 1 sha256 mismatch: got " + patches_[1].sha256.substr(0, 12) + ", want eeeeeeeeeeee");
  EXPECT_TRUE(entries().empty());

  std::vector<ManifestPatchEntry> unsigned_hop = patches_;
  unsigned_hop[2].sha256.clear();
  auto refused = apply(unsigned_hop);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "patch hop 2 has no published sha256");

  std::vector<ManifestPatchEntry> missing = patches_;
  missing[0].filename = "gone.tvpatch";
  auto not_found = apply(missing);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "download patch hop 0: update download returned status 404");
  EXPECT_TRUE(entries().empty());

  ASSERT_TRUE(base::WriteFileAtomic(base_, "another program", {.mode = 0755}));
  auto other_base = apply(patches_);
  ASSERT_FALSE(other_base);
  EXPECT_EQ(other_base.error().message(), "base binary sha256 mismatch: got " + base::Sha256Hex("another program").substr(0, 12) +
                                              ", want " + patches_[0].from_sha256.substr(0, 12));
}

// A server that sends more than the manifest published is cut off at the published size; the hop's
// file goes with the failure.
TEST_F(PatchChainApply, AHopLongerThanPublishedStopsAtItsSize) {
  testing::FakeReply endless;
  endless.body = "not the patch";
  endless.trailing_zeros = int64_t{1} << 30;
  endless.headers = {{"Content-Type", "application/octet-stream"}};
  server_.SetReply("GET", "/downloads/patches/" + patches_[1].filename, endless);
  auto got = apply(patches_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), fmt::format("download patch hop 1: update download exceeds its expected size of {} "
                                               "bytes; stopped",
                                               patches_[1].size));
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(base::ReadFile(base_).value(), releases_[0]);
}

}  // namespace
}  // namespace tavoro::updater
