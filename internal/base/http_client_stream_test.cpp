// Streamed request and reply bodies of the HTTP client.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "internal/base/http_client.h"
#include "internal/base/http_server.h"

namespace tavoro::base {
namespace {

// /echo answers the request body with the request's framing headers; /bytes?n=N sends N bytes;
// /empty answers 204; /redirect?code=N sends to /bytes?n=5; /endless?code=N does too, with a body
// that never ends.
class StreamServer {
 public:
  StreamServer() {
    auto port = server_.Start({}, [this](const HttpServerRequest& r, ResponseWriter& w) {
      if (r.path == "/echo") {
        w.SetHeader("X-Length", r.Header("Content-Length"));
        w.SetHeader("X-Encoding", r.Header("Transfer-Encoding"));
        w.Write(r.body);
      } else if (r.path == "/bytes") {
        w.SetHeader("Content-Type", "application/x-test");
        std::string body(std::stoul(r.Query("n")), 'x');
        for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
        w.Write(body);
      } else if (r.path == "/empty") {
        w.SetStatus(204);
      } else if (r.path == "/redirect") {
        w.SetStatus(std::stoi(r.Query("code")));
        w.SetHeader("Location", "/bytes?n=5");
      } else if (r.path == "/endless") {
        // ?code=N, with a Location to /bytes?n=5: a reply whose body never ends.
        w.SetStatus(std::stoi(r.Query("code")));
        w.SetHeader("Location", "/bytes?n=5");
        if (!w.StartStream()) return;
        const std::string zeros(64 * 1024, '\0');
        while (!w.ClientGone() && w.StreamWrite(zeros)) {
        }
      } else {
        w.SetStatus(404);
        w.Write("missing");
      }
    });
    EXPECT_TRUE(port);
    base_ = fmt::format("http://127.0.0.1:{}", port.value_or(0));
  }
  std::string URL(std::string_view path) const { return base_ + std::string(path); }

 private:
  HttpServer server_;
  std::string base_;
};

// Hands out `data` in pieces of at most `piece` bytes.
std::function<Result<size_t>(std::span<char>)> readerOf(std::string data, size_t piece) {
  auto offset = std::make_shared<size_t>(0);
  auto text = std::make_shared<std::string>(std::move(data));
  return [offset, text, piece](std::span<char> buffer) -> Result<size_t> {
    const size_t n = std::min({buffer.size(), piece, text->size() - *offset});
    std::memcpy(buffer.data(), text->data() + *offset, n);
    *offset += n;
    return n;
  };
}

struct Collected {
  std::vector<int> statuses;
  std::string content_type;
  std::string body;
  size_t pieces = 0;
};

void streamInto(HttpRequest& request, Collected& out, bool accept_errors = false) {
  request.on_response = [&out, accept_errors](int status, const HeaderList& headers) {
    out.statuses.push_back(status);
    if (const std::string* type = FindHeader(headers, "Content-Type")) out.content_type = *type;
    return accept_errors || (status >= 200 && status <= 299);
  };
  request.on_body = [&out](std::string_view piece) -> Status {
    out.body.append(piece);
    ++out.pieces;
    return {};
  };
}

TEST(StreamedRequestBody, ArrivesWholeWithOrWithoutALength) {
  StreamServer server;
  const std::string data(300000, 'q');
  for (int64_t length : {int64_t{300000}, int64_t{-1}}) {
    HttpRequest request{.method = "POST", .url = server.URL("/echo")};
    request.body_reader = readerOf(data, 7000);
    request.body_length = length;
    auto reply = DoHTTP(request);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->body, data) << length;
    if (length > 0) {
      EXPECT_EQ(*reply->Header("X-Length"), "300000");
    } else {
      EXPECT_EQ(*reply->Header("X-Encoding"), "chunked");
    }
  }
}

TEST(StreamedRequestBody, AReaderErrorEndsTheRequest) {
  StreamServer server;
  static const Error& kTooMuch = *new Error(Error::Sentinel("too much"));
  HttpRequest request{.method = "PUT", .url = server.URL("/echo")};
  auto calls = std::make_shared<int>(0);
  request.body_reader = [calls](std::span<char> buffer) -> Result<size_t> {
    if (++*calls > 2) return Fail(kTooMuch);
    buffer[0] = 'a';
    return size_t{1};
  };
  auto reply = DoHTTP(request);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(Is(reply.error(), kTooMuch));
  EXPECT_EQ(reply.error().message(), fmt::format("Put \"{}\": too much", server.URL("/echo")));
}

TEST(StreamedRequestBody, ARedirectComesBackAsItIs) {
  StreamServer server;
  HttpRequest request{.method = "POST", .url = server.URL("/redirect?code=307")};
  request.body_reader = readerOf("abc", 3);
  request.body_length = 3;
  auto reply = DoHTTP(request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 307);
}

TEST(StreamedReply, TheFinalReplyGoesToTheCallbacksInPieces) {
  StreamServer server;
  Collected got;
  HttpRequest request{.url = server.URL("/redirect?code=302")};
  streamInto(request, got);
  auto reply = DoHTTP(request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(got.statuses, std::vector<int>{200});  // the redirect itself is not offered
  EXPECT_EQ(got.body, "abcde");
  EXPECT_EQ(got.content_type, "application/x-test");
  EXPECT_TRUE(reply->body.empty());

  Collected big;
  HttpRequest large{.url = server.URL("/bytes?n=2000000")};
  streamInto(large, big);
  ASSERT_TRUE(DoHTTP(large));
  EXPECT_EQ(big.body.size(), 2000000u);
  EXPECT_GT(big.pieces, 1u);
}

TEST(StreamedReply, RefusedRepliesAndBodilessRepliesAreCollectedAsUsual) {
  StreamServer server;
  Collected missing;
  HttpRequest request{.url = server.URL("/nothing")};
  streamInto(request, missing);
  auto reply = DoHTTP(request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "missing");
  EXPECT_TRUE(missing.body.empty());

  Collected empty;
  HttpRequest none{.url = server.URL("/empty")};
  streamInto(none, empty);
  ASSERT_TRUE(DoHTTP(none));
  EXPECT_EQ(empty.statuses, std::vector<int>{204});
}

TEST(StreamedReply, TheByteCapAndWriterErrorsEndTheTransfer) {
  StreamServer server;
  Collected capped;
  HttpRequest request{.url = server.URL("/bytes?n=100001"), .max_body = 100000};
  streamInto(request, capped);
  auto over = DoHTTP(request);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrResponseBodyTooLarge()));

  Collected exact;
  HttpRequest fits{.url = server.URL("/bytes?n=100000"), .max_body = 100000};
  streamInto(fits, exact);
  ASSERT_TRUE(DoHTTP(fits));
  EXPECT_EQ(exact.body.size(), 100000u);

  static const Error& kGone = *new Error(Error::Sentinel("page went away"));
  HttpRequest failing{.url = server.URL("/bytes?n=500000")};
  failing.on_response = [](int, const HeaderList&) { return true; };
  failing.on_body = [](std::string_view) -> Status { return Fail(kGone); };
  auto failed = DoHTTP(failing);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), kGone));
}

// A streamed download's redirect or error reply is kept in memory: its own cap ends it, while the
// streamed body itself has no limit.
TEST(StreamedReply, BodiesNotStreamedStopAtTheirOwnCap) {
  StreamServer server;
  Collected followed;
  HttpRequest redirected{.url = server.URL("/endless?code=302"), .timeout = std::chrono::seconds(60), .max_body = 0};
  redirected.max_unstreamed_body = 1000;
  streamInto(redirected, followed);
  auto reply = DoHTTP(redirected);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(followed.body, "abcde");

  Collected refused;
  HttpRequest failing{.url = server.URL("/endless?code=500"), .timeout = std::chrono::seconds(60), .max_body = 0};
  failing.max_unstreamed_body = 1000;
  streamInto(failing, refused);
  auto error_reply = DoHTTP(failing);
  ASSERT_TRUE(error_reply) << error_reply.error().message();
  EXPECT_EQ(error_reply->status, 500);
  EXPECT_EQ(error_reply->body, std::string(1000, '\0'));
  EXPECT_TRUE(refused.body.empty());
}

}  // namespace
}  // namespace tavoro::base
