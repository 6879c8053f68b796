/*
 * Tests the download function against a local HTTP server and the size limit rule with plain
 * values. The get() helper downloads into a new numbered file for each call and records the
 * progress calls, which the tests compare with the known body. The numbering matters, because some
 * tests name the files directly.
 */
#include "internal/updater/download.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/http_server.h"
#include "internal/i18n/i18n.h"

namespace tavoro::updater {
namespace {

// /sized sends 300 KiB with a length; /unsized streams it in pieces without one; /missing is 404.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavoro-download-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The pattern repeats every 251 bytes, which doesn't divide the 10000-byte pieces, so a lost
    // or swapped piece would change the content.
    for (int i = 0; i < 300 * 1024; ++i) body_.push_back(static_cast<char>(i * 31 % 251));
    auto port = server_.Start({}, [this](const base::HttpServerRequest& r, base::ResponseWriter& w) {
      if (r.path == "/sized") {
        w.Write(body_);
      } else if (r.path == "/unsized") {
        w.StartStream();
        // 307200 bytes go out as 30 full pieces and a last one of 7200, which substr shortens by
        // itself.
        for (size_t at = 0; at < body_.size(); at += 10000) w.StreamWrite(std::string_view(body_).substr(at, 10000));
      } else {
        w.SetStatus(404);
      }
    });
    ASSERT_TRUE(port);
    base_url_ = "http://127.0.0.1:" + std::to_string(*port);
  }
  void TearDown() override {
    (void)server_.Shutdown();
    (void)base::RemoveAll(dir_);
  }
  struct Call {
    int64_t bytes, total;
    int percent;
  };
  base::Result<Downloaded> get(const std::string& path, int64_t expected, std::vector<Call>& calls) {
    // The counter rises on failed calls too: the first call of a test uses file0, the second
    // file1.
    return downloadWithProgress(base::Context::Background(), std::chrono::seconds(10), base_url_ + path,
                                dir_ + "/file" + std::to_string(n_++), expected,
                                [&](int64_t b, int64_t t, int p) { calls.push_back({b, t, p}); });
  }

  base::HttpServer server_;
  std::string dir_, base_url_, body_;
  int n_ = 0;
};

TEST_F(Downloads, ProgressRunsToEightyEightWithTheDigestOfTheBytes) {
  std::vector<Call> calls;
  auto got = get("/sized", 0, calls);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->bytes, static_cast<int64_t>(body_.size()));
  EXPECT_EQ(got->sha256, base::Sha256Hex(body_));
  EXPECT_EQ(base::ReadFile(dir_ + "/file0").value(), body_);
  EXPECT_EQ(base::Stat(dir_ + "/file0")->mode, 0600u);
  // At least the first piece and the closing call, neither of which the throttle holds back.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().percent, 88);
  EXPECT_EQ(calls.back().total, static_cast<int64_t>(body_.size()));
  for (size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_LE(calls[i].percent, 88);
}

TEST_F(Downloads, WithoutALengthOrExpectedSizePercentStaysZeroUntilTheEnd) {
  std::vector<Call> calls;
  auto got = get("/unsized", 0, calls);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_GE(calls.size(), 2u);
  // With neither a length nor an expected size the total is 0, for which the percent is 0; only
  // the closing call jumps to 88.
  for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i].percent, 0);
  EXPECT_EQ(calls.back().percent, 88);

  // The expected size stands in for the missing length.
  calls.clear();
  ASSERT_TRUE(get("/unsized", static_cast<int64_t>(body_.size()) * 2, calls));
  EXPECT_EQ(calls.back().percent, 88);
  // The expected size is twice the body, so the last piece reaches at most 307200 * 88 / 614400 =
  // 44. The element before the last is the final call made for a piece.
  EXPECT_LE(calls[calls.size() - 2].percent, 44);
}

TEST_F(Downloads, FailuresLeaveTheFileToTheCaller) {
  auto lang = i18n::WithLang("en");
  std::vector<Call> calls;
  auto missing = get("/missing", 0, calls);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "update download returned status 404");
  EXPECT_TRUE(calls.empty());
  auto zh = i18n::WithLang("zh-CN");
  EXPECT_EQ(get("/missing", 0, calls).error().message(), "下载更新包返回状态码 404");

  // An existing file (or a link planted in its place) is never written through.
  ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/file2", "keep"));
  // The two calls above used file0 and file1, so this one aims at file2, which already exists, and
  // must fail without touching it.
  EXPECT_FALSE(get("/sized", 0, calls));
  EXPECT_EQ(base::ReadFile(dir_ + "/file2").value(), "keep");
}

// A published size wins even over a larger length. Zero and negative sizes count as unpublished,
// the header name matches in any case, and an unreadable length is treated like a missing one.
TEST(DownloadLimit, PublishedSizeElseLengthElseTheCeiling) {
  const struct {
    int64_t published;
    base::HeaderList headers;
    int64_t limit;
  } cases[] = {
      {1000, {{"Content-Length", "5000"}}, 1000},
      {1000, {}, 1000},
      {0, {{"Content-Length", "5000"}}, 5000},
      {-3, {{"content-length", "70"}}, 70},
      {0, {}, int64_t{512} << 20},
      {0, {{"Content-Length", "junk"}}, int64_t{512} << 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadLimit(c.published, c.headers), c.limit)
        << c.published << " / " << ::testing::PrintToString(c.headers);
  }
}

}  // namespace
}  // namespace tavoro::updater
