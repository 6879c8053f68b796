#include "internal/base/url.h"

#include <gtest/gtest.h>

namespace tavoro::base {
namespace {

TEST(ParseURL, SplitsEveryPart) {
  auto u = ParseURL("HTTPS://user:pa%40ss@Example.com:8080/a%20b/c%2Fd?x=1&y=%41#frag%20ment");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->userinfo, "user:pa%40ss");
  EXPECT_EQ(u->host, "Example.com");
  EXPECT_EQ(u->port, "8080");
  EXPECT_EQ(u->path, "/a b/c/d");
  EXPECT_EQ(u->raw_path, "/a%20b/c%2Fd");
  EXPECT_EQ(u->raw_query, "x=1&y=%41");
  EXPECT_EQ(u->fragment, "frag ment");
  EXPECT_EQ(u->HostPort(), "Example.com:8080");
}

TEST(ParseURL, Shapes) {
  struct Case {
    std::string_view raw;
    std::string scheme, opaque, host, port, path, raw_query;
  };
  const Case cases[] = {
      {"http://[::1]:5678/x", "http", "", "::1", "5678", "/x", ""},
      {"http://[::1]", "http", "", "::1", "", "", ""},
      {"http://example.com", "http", "", "example.com", "", "", ""},
      {"http://example.com:/p", "http", "", "example.com", "", "/p", ""},
      {"mailto:someone@example.com", "mailto", "someone@example.com", "", "", "", ""},
      {"/relative/path?q=1", "", "", "", "", "/relative/path", "q=1"},
      {"relative/path", "", "", "", "", "relative/path", ""},
      {"//host.example/p", "", "", "host.example", "", "/p", ""},
      {"file:///Users/me/a%20b", "file", "", "", "", "/Users/me/a b", ""},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.raw);
    ASSERT_TRUE(u) << c.raw << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.raw;
    EXPECT_EQ(u->opaque, c.opaque) << c.raw;
    EXPECT_EQ(u->host, c.host) << c.raw;
    EXPECT_EQ(u->port, c.port) << c.raw;
    EXPECT_EQ(u->path, c.path) << c.raw;
    EXPECT_EQ(u->raw_query, c.raw_query) << c.raw;
  }
  EXPECT_EQ(ParseURL("http://[::1]:80/")->HostPort(), "[::1]:80");
}

TEST(ParseURL, ErrorsNameTheAddressAndTheReason) {
  struct Case {
    std::string_view raw;
    std::string_view error;
  };
  const Case cases[] = {
      {"http://[::1/x", R"(parse "http://[::1/x": missing ']' in host)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"http://host:80x/", R"(parse "http://host:80x/": invalid port ":80x" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/#%g0", R"(parse "http://x/#%g0": invalid URL escape "%g0")"},
      {"http://x/\x01", R"(parse "http://x/\x01": net/url: invalid control character in URL)"},
      {"http://a\\b@x/", R"(parse "http://a\\b@x/": net/url: invalid userinfo)"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.raw);
    ASSERT_FALSE(u) << c.raw;
    EXPECT_EQ(u.error().message(), c.error);
  }
}

TEST(Escape, QueryAndPathRules) {
  EXPECT_EQ(QueryEscape("a b/c?d=e&f+g"), "a+b%2Fc%3Fd%3De%26f%2Bg");
  EXPECT_EQ(PathEscape("a b/c?d=e&f+g"), "a%20b%2Fc%3Fd=e&f+g");
  EXPECT_EQ(QueryEscape("session:key"), "session%3Akey");
  EXPECT_EQ(PathEscape("id;x,y@z:$"), "id%3Bx%2Cy@z:$");
  EXPECT_EQ(QueryEscape("~-_.AZaz09"), "~-_.AZaz09");
  EXPECT_EQ(QueryEscape(std::string_view("\xc3\xa9\x00", 3)), "%C3%A9%00");
}

TEST(Escape, UnescapeReversesEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  EXPECT_EQ(QueryUnescape(QueryEscape(all)).value(), all);
  EXPECT_EQ(PathUnescape(PathEscape(all)).value(), all);
  EXPECT_EQ(QueryUnescape("a+b%20c").value(), "a b c");
  EXPECT_EQ(PathUnescape("a+b%20c").value(), "a+b c");
  EXPECT_EQ(PathUnescape("%2541").value(), "%41");
  auto bad = PathUnescape("ab%z");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), R"(invalid URL escape "%z")");
}

TEST(ParseQuery, KeepsOrderRepeatsAndWhatCouldBeRead) {
  QueryValues q = ParseQuery("a=1&b=x+y&a=2&c=%zz&d;e=1&&=v&flag&t=%E4%BD%A0");
  EXPECT_EQ(q.Get("a"), "1");
  EXPECT_EQ(q.All("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(q.Get("b"), "x y");
  EXPECT_FALSE(q.Has("c"));
  EXPECT_FALSE(q.Has("d"));
  EXPECT_EQ(q.Get(""), "v");
  EXPECT_TRUE(q.Has("flag"));
  EXPECT_EQ(q.Get("flag"), "");
  EXPECT_EQ(q.Get("t"), "\xe4\xbd\xa0");
  EXPECT_EQ(q.Get("missing"), "");
  ASSERT_TRUE(q.error);
  EXPECT_EQ(q.error->message(), R"(invalid URL escape "%zz")");

  QueryValues semicolon = ParseQuery("x=1;y=2");
  EXPECT_TRUE(semicolon.pairs.empty());
  ASSERT_TRUE(semicolon.error);
  EXPECT_EQ(semicolon.error->message(), "invalid semicolon separator in query");
  EXPECT_FALSE(ParseQuery("").error);
}

TEST(IsLoopbackHTTPURL, OnlyPlainHTTPToLoopbackHosts) {
  struct Case {
    std::string_view url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5678/api", true},
      {"http://127.9.8.7/", true},
      {"http://localhost:1", true},
      {"HTTP://LocalHost/", true},
      {"http://[::1]:80/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://user@127.0.0.1/", true},
      {"https://127.0.0.1/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://example.com#@127.0.0.1", false},
      {"http://127.0.0.1@example.com/", false},
      {"http://127.0.0.1\\@example.com/", false},
      {"http://0177.0.0.1/", false},
      {"http://[::2]/", false},
      {"http:127.0.0.1", false},
      {"http:///x", false},
      {"127.0.0.1:80", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHTTPURL(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace tavoro::base
