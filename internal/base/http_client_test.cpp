#include "internal/base/http_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "internal/base/curl_api.h"
#include "internal/base/http_server.h"
#include "internal/base/http_testing.h"
#include "internal/base/text.h"

namespace tavoro::base {
namespace {

using testing::Gate;

// A server on 127.0.0.1 that records what reaches it. Routes:
//   /echo                       "echo"
//   /redirect?code=N&to=URL     status N with Location URL (none without to)
//   /loop                       302 to itself
//   /status?code=N              status N with header X-A: b
//   /big?n=N, /stream?n=N       N bytes, buffered or streamed in pieces (/big: status code=N, 200)
//   /sleep                      waits until the client is gone
class RecordingServer {
 public:
  RecordingServer() {
    auto port = server_.Start({}, [this](const HttpServerRequest& r, ResponseWriter& w) { handle(r, w); });
    EXPECT_TRUE(port) << port.error().message();
    base_ = fmt::format("http://127.0.0.1:{}", port.value_or(0));
  }

  std::string URL(std::string_view path) const { return base_ + std::string(path); }

  std::vector<HttpServerRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  HttpServerRequest Last() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? HttpServerRequest{} : requests_.back();
  }

  Gate sleeping;  // opened when /sleep is entered

 private:
  void handle(const HttpServerRequest& r, ResponseWriter& w) {
    {
      std::lock_guard lock(mu_);
      requests_.push_back(r);
    }
    if (r.path == "/redirect") {
      w.SetStatus(std::stoi(r.Query("code").empty() ? "302" : r.Query("code")));
      if (!r.Query("to").empty()) w.SetHeader("Location", r.Query("to"));
    } else if (r.path == "/loop") {
      w.SetStatus(302);
      w.SetHeader("Location", "/loop");
    } else if (r.path == "/status") {
      w.SetStatus(std::stoi(r.Query("code")));
      w.SetHeader("X-A", "b");
      w.Write("status body");
    } else if (r.path == "/big") {
      if (!r.Query("code").empty()) w.SetStatus(std::stoi(r.Query("code")));
      w.Write(std::string(std::stoul(r.Query("n")), 'b'));
    } else if (r.path == "/stream") {
      size_t n = std::stoul(r.Query("n"));
      w.StartStream();
      for (size_t i = 0; i < n; ++i) w.StreamWrite(std::string(1, static_cast<char>('a' + i % 26)));
    } else if (r.path == "/sleep") {
      sleeping.Open();
      auto give_up = std::chrono::steady_clock::now() + testing::kSafetyWait;
      while (!w.ClientGone() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      w.Write("echo");
    }
  }

  HttpServer server_;
  std::string base_;
  std::mutex mu_;
  std::vector<HttpServerRequest> requests_;
};

std::set<std::string> headerNames(const HttpServerRequest& r) {
  std::set<std::string> names;
  for (const auto& kv : r.headers) names.insert(ToLowerASCII(kv.first));
  return names;
}

int closedPort() {
  HttpServer server;
  int port = server.Start({}, [](const HttpServerRequest&, ResponseWriter&) {}).value_or(0);
  (void)server.Shutdown();
  return port;
}

TEST(DoHTTP, MethodsAndBodiesArriveWithOnlyTheGivenHeaders) {
  RecordingServer server;
  struct Case {
    std::string method, body;
    bool content_length;
  };
  const Case cases[] = {
      {"GET", "", false},   {"POST", "a=1&b=2", true}, {"POST", "", true},  {"PUT", "", true},
      {"PATCH", "x", true}, {"DELETE", "", false},     {"HEAD", "", false},
  };
  for (const auto& c : cases) {
    auto reply = DoHTTP(
        {.method = c.method, .url = server.URL("/echo"), .headers = {{"X-Given", "1"}}, .body = c.body});
    ASSERT_TRUE(reply) << c.method << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 200) << c.method;
    EXPECT_EQ(reply->body, c.method == "HEAD" ? "" : "echo") << c.method;
    HttpServerRequest seen = server.Last();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.body, c.body) << c.method;
    std::set<std::string> expected = {"host", "x-given"};
    if (c.content_length) expected.insert("content-length");
    EXPECT_EQ(headerNames(seen), expected) << c.method;
  }
}

TEST(DoHTTP, HeadersGivenEmptyOrReplacingCurlDefaultsAreSentAsGiven) {
  RecordingServer server;
  auto reply = DoHTTP(
      {.method = "POST",
       .url = server.URL("/echo"),
       .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}, {"X-Empty", ""}},
       .body = "{}"});
  ASSERT_TRUE(reply) << reply.error().message();
  HttpServerRequest seen = server.Last();
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_NE(FindHeader(seen.headers, "X-Empty"), nullptr);
  EXPECT_EQ(seen.Header("X-Empty"), "");
}

// Sets (or, with nullptr, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DoHTTP, LoopbackIsReachedDirectlyWhateverTheProxySettings) {
  RecordingServer server;
  std::string dead_proxy = fmt::format("http://127.0.0.1:{}", closedPort());
  ScopedEnv http_proxy("http_proxy", dead_proxy.c_str()), all_proxy("ALL_PROXY", dead_proxy.c_str()),
      no_proxy("no_proxy", nullptr), no_proxy_upper("NO_PROXY", nullptr);
  auto reply = DoHTTP({.url = server.URL("/echo"), .headers = {{"X-Local-Token", "tok"}}});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "echo");
  EXPECT_EQ(server.Last().Header("X-Local-Token"), "tok");
}

TEST(DoHTTP, LargeBodyIsSentAtOnceWithoutExpect) {
  RecordingServer server;
  std::string body(3 << 20, 'z');
  auto reply = DoHTTP({.method = "POST", .url = server.URL("/echo"), .body = body});
  ASSERT_TRUE(reply) << reply.error().message();
  HttpServerRequest seen = server.Last();
  EXPECT_EQ(seen.body.size(), body.size());
  EXPECT_EQ(FindHeader(seen.headers, "Expect"), nullptr);
}

TEST(DoHTTP, StatusHeadersAndStreamedBodiesComeBack) {
  RecordingServer server;
  auto teapot = DoHTTP({.url = server.URL("/status?code=418")});
  ASSERT_TRUE(teapot) << teapot.error().message();
  EXPECT_EQ(teapot->status, 418);
  ASSERT_NE(teapot->Header("x-a"), nullptr);
  EXPECT_EQ(*teapot->Header("X-A"), "b");
  EXPECT_EQ(teapot->Header("X-Missing"), nullptr);
  EXPECT_EQ(teapot->body, "status body");
  EXPECT_EQ(teapot->url, server.URL("/status?code=418"));

  auto streamed = DoHTTP({.url = server.URL("/stream?n=30")});
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->body, "abcdefghijklmnopqrstuvwxyzabcd");
}

TEST(DoHTTP, BodyOverMaxBodyFailsASuccessAndIsCutInAnErrorReply) {
  RecordingServer server;
  for (std::string path : {"/big?n=1000", "/stream?n=1000"}) {
    auto exact = DoHTTP({.url = server.URL(path), .max_body = 1000});
    ASSERT_TRUE(exact) << path << ": " << exact.error().message();
    EXPECT_EQ(exact->body.size(), 1000u);

    auto over = DoHTTP({.url = server.URL(path), .max_body = 999});
    ASSERT_FALSE(over) << path;
    EXPECT_TRUE(Is(over.error(), ErrResponseBodyTooLarge()));
    EXPECT_EQ(over.error().message(), fmt::format("Get \"{}\": response body too large", server.URL(path)));
  }
  // A server error stays a server error, with as much of its text as fits.
  for (int code : {404, 500, 503}) {
    auto error_page = DoHTTP({.url = server.URL(fmt::format("/big?n=2000000&code={}", code)), .max_body = 1000});
    ASSERT_TRUE(error_page) << code << ": " << error_page.error().message();
    EXPECT_EQ(error_page->status, code);
    EXPECT_EQ(error_page->body, std::string(1000, 'b'));
  }
}

class Redirects : public ::testing::Test {
 protected:
  // Headers a caller would send to its own server.
  const HeaderList credentials_ = {
      {"Authorization", "Bearer secret"}, {"X-Local-Token", "tok"}, {"X-Other", "kept"}};

  std::string redirect(RecordingServer& from, std::string_view to, int code = 302) {
    return from.URL(fmt::format("/redirect?code={}&to={}", code, QueryEscape(to)));
  }

  RecordingServer a_, b_;  // two ports: two origins
};

TEST_F(Redirects, SameOriginKeepsCredentials) {
  auto reply = DoHTTP({.url = redirect(a_, "/echo"), .headers = credentials_});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "echo");
  EXPECT_EQ(reply->url, a_.URL("/echo"));
  HttpServerRequest seen = a_.Last();
  EXPECT_EQ(seen.path, "/echo");
  EXPECT_EQ(seen.Header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen.Header("X-Local-Token"), "tok");
  EXPECT_EQ(seen.Header("X-Other"), "kept");
}

TEST_F(Redirects, AnotherOriginGetsNoCredentialsEvenOnTheWayBack) {
  auto reply = DoHTTP({.url = redirect(a_, b_.URL("/echo")), .headers = credentials_});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->url, b_.URL("/echo"));
  HttpServerRequest at_b = b_.Last();
  EXPECT_EQ(at_b.path, "/echo");
  EXPECT_EQ(FindHeader(at_b.headers, "Authorization"), nullptr);
  EXPECT_EQ(FindHeader(at_b.headers, "X-Local-Token"), nullptr);
  EXPECT_EQ(at_b.Header("X-Other"), "kept");

  // A -> B -> A: the detour through B does not bring the credentials back.
  auto round = DoHTTP({.url = redirect(a_, redirect(b_, a_.URL("/echo"))), .headers = credentials_});
  ASSERT_TRUE(round) << round.error().message();
  HttpServerRequest back_at_a = a_.Last();
  EXPECT_EQ(back_at_a.path, "/echo");
  EXPECT_EQ(FindHeader(back_at_a.headers, "Authorization"), nullptr);
  EXPECT_EQ(FindHeader(back_at_a.headers, "X-Local-Token"), nullptr);
}

TEST_F(Redirects, ReadsFollowEveryRedirectDataOnlyA307Or308ToItsOrigin) {
  struct Case {
    std::string method;
    int code;
    bool other_origin;
    bool followed;
  };
  const Case cases[] = {
      {"GET", 301, false, true},     {"GET", 303, true, true},      {"HEAD", 302, false, true},
      {"GET", 308, true, true},      {"POST", 301, false, false},   {"POST", 302, false, false},
      {"PUT", 303, false, false},    {"DELETE", 302, false, false}, {"POST", 307, false, true},
      {"PUT", 308, false, true},     {"DELETE", 307, false, true},  {"POST", 307, true, false},
      {"PUT", 308, true, false},
  };
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}{}", c.method, c.code, c.other_origin ? " elsewhere" : "");
    const bool reads = c.method == "GET" || c.method == "HEAD";
    const std::string body = reads || c.method == "DELETE" ? "" : "payload";
    const size_t at_a = a_.Requests().size(), at_b = b_.Requests().size();
    auto reply = DoHTTP({.method = c.method,
                         .url = redirect(a_, c.other_origin ? b_.URL("/echo") : "/echo", c.code),
                         .headers = body.empty() ? HeaderList{} : HeaderList{{"Content-Type", "text/plain"}},
                         .body = body});
    ASSERT_TRUE(reply) << label << ": " << reply.error().message();
    RecordingServer& target = c.other_origin ? b_ : a_;
    const size_t sent_to_target = target.Requests().size() - (c.other_origin ? at_b : at_a + 1);
    if (!c.followed) {
      // The redirect is the reply; nothing reached its target.
      EXPECT_EQ(reply->status, c.code) << label;
      EXPECT_EQ(sent_to_target, 0u) << label;
      continue;
    }
    EXPECT_EQ(reply->status, 200) << label;
    ASSERT_EQ(sent_to_target, 1u) << label;
    HttpServerRequest seen = target.Last();
    EXPECT_EQ(seen.path, "/echo") << label;
    EXPECT_EQ(seen.method, c.method) << label;
    EXPECT_EQ(seen.body, body) << label;
    EXPECT_EQ(seen.Header("Content-Type").empty(), body.empty()) << label;
  }
}

TEST_F(Redirects, NotFollowedWhenAskedOrWithoutLocation) {
  auto kept = DoHTTP({.url = redirect(a_, "/echo"), .follow_redirects = false});
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->status, 302);
  ASSERT_NE(kept->Header("Location"), nullptr);
  EXPECT_EQ(*kept->Header("Location"), "/echo");
  EXPECT_EQ(a_.Requests().size(), 1u);

  auto bare = DoHTTP({.url = a_.URL("/redirect?code=301")});
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->status, 301);
}

TEST_F(Redirects, EachTargetIsCheckedBeforeItIsFollowed) {
  std::vector<std::string> asked;
  const std::string refused_origin = b_.URL("");
  auto check = [&](std::string_view url) -> Status {
    asked.emplace_back(url);
    if (url.starts_with(refused_origin)) return Fail(Error("target refused"));
    return {};
  };
  struct Case {
    std::string label;
    std::string url;
    bool reaches_b;
    std::string error;  // empty: followed to the end
  };
  const Case cases[] = {
      {"allowed", redirect(a_, "/echo"), false, ""},
      {"refused first hop", redirect(a_, b_.URL("/echo")), false, "Get \"" + b_.URL("/echo") + "\": target refused"},
      {"refused later hop", redirect(a_, redirect(a_, b_.URL("/echo"), 307)), false,
       "Get \"" + b_.URL("/echo") + "\": target refused"},
  };
  for (const Case& c : cases) {
    asked.clear();
    const size_t at_b = b_.Requests().size();
    auto reply = DoHTTP({.url = c.url, .check_redirect = check});
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.label << ": " << reply.error().message();
      EXPECT_EQ(reply->body, "echo") << c.label;
      EXPECT_EQ(asked, std::vector<std::string>{a_.URL("/echo")}) << c.label;
    } else {
      ASSERT_FALSE(reply) << c.label;
      EXPECT_EQ(reply.error().message(), c.error) << c.label;
      EXPECT_FALSE(asked.empty()) << c.label;
    }
    EXPECT_EQ(b_.Requests().size(), at_b) << c.label << ": the refused target was contacted";
  }
}

TEST_F(Redirects, StopsAfterTenRequests) {
  auto reply = DoHTTP({.url = a_.URL("/loop")});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Get \"/loop\": stopped after 10 redirects");
  EXPECT_EQ(a_.Requests().size(), 10u);
}

TEST(DoHTTPDeadline, RequestTimeoutAndContextEndTheExchange) {
  RecordingServer server;
  std::string url = server.URL("/sleep");

  auto timed_out = DoHTTP({.url = url, .timeout = std::chrono::milliseconds(200)});
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(Is(timed_out.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(
      timed_out.error().message(),
      fmt::format("Get \"{}\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                  url));

  Context short_ctx = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto expired = DoHTTP({.method = "POST", .url = url}, short_ctx);
  ASSERT_FALSE(expired);
  EXPECT_TRUE(Is(expired.error(), ErrDeadlineExceeded()));
  EXPECT_EQ(expired.error().message(), fmt::format("Post \"{}\": context deadline exceeded", url));
}

TEST(DoHTTPDeadline, CancellingTheContextAbortsARunningRequest) {
  RecordingServer server;
  Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller([&] {
    if (server.sleeping.Wait()) ctx.Cancel();
  });
  auto reply = DoHTTP({.url = server.URL("/sleep")}, ctx);
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(Is(reply.error(), ErrCanceled()));
  EXPECT_EQ(reply.error().message(), fmt::format("Get \"{}\": context canceled", server.URL("/sleep")));

  // Already cancelled: nothing is sent.
  size_t before = server.Requests().size();
  auto again = DoHTTP({.url = server.URL("/echo")}, ctx);
  ASSERT_FALSE(again);
  EXPECT_TRUE(Is(again.error(), ErrCanceled()));
  EXPECT_EQ(server.Requests().size(), before);
}

TEST(DoHTTPErrors, ReadLikeTheOriginal) {
  int port = closedPort();
  struct Case {
    HttpRequest request;
    std::string error;
  };
  const Case cases[] = {
      {{.method = "POST", .url = fmt::format("http://127.0.0.1:{}/x", port)},
       fmt::format("Post \"http://127.0.0.1:{0}/x\": dial tcp 127.0.0.1:{0}: connect: connection refused",
                   port)},
      {{.url = fmt::format("http://user:secret@127.0.0.1:{}/x", port)},
       fmt::format(
           "Get \"http://user:***@127.0.0.1:{0}/x\": dial tcp 127.0.0.1:{0}: connect: connection refused",
           port)},
      {{.url = "ftp://example.com/f"}, "Get \"ftp://example.com/f\": unsupported protocol scheme \"ftp\""},
      {{.url = "http:///nohost"}, "Get \"http:///nohost\": http: no Host in request URL"},
      {{.url = "http://[::1"}, "Get \"http://[::1\": parse \"http://[::1\": missing ']' in host"},
      {{.url = "http://127.0.0.1/", .headers = {{"X-Bad", "a\r\nInjected: 1"}}},
       "Get \"http://127.0.0.1/\": net/http: invalid header field value for \"X-Bad\""},
      {{.url = "http://127.0.0.1/", .headers = {{"Bad Name", "v"}}},
       "Get \"http://127.0.0.1/\": net/http: invalid header field name \"Bad Name\""},
      {{.method = "G ET", .url = "http://127.0.0.1/"},
       "G et \"http://127.0.0.1/\": net/http: invalid method \"G ET\""},
  };
  for (const auto& c : cases) {
    auto reply = DoHTTP(c.request);
    ASSERT_FALSE(reply) << c.request.url;
    EXPECT_EQ(reply.error().message(), c.error);
  }
}

TEST(CurlApi, LoadFailuresAreClear) {
  auto missing = OpenCurlApi("libtavoro-no-such-library.so.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("load libcurl: ")) << missing.error().message();
  EXPECT_NE(missing.error().message().find("libtavoro-no-such-library.so.9"), std::string::npos);

  auto not_curl = OpenCurlApi("libc.so.6");
  ASSERT_FALSE(not_curl);
  EXPECT_TRUE(not_curl.error().message().starts_with("load libcurl: ")) << not_curl.error().message();
  EXPECT_NE(not_curl.error().message().find("curl_global_init"), std::string::npos);

  auto shared = SharedCurlApi();
  ASSERT_TRUE(shared) << shared.error().message();
  EXPECT_EQ(*shared, *SharedCurlApi());
}

}  // namespace
}  // namespace tavoro::base
