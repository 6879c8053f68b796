#include "internal/updater/manifest.h"

#include <gtest/gtest.h>

#include "internal/base/json.h"
#include "tests/support/fake_server.h"

namespace tavoro::updater {
namespace {

constexpr std::chrono::milliseconds kTimeout{5000};

class ManifestFetch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()); }
  void TearDown() override { server_.Stop(); }
  std::string url() const { return ManifestURL(server_.URL()); }
  testing::FakeServer server_;
};

TEST_F(ManifestFetch, DecodesEntriesAndPatches) {
  server_.SetDownload("/downloads/manifest.json", R"({"version":"1.5.0","extra":1,
    "binaries":{"linux-amd64":{"filename":"tavoro-linux-amd64","size":42,"sha256":"AB","url":"/downloads/x","updated_at":"t"}},
    "helpers":{"windows-amd64-patcher":{"filename":"tavoro-patch.exe"}},
    "patches":{"linux-amd64":[{"from_sha256":"a","to_sha256":"b","size":3,"format":"tvd1"},{"from_sha256":"b","to_sha256":"c"}]}})");
  auto got = fetchManifest(base::Context::Background(), kTimeout, url());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->found);
  EXPECT_EQ(got->manifest.version, "1.5.0");
  const manifestEntry& entry = got->manifest.binaries.at("linux-amd64");
  EXPECT_EQ(entry.size, 42);
  EXPECT_EQ(entry.sha256, "AB");
  EXPECT_EQ(entry.url, "/downloads/x");
  EXPECT_EQ(got->manifest.helpers.at("windows-amd64-patcher").filename, "tavoro-patch.exe");
  ASSERT_EQ(got->manifest.patches.at("linux-amd64").size(), 2u);
  EXPECT_EQ(got->manifest.patches.at("linux-amd64")[0].size, 3);
}

TEST_F(ManifestFetch, StatusesAndTheSizeLimit) {
  auto none = fetchManifest(base::Context::Background(), kTimeout, url());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->found);

  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{500, "oops", {}});
  auto broken = fetchManifest(base::Context::Background(), kTimeout, url());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "manifest request " + url() + " returned status 500");

  // A JSON object of exactly 1 MiB decodes; one byte more is cut at the limit.
  const size_t limit = size_t{1} << 20;
  std::string exact = "{\"version\":\"1.0\"" + std::string(limit - 17, ' ') + "}";
  ASSERT_EQ(exact.size(), limit);
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{200, exact, {}});
  EXPECT_TRUE(fetchManifest(base::Context::Background(), kTimeout, url()));
  server_.SetReply("GET", "/downloads/manifest.json", testing::FakeReply{200, " " + exact, {}});
  auto over = fetchManifest(base::Context::Background(), kTimeout, url());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "decode manifest: unexpected end of JSON input");
}

TEST(ManifestLinks, ResolveAgainstTheServer) {
  const std::string server = "https://srv.example";
  const struct {
    const char* base;
    const char* link;
    const char* want;
  } cases[] = {
      {"https://srv.example", "https://cdn.example/x.dmg", "https://cdn.example/x.dmg"},
      {"https://srv.example/", "/downloads/x.dmg", "https://srv.example/downloads/x.dmg"},
      {"https://srv.example", "downloads/x.dmg", "https://srv.example/downloads/x.dmg"},
      {"https://srv.example", "HTTPS://cdn.example/x", "https://srv.example/HTTPS://cdn.example/x"},
      {"https://srv.example", "  ", ""},
      {"", "/downloads/x", "/downloads/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveManifestURL(c.base, c.link), c.want) << c.link;
  EXPECT_EQ(ServerBaseURL("  https://srv.example// "), "https://srv.example");
  EXPECT_EQ(ShortDigest("0123456789abcdef"), "0123456789ab");
  EXPECT_EQ(NormalizeDigest(" ABC "), "abc");
}

TEST(ManifestLinks, UpdateTrafficNeedsHttpsExceptOnLoopback) {
  for (const char* ok : {"https://srv.example/x", "http://127.0.0.1:9/x", "http://localhost/x", "http://[::1]:8/x"}) {
    EXPECT_TRUE(checkUpdateAddress(ok)) << ok;
  }
  for (const char* bad : {"http://srv.example/x", "ftp://srv.example/x", "file:///x", "/downloads/x", ""}) {
    auto refused = checkUpdateAddress(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message().find("https is required"), std::string::npos);
  }
  auto fetched = fetchManifest(base::Context::Background(), kTimeout, "http://srv.example/downloads/manifest.json");
  ASSERT_FALSE(fetched);
}

}  // namespace
}  // namespace tavoro::updater
