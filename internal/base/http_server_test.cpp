/*
 * Runs a real server on a free loopback port and checks the raw bytes clients get back. Raw
 * clients are used where framing, partial requests or connection closing matter, and DoHTTP where
 * only the parsed reply does. Handlers run on the server's threads while the test body acts as the
 * client, so results come back through the reply text, atomics or a mutex, and gates hold a
 * handler at a chosen point. Locals of a test die before the fixture's server does, so a handler
 * that may still be running captures its gates as shared pointers by value. The last two tests
 * need no fixture: one checks start errors, the other a writer without a connection.
 */
#include "internal/base/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/http_client.h"
#include "internal/base/http_testing.h"
#include "internal/base/text.h"

namespace tavoro::base {
namespace {

using testing::Gate;
using testing::RawClient;

// Complete request without a body. The target goes in unescaped, so callers must pass it already
// percent-encoded.
std::string get(std::string_view target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
}

// Body of the first response in raw, after the blank line.
std::string bodyOf(const std::string& raw) {
  // The search string is 4 bytes long, hence the + 4: "...\r\n\r\nok" gives "ok". Everything after
  // the first blank line is returned as it came, so chunk sizes and any following reply stay in
  // the result. Without a blank line the result is "".
  size_t end = raw.find("\r\n\r\n");
  return end == std::string::npos ? "" : raw.substr(end + 4);
}

// The server is a member, so its destructor shuts it down after the test body has returned and its
// clients are destroyed. A handler that captures locals by reference must therefore have finished
// before the body ends, which tests ensure by waiting for its reply or for Shutdown.
class HttpServerTest : public ::testing::Test {
 protected:
  int Start(Handler handler, HttpServerOptions options = {}) {
    auto port = server_.Start(std::move(options), std::move(handler));
    // A failed start is recorded but does not stop the test, since this function returns a value.
    // The caller then goes on with port 0.
    EXPECT_TRUE(port) << port.error().message();
    return port.value_or(0);
  }
  HttpServer server_;
};

TEST_F(HttpServerTest, DecodesTargetAndPassesRequestParts) {
  std::mutex mu;
  HttpServerRequest seen;
  int port = Start([&](const HttpServerRequest& r, ResponseWriter& w) {
    // The handler runs on a connection thread while the test thread reads the same object below,
    // so both sides take the lock.
    std::lock_guard lock(mu);
    seen = r;
    w.Write("ok");
  });
  RawClient client(port);
  ASSERT_TRUE(
      client.Send("POST /a%20b/c%2Fd?x=1&x=2&y=%41 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Thing: one\r\n"
                  "Content-Length: 5\r\n\r\nhello"));
  // The reply is buffered and leaves only when the handler returns, so once "ok" has arrived the
  // copy in seen is complete.
  ASSERT_TRUE(client.ReadUntil("\r\n\r\nok"));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/a%20b/c%2Fd?x=1&x=2&y=%41");
  // The escaped slash %2F becomes a plain "/", so the decoded path cannot tell it from a
  // separator. The target above still can, because it keeps the bytes as sent.
  EXPECT_EQ(seen.path, "/a b/c/d");
  EXPECT_EQ(seen.raw_query, "x=1&x=2&y=%41");
  // Of the two x values the first wins. Query also decodes, giving "A" for %41, while raw_query
  // keeps the escape.
  EXPECT_EQ(seen.Query("x"), "1");
  EXPECT_EQ(seen.Query("y"), "A");
  EXPECT_EQ(seen.Header("x-thing"), "one");
  EXPECT_EQ(seen.Header("missing"), "");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_TRUE(seen.remote_addr.starts_with("127.0.0.1:")) << seen.remote_addr;
}

TEST_F(HttpServerTest, BufferedReplyKeepsConnectionAliveAndHeadSendsNoBody) {
  int port = Start([](const HttpServerRequest& r, ResponseWriter& w) {
    w.SetStatus(201);
    w.SetHeader("X-Reply", "first");
    // Replaces the value set just before although the letter case differs, and the reply carries
    // this later spelling. CR and LF each turn into one space, so the value shows up with two
    // spaces and cannot begin a header line of its own.
    w.SetHeader("x-reply", "line\r\nInjected: yes");
    w.Write("hello ");
    w.Write(r.path);
  });
  RawClient client(port);
  // HEAD, then GET on the same connection: a body after the HEAD reply would corrupt the second one.
  ASSERT_TRUE(client.Send(fmt::format("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n{}", get("/second"))));
  ASSERT_TRUE(client.ReadUntil("hello /second"));
  const std::string& raw = client.received();
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 201 Created\r\n")) << raw;
  // Starts at 1 to skip the status line at offset 0 and land on the second reply.
  size_t second = raw.find("HTTP/1.1 201", 1);
  ASSERT_NE(second, std::string::npos) << raw;
  std::string head_reply = raw.substr(0, second);
  // The HEAD reply announces the length a GET would have had: "hello " is 6 bytes and "/x" is 2,
  // so 8. It then ends at its blank line.
  EXPECT_NE(head_reply.find("Content-Length: 8\r\n"), std::string::npos) << head_reply;
  EXPECT_TRUE(head_reply.ends_with("\r\n\r\n")) << head_reply;
  EXPECT_NE(head_reply.find("x-reply: line  Injected: yes\r\n"), std::string::npos) << head_reply;
  EXPECT_EQ(head_reply.find("first"), std::string::npos);
  EXPECT_EQ(bodyOf(raw.substr(second)), "hello /second");
}

TEST_F(HttpServerTest, MalformedRequestsGet400) {
  int port = Start([](const HttpServerRequest&, ResponseWriter& w) { w.Write("handled"); });
  // One request per kind of failure: an invalid percent escape, a target that does not start with
  // a slash, and a line that is no request line. Reading to the end also proves that the server
  // closes the connection after a 400.
  for (std::string_view request : {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
                                   "GET nonsense HTTP/1.1\r\nHost: h\r\n\r\n", "GARBAGE\r\n\r\n"}) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(client.ReadToEnd());
    EXPECT_TRUE(client.received().starts_with("HTTP/1.1 400 ")) << request << client.received();
  }
}

TEST_F(HttpServerTest, BodyOverThePathLimitGets413) {
  std::atomic<int> handled{0};
  HttpServerOptions options;
  // The limit depends on the decoded path, so the same 11 bytes are refused on /small and accepted
  // on /large.
  options.body_limit = [](std::string_view path) { return path == "/small" ? size_t{10} : size_t{1000}; };
  int port = Start(
      [&](const HttpServerRequest&, ResponseWriter& w) {
        ++handled;
        w.Write("ok");
      },
      options);
  struct Case {
    std::string name, request;
    int status;
  };
  // The limit is inclusive: 10 bytes pass and 11 do not. The chunked case declares no total, so
  // the excess shows only in the second chunk, at 6 + 6 = 12. In the last case the reply must open
  // with 413; a 100 Continue first would invite a body that is going to be refused.
  const Case cases[] = {
      {"at the limit", "POST /small HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", 200},
      {"declared length over", "POST /small HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789a", 413},
      {"other path allows more", "POST /large HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789a", 200},
      {"chunked over",
       "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n678901\r\n0\r\n\r\n",
       413},
      {"refused before the body is sent",
       "POST /small HTTP/1.1\r\nContent-Length: 50\r\nExpect: 100-continue\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n")) << c.name;
    EXPECT_TRUE(client.received().starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << c.name << "\n"
                                                                                      << client.received();
  }
  // Just the two 200 cases reached the handler. Their replies were sent after it returned, so the
  // count is final here.
  EXPECT_EQ(handled, 2);

  // The client sees the 413 (not a reset) although it sent a body the server never wanted.
  auto reply = DoHTTP({.method = "POST",
                       .url = fmt::format("http://127.0.0.1:{}/small", port),
                       .body = std::string(200000, 'x')});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 413);
  EXPECT_EQ(reply->body, "{\"error\":\"request body too large\"}\n");
}

TEST_F(HttpServerTest, StreamedBodiesReachTheHandlerInPiecesUnderTheLimit) {
  HttpServerOptions options;
  options.body_limit = [](std::string_view) { return size_t{300000}; };
  options.stream_body = [](std::string_view path) { return path.starts_with("/stream"); };
  int port = Start(
      [](const HttpServerRequest& r, ResponseWriter& w) {
        // For a path that stream_body does not select, the function object is empty and the body
        // is already complete in r.body.
        if (!r.body_stream) {
          w.Write("whole " + std::to_string(r.body.size()));
          return;
        }
        // Replies without a single read, which leaves the whole body for the server to deal with.
        if (r.path == "/stream/ignore") {
          w.SetStatus(400);
          w.Write("not wanted");
          return;
        }
        EXPECT_TRUE(r.body.empty());
        std::string got;
        char buffer[4096];
        // Pulls the body in pieces of at most 4096 bytes, so the 200000-byte request takes at
        // least 49 reads. A piece may be shorter than the buffer and is not null-terminated, so
        // the append must use the returned count. Zero means the end and an error means the body
        // could not be read to its end.
        for (;;) {
          auto n = r.body_stream(std::span<char>(buffer, sizeof buffer));
          if (!n) {
            // The handler chooses the status itself: nothing has been sent yet when a read fails,
            // so 413 can still be set.
            w.SetStatus(413);
            w.Write(n.error().message());
            return;
          }
          if (*n == 0) break;
          got.append(buffer, *n);
        }
        w.Write("streamed " + std::to_string(got.size()) + " " + got.substr(0, 3));
      },
      options);
  const std::string url = fmt::format("http://127.0.0.1:{}", port);
  // 3 + 199997 makes 200000 bytes, under the limit of 300000. The distinct first three letters let
  // the reply show that the pieces start at the beginning of the body.
  const std::string body = "abc" + std::string(199997, 'x');
  auto streamed = DoHTTP({.method = "POST", .url = url + "/stream", .body = body});
  ASSERT_TRUE(streamed) << streamed.error().message();
  EXPECT_EQ(streamed->body, "streamed 200000 abc");
  auto whole = DoHTTP({.method = "POST", .url = url + "/other", .body = body});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body, "whole 200000");

  // Chunked, over the limit: the handler's read fails.
  RawClient chunked(port);
  std::string request = "POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Hex 186a0 is 100000. Three chunks reach exactly 300000, which is still allowed, and the fourth
  // goes over, so the failure comes in the middle of reading and not from a declared length.
  for (int i = 0; i < 4; ++i) request += "186a0\r\n" + std::string(100000, 'y') + "\r\n";
  request += "0\r\n\r\n";
  ASSERT_TRUE(chunked.Send(request));
  ASSERT_TRUE(chunked.ReadUntil("request body too large"));
  EXPECT_TRUE(chunked.received().starts_with("HTTP/1.1 413 "));

  // A reply given without reading the body still reaches the client.
  auto ignored = DoHTTP({.method = "POST", .url = url + "/stream/ignore", .body = body});
  ASSERT_TRUE(ignored) << ignored.error().message();
  EXPECT_EQ(ignored->status, 400);
  EXPECT_EQ(ignored->body, "not wanted");
}

TEST_F(HttpServerTest, ExpectContinueGetsContinueThenTheBody) {
  int port = Start([](const HttpServerRequest& r, ResponseWriter& w) { w.Write("got " + r.body); });
  RawClient client(port);
  // The body is held back until the interim reply arrives. A server that read on without sending
  // 100 Continue would leave both sides waiting.
  ASSERT_TRUE(client.Send("PUT /x HTTP/1.1\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  ASSERT_TRUE(client.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n"));
  ASSERT_TRUE(client.Send("abc"));
  ASSERT_TRUE(client.ReadUntil("got abc"));
}

TEST_F(HttpServerTest, StreamReachesTheClientPieceByPiece) {
  auto second_piece = std::make_shared<Gate>();
  int port = Start([second_piece](const HttpServerRequest& r, ResponseWriter& w) {
    w.SetHeader("Content-Type", "text/event-stream");
    // An ASSERT inside the lambda leaves only the handler, not the test. The test body notices
    // through its own reads, which then do not find the expected text.
    ASSERT_TRUE(w.StartStream());
    ASSERT_TRUE(w.StreamWrite(r.path == "/again" ? ": again\n\n" : ": connected\n\n"));
    // The client must have the first piece while the handler is still running.
    ASSERT_TRUE(second_piece->Wait());
    ASSERT_TRUE(w.StreamWrite("event: x\ndata: {}\n\n"));
  });
  RawClient client(port);
  ASSERT_TRUE(client.Send(get("/api/local/events")));
  // The trailing CRLF closes the chunk, so this waits for the whole piece and not just its text.
  ASSERT_TRUE(client.ReadUntil(": connected\n\n\r\n"));
  EXPECT_NE(client.received().find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_NE(client.received().find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The handler is still held at the gate, so the second event cannot have been written yet.
  EXPECT_EQ(client.received().find("event: x"), std::string::npos);
  // Nothing opens the gate a second time, so the /again request below relies on it staying open.
  second_piece->Open();
  // The zero-size chunk marks a complete body. Sizes are in hex: ": connected\n\n" has 13 bytes,
  // written d, and the event has 19, written 13.
  ASSERT_TRUE(client.ReadUntil("\r\n0\r\n\r\n"));
  EXPECT_TRUE(
      client.received().ends_with("d\r\n: connected\n\n\r\n13\r\nevent: x\ndata: {}\n\n\r\n0\r\n\r\n"))
      << client.received();

  // The connection stays usable after a chunked stream.
  // Waits for the whole second reply, so its handler is done before the server shuts down.
  ASSERT_TRUE(client.Send(get("/again")));
  // The received text accumulates over both replies, so the pattern includes ": again", which the
  // first reply does not contain.
  ASSERT_TRUE(client.ReadUntil(": again\n\n\r\n13\r\nevent: x\ndata: {}\n\n\r\n0\r\n\r\n"));
}

TEST_F(HttpServerTest, StreamToHTTP10ClientEndsWithClose) {
  int port = Start([](const HttpServerRequest&, ResponseWriter& w) {
    w.StartStream();
    w.StreamWrite("one,");
    w.StreamWrite("two");
  });
  RawClient client(port);
  // An HTTP/1.0 client cannot be sent chunks, so closing the connection is what ends the body. The
  // exact match on "one,two" shows that no chunk sizes slipped in.
  ASSERT_TRUE(client.Send("GET /s HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(client.ReadToEnd());
  EXPECT_TRUE(client.received().starts_with("HTTP/1.0 200 OK\r\n")) << client.received();
  EXPECT_EQ(bodyOf(client.received()), "one,two");
}

// How a streamed reply ends decides what the client may take for a whole body: only a stream that
// delivered all it announced (or its final chunk) keeps the connection; the others close it.
TEST_F(HttpServerTest, StreamWithALengthOrAnAbortEndsAsTheBodyDid) {
  struct Case {
    std::string path;
    std::string expected_header;  // a header line the reply must carry
    std::string expected_tail;    // what the raw reply ends with
    bool closes;
  };
  // The announced length is 7: "one," is 4 bytes and "two" is 3. /short stops at 4, so the close
  // tells the client that bytes are missing. /over delivers all 7 but still closes, because it
  // tried to write more. /aborted ends after its one chunk without the final zero-size chunk.
  const std::vector<Case> cases = {
      {"/whole", "Content-Length: 7\r\n", "\r\n\r\none,two", false},
      {"/short", "Content-Length: 7\r\n", "\r\n\r\none,", true},
      {"/over", "Content-Length: 7\r\n", "\r\n\r\none,two", true},
      {"/aborted", "Transfer-Encoding: chunked\r\n", "4\r\none,\r\n", true},
  };
  int port = Start([](const HttpServerRequest& r, ResponseWriter& w) {
    // The length must be set before the stream starts, since StartStream sends the headers at
    // once.
    if (r.path != "/aborted") w.SetStreamLength(7);
    w.StartStream();
    w.StreamWrite("one,");
    if (r.path == "/whole" || r.path == "/over") w.StreamWrite("two");
    // More than announced is refused, not sent as the start of another reply.
    if (r.path == "/over") {
      EXPECT_FALSE(w.StreamWrite("x"));
    }
    if (r.path == "/aborted") w.AbortStream();
  });
  for (const Case& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.Send(get(c.path)));
    // A connection that is kept would not end until the idle limit, so the /whole case waits for
    // its tail instead of the end.
    if (c.closes) {
      ASSERT_TRUE(client.ReadToEnd()) << c.path;
    } else {
      ASSERT_TRUE(client.ReadUntil(c.expected_tail)) << c.path;
    }
    EXPECT_NE(client.received().find(c.expected_header), std::string::npos) << c.path << client.received();
    EXPECT_TRUE(client.received().ends_with(c.expected_tail)) << c.path << client.received();
    EXPECT_EQ(client.received().find("0\r\n\r\n"), std::string::npos) << c.path;
  }
}

TEST_F(HttpServerTest, ShutdownWakesStreamingAndWaitingHandlers) {
  std::atomic<int> streams_ended{0};
  std::atomic<bool> write_failed{false};
  int port = Start([&](const HttpServerRequest& r, ResponseWriter& w) {
    w.StartStream();
    w.StreamWrite("started\n");
    if (r.path == "/writer") {
      while (w.StreamWrite("tick\n")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Reached only once StreamWrite has returned false, so the flag proves that shutdown made a
      // write fail.
      write_failed = true;
    } else {
      // Waits without writing, as an event stream does between events.
      while (!w.ClientGone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ++streams_ended;
  });
  // The third connection sends nothing at all, to cover one that is idle when shutdown begins.
  RawClient writer(port), waiter(port), idle(port);
  ASSERT_TRUE(writer.Send(get("/writer")));
  ASSERT_TRUE(waiter.Send(get("/waiter")));
  ASSERT_TRUE(writer.ReadUntil("started\n"));
  // Both handlers must be inside their streams before shutdown, or their requests could be cut
  // while still being read.
  ASSERT_TRUE(waiter.ReadUntil("started\n"));

  auto status = server_.Shutdown();
  EXPECT_TRUE(status) << status.error().message();
  // No wait is needed: a successful Shutdown means that the handlers have returned. That also ends
  // their use of the two atomics captured by reference.
  EXPECT_EQ(streams_ended, 2);
  EXPECT_TRUE(write_failed);
  EXPECT_TRUE(writer.ReadToEnd());
  EXPECT_TRUE(waiter.ReadToEnd());
  EXPECT_TRUE(idle.ReadToEnd());
  // The listening socket is closed by now, so the connection is not accepted.
  RawClient late(port);
  EXPECT_FALSE(late.connected());
  EXPECT_TRUE(server_.Shutdown());  // a second call finds nothing to do
}

TEST_F(HttpServerTest, ShutdownLetsABufferedHandlerReplyWithinTheBudget) {
  auto entered = std::make_shared<Gate>();
  // ClientGone turns true for a buffered handler as well once shutdown starts. Here it serves as
  // the signal to finish, and what is written afterwards is still delivered.
  int port = Start([entered](const HttpServerRequest&, ResponseWriter& w) {
    entered->Open();
    while (!w.ClientGone()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.Write("finished while stopping");
  });
  RawClient client(port);
  ASSERT_TRUE(client.Send(get("/slow")));
  // Without this wait Shutdown might find the request still being read and cut it instead of
  // granting it the budget.
  ASSERT_TRUE(entered->Wait());
  auto status = server_.Shutdown();
  EXPECT_TRUE(status) << status.error().message();
  ASSERT_TRUE(client.ReadToEnd());
  EXPECT_EQ(bodyOf(client.received()), "finished while stopping");
  EXPECT_NE(client.received().find("Connection: close\r\n"), std::string::npos) << client.received();
}

TEST_F(HttpServerTest, ShutdownReportsAHandlerThatOutlivesTheBudget) {
  auto release = std::make_shared<Gate>();
  auto entered = std::make_shared<Gate>();
  // This handler outlives the Shutdown call, so it holds its own references to both gates.
  int port = Start([release, entered](const HttpServerRequest&, ResponseWriter& w) {
    entered->Open();
    release->Wait();
    w.Write("late");
  });
  RawClient client(port);
  ASSERT_TRUE(client.Send(get("/stuck")));
  ASSERT_TRUE(entered->Wait());
  // The handler is blocked on its gate and does not look at ClientGone, so the 50 ms must run out.
  auto status = server_.Shutdown(std::chrono::milliseconds(50));
  ASSERT_FALSE(status);
  EXPECT_TRUE(Is(status.error(), ErrDeadlineExceeded())) << status.error().message();
  release->Open();
  // The cut connection ends without the late reply.
  EXPECT_TRUE(client.ReadToEnd());
  EXPECT_EQ(client.received(), "");
}

TEST_F(HttpServerTest, SlowStreamAndManyOpenConnectionsDoNotBlockAQuickRequest) {
  auto release = std::make_shared<Gate>();
  int port = Start([release](const HttpServerRequest& r, ResponseWriter& w) {
    if (r.path == "/stream") {
      w.StartStream();
      w.StreamWrite("open\n");
      release->Wait();
      return;
    }
    w.Write("quick");
  });
  RawClient stream(port);
  ASSERT_TRUE(stream.Send(get("/stream")));
  ASSERT_TRUE(stream.ReadUntil("open\n"));
  std::vector<std::unique_ptr<RawClient>> idle;
  // With the stream these make 30 open connections, well below the default cap of 256, so a
  // stalled quick request would point to blocking and not to a refusal.
  for (int i = 0; i < 29; ++i) {
    idle.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  // Half of them have sent only part of their request headers.
  for (size_t i = 0; i < idle.size(); i += 2) ASSERT_TRUE(idle[i]->Send("GET /partial HTTP/1.1\r\nHo"));

  auto reply = DoHTTP({.url = fmt::format("http://127.0.0.1:{}/quick", port)});
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->body, "quick");
  // The stream handler waits on the gate and not on the server, so shutdown cannot wake it.
  // Opening the gate lets it return before the fixture is torn down.
  release->Open();
}

TEST_F(HttpServerTest, ConnectionsOverTheCapGet503) {
  auto release = std::make_shared<Gate>();
  HttpServerOptions options;
  options.max_connections = 1;
  int port = Start(
      [release](const HttpServerRequest&, ResponseWriter& w) {
        w.StartStream();
        w.StreamWrite("holding\n");
        release->Wait();
      },
      options);
  RawClient holder(port);
  ASSERT_TRUE(holder.Send(get("/hold")));
  // Seeing the first piece proves that the handler is running and holds the single place.
  // Connecting the next client earlier would leave the outcome to timing.
  ASSERT_TRUE(holder.ReadUntil("holding\n"));
  RawClient refused(port);
  // The 503 arrives although this client has sent no request.
  ASSERT_TRUE(refused.ReadToEnd());
  EXPECT_TRUE(refused.received().starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused.received();
  EXPECT_EQ(bodyOf(refused.received()), "{\"error\":\"too many connections\"}\n");
  release->Open();
}

TEST_F(HttpServerTest, TheHeaderFilterAnswersBeforeTheBodyIsRead) {
  std::atomic<int> handled{0};
  HttpServerOptions options;
  options.header_filter = [](const HttpServerRequest& r, ResponseWriter& refusal) {
    if (r.Header("X-Pass") == "yes") return true;
    // The filter sees the request line and headers only, even when part of the body has already
    // arrived.
    EXPECT_EQ(r.body, "");
    refusal.SetStatus(401);
    refusal.Write("no");
    return false;
  };
  int port = Start([&](const HttpServerRequest& r, ResponseWriter& w) {
    ++handled;
    w.Write(r.body);
  }, options);
  // Most of the body is never sent: the refusal must not wait for it.
  RawClient refused(port);
  // Announces 1000 bytes and sends 4. A server that read the body first would sit here until the
  // request time limit.
  ASSERT_TRUE(refused.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\npart"));
  ASSERT_TRUE(refused.ReadToEnd());
  EXPECT_TRUE(refused.received().starts_with("HTTP/1.1 401 Unauthorized\r\n")) << refused.received();
  EXPECT_NE(refused.received().find("Connection: close\r\n"), std::string::npos) << refused.received();
  EXPECT_EQ(bodyOf(refused.received()), "no");

  RawClient passed(port);
  ASSERT_TRUE(passed.Send("POST /x HTTP/1.1\r\nHost: h\r\nX-Pass: yes\r\nContent-Length: 4\r\n\r\nbody"));
  ASSERT_TRUE(passed.ReadUntil("\r\n\r\nbody"));
  // The refused request never reached the handler; the one count comes from the request that
  // passed.
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(HttpServerTest, ReplyHeadersGoOnEveryReplyTheServersOwnRefusalsIncluded) {
  HttpServerOptions options;
  options.reply_headers = {{"X-Frame-Options", "DENY"}, {"X-Kept", "server"}};
  options.body_limit = [](std::string_view) { return size_t{10}; };
  options.header_filter = [](const HttpServerRequest& r, ResponseWriter& refusal) {
    if (r.path != "/refused") return true;
    refusal.SetStatus(403);
    refusal.Write("no");
    return false;
  };
  int port = Start([](const HttpServerRequest& r, ResponseWriter& w) {
    // A different letter case on purpose: the handler's header must still replace the server's
    // X-Kept.
    if (r.path == "/own") w.SetHeader("x-kept", "handler");
    if (r.path == "/stream") {
      w.SetHeader("Content-Type", "text/event-stream");
      if (w.StartStream()) w.StreamWrite("data: 1\n\n");
      return;
    }
    w.Write("ok");
  }, options);
  // Each row takes a different route to a reply: buffered, with an own header, streamed, refused
  // by the filter, refused for size (11 bytes against a limit of 10) and refused while parsing.
  const struct {
    std::string name, request, kept;
  } cases[] = {
      {"handler reply", get("/plain"), "X-Kept: server"},
      {"handler's own value wins", get("/own"), "x-kept: handler"},
      {"streamed reply", get("/stream"), "X-Kept: server"},
      {"header filter refusal", get("/refused"), "X-Kept: server"},
      {"body too large", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n0123456789a", "X-Kept: server"},
      {"malformed request", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "X-Kept: server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_TRUE(client.ReadUntil("\r\n\r\n"));
    // Adding 2 keeps the CRLF of the last header line, so the searches below can require a line
    // break on both sides wherever the header stands.
    const std::string head = client.received().substr(0, client.received().find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\n" + c.kept + "\r\n"), std::string::npos) << head;
    const std::string lower = ToLowerASCII(head);
    // First and last match coincide only when the name occurs once. Lower case is needed because
    // the server and the handler spell it differently, and a duplicate would otherwise go
    // unnoticed.
    EXPECT_EQ(lower.find("x-kept:"), lower.rfind("x-kept:")) << head;
  }
}

TEST_F(HttpServerTest, ABodyMustArriveWithinTheRequestTimeLimit) {
  std::atomic<int> handled{0};
  HttpServerOptions options;
  options.request_timeout = std::chrono::milliseconds(200);
  int port = Start([&](const HttpServerRequest&, ResponseWriter&) { ++handled; }, options);
  RawClient client(port);
  // 3 of the 10 announced bytes arrive, so the 200 ms limit ends the wait. The connection then
  // closes without a reply and without running the handler.
  ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"));
  ASSERT_TRUE(client.ReadToEnd()) << "the connection stayed open past the limit";
  EXPECT_EQ(client.received(), "");
  EXPECT_EQ(handled.load(), 0);
}

// Clients that never finish a request fill only their own share: the one sending longest is cut,
// and a complete request is still served.
TEST_F(HttpServerTest, UnfinishedRequestsCannotKeepACompleteOneOut) {
  HttpServerOptions options;
  // The cap also sets how many connections may still be sending their request, so the two
  // unfinished ones below fill those places and the third has to push one out.
  options.max_connections = 2;
  int port = Start([](const HttpServerRequest&, ResponseWriter& w) { w.Write("served"); }, options);
  RawClient first(port);
  RawClient second(port);
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost:"));
  ASSERT_TRUE(second.Send("GET / HTTP/1.1\r\nHost:"));
  RawClient complete(port);
  ASSERT_TRUE(complete.Send(get("/")));
  ASSERT_TRUE(complete.ReadUntil("\r\n\r\nserved")) << complete.received();
  // One of the unfinished requests was cut to make room, unanswered: the oldest, but two connections
  // made at once may reach the server in either order.
  EXPECT_TRUE(first.ReadToEnd() || second.ReadToEnd()) << "an unfinished request gave up its place";
  // Neither unfinished request may have got any bytes, whether it was the one cut or the one still
  // waiting.
  EXPECT_EQ(first.received(), "");
  EXPECT_EQ(second.received(), "");
}

TEST_F(HttpServerTest, HandlerExceptionGives500AndServerKeepsServing) {
  int port = Start([](const HttpServerRequest& r, ResponseWriter& w) {
    // The exception leaves the handler on a connection thread, where it would end the whole
    // process if the server did not catch it. The second request shows that serving goes on.
    if (r.path == "/throw") throw std::runtime_error("boom");
    w.Write("fine");
  });
  auto failed = DoHTTP({.url = fmt::format("http://127.0.0.1:{}/throw", port)});
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_EQ(failed->status, 500);
  auto fine = DoHTTP({.url = fmt::format("http://127.0.0.1:{}/ok", port)});
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_EQ(fine->body, "fine");
}

TEST(HttpServerStart, RefusesOtherHostsAndBusyPorts) {
  HttpServer any;
  auto wildcard = any.Start({.host = "0.0.0.0"}, [](const HttpServerRequest&, ResponseWriter&) {});
  ASSERT_FALSE(wildcard);
  // The message names the port as requested, here the default 0, because nothing was bound.
  EXPECT_EQ(wildcard.error().message(), "listen tcp 0.0.0.0:0: only 127.0.0.1 may be bound");

  HttpServer first;
  auto port = first.Start({}, [](const HttpServerRequest&, ResponseWriter&) {});
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  EXPECT_EQ(first.port(), *port);
  HttpServer second;
  // The first server is still running and holds the port, so binding it again must fail.
  auto busy = second.Start({.port = *port}, [](const HttpServerRequest&, ResponseWriter&) {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", *port));
}

TEST(ResponseWriterRecorder, RecordsWhatAHandlerWrites) {
  ResponseWriter w;
  w.SetStatus(404);
  w.AddHeader("Set-Cookie", "a=1");
  w.AddHeader("Set-Cookie", "b=2");
  w.SetHeader("content-type", "text/plain");
  w.SetHeader("Content-Type", "application/json");
  w.Write("{}");
  EXPECT_EQ(w.status(), 404);
  // AddHeader keeps both cookies, while the second SetHeader leaves one content type, with the
  // newer spelling and value.
  EXPECT_EQ(w.headers(),
            (HeaderList{{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Type", "application/json"}}));
  EXPECT_FALSE(w.streaming());
  // Works without a StartStream call: the recording writer switches to streaming by itself and
  // appends to the same body, so "{}" and "more" end up together.
  EXPECT_TRUE(w.StreamWrite("more"));
  EXPECT_TRUE(w.streaming());
  EXPECT_EQ(w.body(), "{}more");
  EXPECT_FALSE(w.ClientGone());
}

}  // namespace
}  // namespace tavoro::base
