#include "internal/gui/auth_state.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace tavoro::gui {
namespace {

TEST(NormalizeServerURLTest, Table) {
  const auto lang = i18n::WithLang("en");
  const struct {
    std::string_view in;
    std::optional<std::string_view> out;  // nullopt: refused
  } cases[] = {
      {"  https://tavoro.acme.test///  ", "https://tavoro.acme.test"},
      {"HTTP://Host:8080/Base/", "HTTP://Host:8080/Base"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9"},
      {" \t ", ""},
      {"ftp://files.acme.test", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://acme test", std::nullopt},
      {"https://acme.test/a\tb", std::nullopt},
      {"tavoro.acme.test", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalizeServerURL(c.in);
    if (c.out) {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(*got, *c.out) << c.in;
    } else {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_TRUE(got.error().message().starts_with("Invalid server URL. Please start with http:// or https:// (e.g. "))
          << got.error().message();
    }
  }
  const auto zh = i18n::WithLang("zh-CN");
  EXPECT_TRUE(normalizeServerURL("ftp://x").error().message().starts_with("服务地址格式无效"));
}

TEST(AuthCacheTest, AnswersForTheSameKeyWithinThirtySeconds) {
  AuthCache cache;
  const base::Time t0 = base::ParseRFC3339("2026-03-01T10:00:00Z").value();
  const std::string key = AuthCache::Key(" https://a.test/ ", " k1 ");
  EXPECT_EQ(key, "https://a.test|k1");
  EXPECT_FALSE(cache.Lookup(key, t0).has_value());
  cache.Store(key, t0, {.connected = true, .authMe = std::nullopt, .authError = ""});
  EXPECT_TRUE(cache.Lookup(key, t0 + std::chrono::seconds(29))->connected);
  EXPECT_FALSE(cache.Lookup(key, t0 + std::chrono::seconds(30)).has_value());
  EXPECT_FALSE(cache.Lookup(AuthCache::Key("https://a.test", "k2"), t0).has_value());
  cache.Invalidate();
  EXPECT_FALSE(cache.Lookup(key, t0).has_value());
}

TEST(LoginFlowTest, OneFlowAtATimeAndAnOldFlowNeverClearsANewOne) {
  LoginFlow flow;
  const base::Context first = base::Context::WithCancel(base::Context::Background());
  auto seq1 = flow.Begin(first, "https://a.test/");
  ASSERT_TRUE(seq1.has_value());
  EXPECT_EQ(flow.RunningServer(), "https://a.test");
  EXPECT_FALSE(flow.Begin(base::Context::Background(), "https://b.test").has_value());

  // A code redemption resets the flow: its context ends and a new flow may start.
  flow.CancelPending();
  EXPECT_TRUE(first.Done());
  EXPECT_FALSE(flow.RunningServer().has_value());
  auto seq2 = flow.Begin(base::Context::Background(), "https://b.test");
  ASSERT_TRUE(seq2.has_value());
  EXPECT_NE(*seq1, *seq2);

  // The first flow's task ends late: the running second flow stays.
  flow.End(*seq1);
  EXPECT_EQ(flow.RunningServer(), "https://b.test");
  flow.End(*seq2);
  EXPECT_FALSE(flow.RunningServer().has_value());
}

}  // namespace
}  // namespace tavoro::gui
