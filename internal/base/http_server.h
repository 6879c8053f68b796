// HTTP/1.1 server for the loopback console and for fake servers in tests: a thread per connection, so
// long event streams and slow handlers never hold up other requests. The only time limit is 10 s for
// a request's headers and body, counted from accept or from the previous reply (so an idle keep-alive
// connection is closed after 10 s); handlers and streams may take as long as they need.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/http_header.h"

namespace tavoro::base {

struct HttpServerRequest {
  std::string method{};       // "GET", as sent
  std::string target{};       // as sent: "/a%20b?x=1"
  std::string path{};         // percent-decoded: "/a b"
  std::string raw_query{};    // "x=1"
  HeaderList headers{};       // in the order sent
  std::string body{};         // read completely before the handler runs, unless the path streams
  std::string remote_addr{};  // "127.0.0.1:54321"
  // For a path whose body streams (HttpServerOptions::stream_body): reads the next piece of the body
  // into the buffer, 0 at its end; empty otherwise. Valid only while the handler runs.
  std::function<Result<size_t>(std::span<char> buffer)> body_stream{};

  // First value of the header (any letter case), "" when absent.
  std::string Header(std::string_view name) const;
  // First value of key in the query, "" when absent.
  std::string Query(std::string_view key) const;
};

class HttpConnection;

// A handler's reply. Buffered by default (sent with Content-Length when the handler returns);
// StartStream switches to a streamed reply whose pieces reach the client at once. A writer made with
// the default constructor records everything in memory (for testing handlers without a socket).
class ResponseWriter {
 public:
  ResponseWriter() = default;
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // Replaces every header of that name; CR and LF in a value become spaces.
  void SetHeader(std::string_view name, std::string_view value);
  // Adds one more header of that name (Set-Cookie).
  void AddHeader(std::string_view name, std::string_view value);
  void SetStatus(int status);
  // Buffered body (after StartStream: the same as StreamWrite).
  void Write(std::string_view data);

  // Sends status and headers now; the body follows in chunks (or, for an HTTP/1.0 client, until the
  // connection closes). False when the client is gone or the server shuts down.
  bool StartStream();
  // Before StartStream: the body that follows has exactly this many bytes and is sent with that
  // Content-Length instead of in chunks. A stream that ends short of it closes the connection.
  void SetStreamLength(int64_t length);
  // Ends a started stream as failed: the connection closes without the final chunk, so the client
  // sees a broken transfer rather than a complete, shorter body.
  void AbortStream();
  // Sends one piece at once. False when the client went away or the server shuts down.
  bool StreamWrite(std::string_view data);
  // True once the client closed its side, a write failed or the server shuts down.
  bool ClientGone() const;

  int status() const { return status_; }
  const HeaderList& headers() const { return headers_; }
  // The buffered body; for a recording writer also what was streamed.
  const std::string& body() const { return body_; }
  bool streaming() const { return streaming_; }
  bool stream_aborted() const { return aborted_; }
  // The length given with SetStreamLength; -1 for none.
  int64_t stream_length() const { return stream_length_; }

 private:
  friend class HttpConnection;
  explicit ResponseWriter(HttpConnection* connection) : connection_(connection) {}

  HttpConnection* connection_ = nullptr;  // nullptr: recording writer
  int status_ = 200;
  HeaderList headers_;
  std::string body_;
  bool streaming_ = false;
  bool aborted_ = false;
  int64_t stream_length_ = -1;
  mutable std::atomic<bool> gone_{false};
};

using Handler = std::function<void(const HttpServerRequest&, ResponseWriter&)>;

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // only 127.0.0.1 is accepted
  int port = 0;                    // 0: any free port
  // Connections whose request passed the header filter (read their body, run their handler or
  // stream); over the cap a new connection gets 503 and is closed. As many more may be sending their
  // request; past that, the one that has been sending longest is cut to make room.
  int max_connections = 256;
  // Largest request body in bytes per decoded path (413 when larger); unset: 64 MiB everywhere.
  std::function<size_t(std::string_view path)> body_limit{};
  // How long a request's headers and body may take to arrive.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
  // Runs on a request's line and headers (its body still empty) before the body is read. False: the
  // reply it wrote is sent, the body is never read and the connection closes. Unset: all pass.
  std::function<bool(const HttpServerRequest& request, ResponseWriter& refusal)> header_filter{};
  // Sent on every reply, the server's own refusals included, unless the handler set that name.
  HeaderList reply_headers{};

  // Paths whose bodies the handler reads itself through body_stream (still under the body limit);
  // unset: every body is read before the handler runs.
  std::function<bool(std::string_view path)> stream_body{};
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // shuts down when still running
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and starts serving; returns the bound port. Errors read like "listen tcp 127.0.0.1:80: bind:
  // permission denied".
  Result<int> Start(HttpServerOptions options, Handler handler);

  // Stops listening, cuts idle connections, reads in progress and streams at once (their handlers'
  // writes fail and ClientGone turns true), lets buffered handlers finish within budget, then cuts
  // the rest. Fails with "context deadline exceeded" when handlers still run after the budget.
  // Safe to call more than once and from any thread but a handler's.
  Status Shutdown(std::chrono::milliseconds budget = std::chrono::seconds(3));

  int port() const { return port_; }

 private:
  friend class HttpConnection;
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace tavoro::base
