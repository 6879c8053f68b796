/*
 * Sends requests to a console server and checks status, body and cookie of the replies, so the
 * security wrapper, the route table and the web files are tested together. The loopback name check
 * is tested directly, without a server. The fixture makes a new server for each of its tests, and
 * the table tests send one request per row to it. Two of the tables switch off the helper's own
 * token, so that the row's headers and target decide which token the server sees.
 */
#include "internal/gui/security.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/gui/console_testing.h"

namespace tavoro::gui {
namespace {

using ::testing::HasSubstr;

TEST(IsLoopbackHostTest, NamesOfThisMachineOnly) {
  const struct {
    std::string_view host;
    bool loopback;
  } cases[] = {
      {"localhost", true},          {"LOCALHOST:8080", true},      {"127.0.0.1", true},
      {"127.0.0.1:5678", true},     {"127.9.9.9:1", true},         {"[::1]:5678", true},
      {"[::1]", true},              {"::1", true},                 {"[::ffff:127.0.0.1]:80", true},
      {"  localhost  ", true},      {"", false},                   {"   ", false},
      {"localhost.evil", false},    {"evil.example", false},       {"10.0.0.1:80", false},
      {"[::2]:80", false},          {"128.0.0.1", false},          {"localhost.:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

class SecurityTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    // An override replaces the base fixture's set-up, so it has to be called by hand.
    ConsoleTest::SetUp();
    server_ = makeServer(noPersist());
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // server_ without checking it.
    ASSERT_NE(server_, nullptr);
  }
  std::shared_ptr<Server> server_;
};

TEST_F(SecurityTest, HostAndOriginChecksComeBeforeTheToken) {
  const struct {
    std::string name;
    base::HeaderList headers;
    bool with_token;
    int status;
    std::string error;  // empty: admitted
  } cases[] = {
      {"foreign host with token", {{"Host", "evil.example"}}, true, 403, "forbidden host"},
      {"look-alike host", {{"Host", "localhost.evil:5678"}}, true, 403, "forbidden host"},
      {"empty host passes", {{"Host", ""}}, true, 200, ""},
      {"empty host still needs the token", {{"Host", ""}}, false, 401, "unauthorized: missing or invalid local token"},
      {"foreign origin", {{"Host", "127.0.0.1:5678"}, {"Origin", "http://evil.example"}}, true, 403, "forbidden origin"},
      {"unparsable origin", {{"Host", "127.0.0.1:5678"}, {"Origin", "http://[::1"}}, true, 403, "forbidden origin"},
      {"origin without host", {{"Host", "127.0.0.1:5678"}, {"Origin", "file.html"}}, true, 403, "forbidden origin"},
      {"origin port differs",
       {{"Host", "127.0.0.1:5678"}, {"Origin", "http://127.0.0.1:1234"}},
       true,
       403,
       "origin port mismatch"},
      {"origin on the default port",
       {{"Host", "127.0.0.1:5678"}, {"Origin", "http://localhost"}},
       true,
       403,
       "origin port mismatch"},
      {"origin on the default port, host too", {{"Host", "127.0.0.1"}, {"Origin", "http://localhost"}}, true, 200, ""},
      {"origin with port, host without", {{"Host", "localhost"}, {"Origin", "http://127.0.0.1:5678"}}, true, 200, ""},
      {"v6 origin, same port", {{"Host", "127.0.0.1:5678"}, {"Origin", "http://[::1]:5678"}}, true, 200, ""},
      {"null origin passes", {{"Host", "127.0.0.1:5678"}, {"Origin", "null"}}, true, 200, ""},
      {"null origin still needs the token", {{"Origin", "null"}}, false, 401, "unauthorized: missing or invalid local token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = serve(*server_, "GET", "/api/local/ping", "", c.headers, c.with_token);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.error.empty()) {
      // The whole body is compared, including the newline after the JSON.
      EXPECT_EQ(reply.body, "{\"error\":\"" + c.error + "\"}\n");
    }
    // The cookie is handed out for a token that came in the query, and no target in this table has
    // one.
    EXPECT_EQ(reply.Header("Set-Cookie"), "");
  }
}

// A wrong candidate is passed over, not refused, so a wrong header beside the right cookie still
// gives 200. Texts of another length than the token fail before their bytes are compared. The page
// "/" needs no token, but a valid one in its query still sets the cookie, which is how the page's
// later API requests come to carry it.
TEST_F(SecurityTest, TokenFromHeaderCookieOrQuery) {
  const std::string token(testing::kTestToken);
  std::string wrong_char = token;
  // Changes the last character and keeps the length, so the comparison has to take in the final
  // byte. Picking 'e' when the token already ends in 'f' makes sure the text really differs.
  wrong_char.back() = wrong_char.back() == 'f' ? 'e' : 'f';
  const struct {
    std::string name;
    std::string target;
    base::HeaderList headers;
    int status;
    bool sets_cookie;
  } cases[] = {
      {"header", "/api/local/ping", {{"X-Local-Token", " " + token + " "}}, 200, false},
      {"cookie", "/api/local/ping", {{"Cookie", "a=b; cv_local_token=" + token}}, 200, false},
      {"quoted cookie", "/api/local/ping", {{"Cookie", "cv_local_token=\"" + token + "\""}}, 200, false},
      {"query", "/api/local/ping?token=" + token, {}, 200, true},
      {"wrong header, right cookie", "/api/local/ping", {{"X-Local-Token", "nope"}, {"Cookie", "cv_local_token=" + token}}, 200, false},
      {"one character off", "/api/local/ping", {{"X-Local-Token", wrong_char}}, 401, false},
      {"prefix of the token", "/api/local/ping", {{"X-Local-Token", token.substr(0, 63)}}, 401, false},
      {"token and more in the header", "/api/local/ping", {{"X-Local-Token", token + "0"}}, 401, false},
      {"token and more in the cookie", "/api/local/ping", {{"Cookie", "cv_local_token=" + token + "0"}}, 401, false},
      {"token and more in the query", "/api/local/ping?token=" + token + "0", {}, 401, false},
      {"wrong query", "/api/local/ping?token=" + wrong_char, {}, 401, false},
      {"page without token", "/", {}, 200, false},
      {"page with query token", "/?token=" + token, {}, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = serve(*server_, "GET", c.target, "", c.headers, /*with_token=*/false);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.sets_cookie) {
      // The full text is compared, so losing an attribute such as HttpOnly or SameSite fails the
      // test.
      EXPECT_EQ(reply.Header("Set-Cookie"), "cv_local_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    } else {
      // This covers the 401 rows too: a wrong token in the query must not end up in a cookie.
      EXPECT_EQ(reply.Header("Set-Cookie"), "");
    }
  }
}

// A browser sends the cookie along for a page on another port of 127.0.0.1 (one site) when a redirect
// hides that page's origin; only the header or the query then shows the console's own page asked.
TEST_F(SecurityTest, CookieAloneOnlyForTheConsolesOwnRequests) {
  // What counts is which candidates are valid, not which were sent. A wrong header beside the
  // right cookie still leaves the cookie alone and gives 403, while a valid query token beside it
  // gives 200. A request without Sec-Fetch-Site and without a "null" Origin is let through on the
  // cookie. The page "/" is outside the API prefix, so this check is not reached for it.
  const std::string token(testing::kTestToken);
  const std::string cookie = "cv_local_token=" + token;
  const struct {
    std::string name;
    std::string target;
    base::HeaderList headers;
    int status;
  } cases[] = {
      {"cookie, same origin", "/api/local/ping", {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"cookie, typed by the user", "/api/local/ping", {{"Cookie", cookie}, {"Sec-Fetch-Site", "none"}}, 200},
      {"cookie, no fetch metadata", "/api/local/ping", {{"Cookie", cookie}}, 200},
      {"cookie, null origin", "/api/local/ping", {{"Cookie", cookie}, {"Origin", "null"}}, 403},
      {"cookie, another port", "/api/local/ping", {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"cookie, another site", "/api/local/ping", {{"Cookie", cookie}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cookie, wrong header, null origin",
       "/api/local/ping",
       {{"Cookie", cookie}, {"X-Local-Token", "nope"}, {"Origin", "null"}},
       403},
      {"header, null origin", "/api/local/ping", {{"X-Local-Token", token}, {"Origin", "null"}, {"Sec-Fetch-Site", "same-site"}}, 200},
      {"query, null origin", "/api/local/ping?token=" + token, {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
      {"query and cookie, null origin", "/api/local/ping?token=" + token, {{"Cookie", cookie}, {"Origin", "null"}}, 200},
      {"the page itself, null origin", "/", {{"Cookie", cookie}, {"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = serve(*server_, "GET", c.target, "", c.headers, /*with_token=*/false);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The "null" Origin passes the Origin check itself; the refusal comes after the token check
    // and uses the same text.
    if (c.status == 403) EXPECT_EQ(reply.body, "{\"error\":\"forbidden origin\"}\n");
  }
}

// Paths must match exactly, so "/api/local/ping/" is 404 although "/api/local/ping" exists. A
// known path with another method is 405, and HEAD is not answered as a GET.
TEST_F(SecurityTest, ExactRoutingMethodsAndTheWebFiles) {
  testing::Reply ping = serve(*server_, "GET", "/api/local/ping");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ping.Header("Cache-Control"), "no-store");
  EXPECT_EQ(ping.json.Get("ok")->AsBool(), true);
  EXPECT_EQ(*ping.json.GetString("version"), "0.2.32");
  // The server runs inside the test process, so the reported pid is the test's own.
  EXPECT_EQ(ping.json.Get("pid")->Int64(), getpid());

  const struct {
    std::string method, target;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/local/ping", 405, "{\"error\":\"method not allowed\"}\n"},
      {"HEAD", "/api/local/ping", 405, "{\"error\":\"method not allowed\"}\n"},
      {"GET", "/api/local/quit", 405, "{\"error\":\"method not allowed\"}\n"},
      {"GET", "/api/local/ping/", 404, "404 page not found\n"},
      {"GET", "/api/local/nothing-here", 404, "404 page not found\n"},
      {"GET", "/index.html/x", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    // On an API path a request without the token would end in 401 before the route table, so the
    // 404 and 405 replies also show that the token went along.
    testing::Reply reply = serve(*server_, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
    // The 405 replies do not list the permitted methods.
    EXPECT_EQ(reply.Header("Allow"), "");
  }

  // The page loads without a token, since the token is asked for under the API prefix alone.
  testing::Reply page = serve(*server_, "GET", "/", "", {}, /*with_token=*/false);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_THAT(page.body, HasSubstr("<html"));
  EXPECT_EQ(serve(*server_, "GET", "/index.html", "", {}, false).body, page.body);
}

}  // namespace
}  // namespace tavoro::gui
