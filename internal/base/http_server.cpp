#include "internal/base/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "internal/base/context.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::base {

namespace net = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kDefaultBodyLimit = size_t{64} << 20;
constexpr std::uint32_t kHeaderLimit = 1 << 20;
// After refusing a body, what is still read (and dropped) so the client sees the reply, not a reset.
constexpr size_t kLingerBytes = size_t{4} << 20;
constexpr int kLingerPollMs = 1000;
// Room kept in a connection's buffer once a body follows: Beast reads as much as the buffer has free
// (at least 512 bytes, at most 64 KiB), so without it a large body arrives 512 bytes per read.
constexpr size_t kBodyReadBuffer = size_t{64} << 10;

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool setCloexec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

// A socket as a Beast stream: blocking reads with an optional deadline, writes that never raise
// SIGPIPE. Shutting the socket down from another thread ends a blocked call.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  void SetReadDeadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    ec = {};
    net::mutable_buffer target;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() > 0) {
        target = b;
        break;
      }
    }
    if (target.size() == 0) return 0;
    for (;;) {
      if (deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) {
          ec = net::error::timed_out;
          return 0;
        }
        pollfd pfd{fd_, POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // re-checks the deadline
      }
      ssize_t n = ::recv(fd_, target.data(), target.size(), 0);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    ec = {};
    iovec iov[16];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < 16;
         ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &msg, kSendFlags);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  int fd_;
  std::optional<Clock::time_point> deadline_;
};

// "Mon, 02 Jan 2006 15:04:05 GMT", independent of the locale.
std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool equalFoldASCII(std::string_view a, std::string_view b) { return ToLowerASCII(a) == ToLowerASCII(b); }

std::string sanitizeValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

bool statusHasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// A request that broke HTTP's syntax (not a connection that closed or went silent).
bool isMalformed(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

std::string jsonError(std::string_view message) { return fmt::format("{{\"error\":\"{}\"}}\n", message); }

// Splits a request target into decoded path and raw query.
bool parseTarget(std::string_view target, std::string& path, std::string& raw_query) {
  if (target == "*") {
    path = "*";
    return true;
  }
  if (target.starts_with('/')) {
    size_t question = target.find('?');
    if (question != std::string_view::npos) raw_query = std::string(target.substr(question + 1));
    auto decoded = PathUnescape(target.substr(0, question));
    if (!decoded) return false;
    path = std::move(*decoded);
    return true;
  }
  auto url = ParseURL(target);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->has_authority) return false;
  path = url->path.empty() ? "/" : url->path;
  raw_query = url->raw_query;
  return true;
}

std::string peerAddress(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(v4.sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(v6.sin6_port));
  }
  return "";
}

// A reply built here (not by a handler), sent while refusing a connection or a request.
std::string plainReply(int status, std::string_view reason, std::string_view body, const HeaderList& extra) {
  std::string headers;
  for (const auto& [name, value] : extra) headers += fmt::format("{}: {}\r\n", name, value);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\nDate: {}\r\n{}\r\n{}",
      status, reason, body.size(), httpDate(), headers, body);
}

// Sends what fits without blocking, then reads what the client still sends for up to wait_ms at a
// time, so the reply is not lost to a reset caused by unread data.
void lingeringClose(int fd, std::string_view reply, int wait_ms) {
  if (!reply.empty()) {
    (void)::send(fd, reply.data(), reply.size(), kSendFlags | MSG_DONTWAIT);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[16 * 1024];
  size_t drained = 0;
  while (drained < kLingerBytes) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, wait_ms) <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace

struct HttpServer::State {
  // kReading: waiting for a request or reading its headers, not yet filtered; kBody: filtered, its
  // body being read.
  enum class Phase { kReading, kBody, kHandling, kStreaming };
  enum class Claim { kGranted, kFull, kStopping };

  HttpServerOptions options;
  Handler handler;
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  std::mutex shutdown_mu;  // one Shutdown at a time
  std::mutex mu;           // guards the members below
  std::condition_variable connection_ended;
  struct Entry {
    int fd;
    Phase phase;
    Clock::time_point reading_since;
    bool cut = false;  // shut down to make room; ends on its own
  };
  std::map<uint64_t, Entry> connections;
  uint64_t next_id = 0;

  ~State() {
    closeFd(listen_fd);
    closeFd(wake_read);
    closeFd(wake_write);
  }

  // Moves a connection to a new phase; false when the server is stopping (the connection should end).
  bool EnterPhase(uint64_t id, Phase phase) {
    std::lock_guard lock(mu);
    if (stopping) return false;
    Entry& entry = connections[id];
    entry.phase = phase;
    if (phase == Phase::kReading) entry.reading_since = Clock::now();
    return true;
  }

  // Moves a filtered request into the slots of the cap, when one is free.
  Claim ClaimSlot(uint64_t id) {
    std::lock_guard lock(mu);
    if (stopping) return Claim::kStopping;
    if (filteredCount() >= static_cast<size_t>(options.max_connections)) return Claim::kFull;
    connections[id].phase = Phase::kBody;
    return Claim::kGranted;
  }

  // With mu held.
  size_t filteredCount() const {
    size_t n = 0;
    for (const auto& [id, entry] : connections) n += entry.phase != Phase::kReading ? 1 : 0;
    return n;
  }

  // With mu held: when the connections still sending a request fill their share, the one that has
  // been at it longest is cut, so clients that never finish a request cannot keep others out.
  void MakeRoomForARequest() {
    size_t reading = 0;
    Entry* oldest = nullptr;
    for (auto& [id, entry] : connections) {
      if (entry.phase != Phase::kReading || entry.cut) continue;
      ++reading;
      if (oldest == nullptr || entry.reading_since < oldest->reading_since) oldest = &entry;
    }
    if (reading < static_cast<size_t>(options.max_connections) || oldest == nullptr) return;
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->cut = true;
  }

  void AcceptLoop(const std::shared_ptr<State>& self);
};

// One accepted connection, served on its own thread.
class HttpConnection {
  using Phase = HttpServer::State::Phase;

 public:
  HttpConnection(std::shared_ptr<HttpServer::State> state, uint64_t id, int fd, std::string remote)
      : state_(std::move(state)), id_(id), fd_(fd), remote_(std::move(remote)), stream_(fd) {}

  void Serve();

  bool StartStream(ResponseWriter& writer);
  bool StreamWrite(std::string_view data);
  void AbortStream() { stream_aborted_ = true; }
  bool ClientGone() const;

 private:
  enum class StreamMode { kNone, kChunked, kLength, kUntilClose, kHeadersOnly };

  // Reads one request; nullopt ends the connection (a reply, if any, was sent).
  std::optional<HttpServerRequest> readRequest();
  // The body of a streamed request, piece by piece; a failure ends the connection after the reply.
  Result<size_t> readBodyPiece(std::span<char> buffer);
  void refuse(int status, std::string_view reason, std::string_view message);
  template <class Message>
  void fillHeaders(Message& res, const ResponseWriter& writer);
  bool writeBuffered(const ResponseWriter& writer);
  bool finishStream();
  void end();

  std::shared_ptr<HttpServer::State> state_;
  uint64_t id_;
  int fd_;
  std::string remote_;
  FdStream stream_;
  boost::beast::flat_buffer buffer_;

  // The request being answered.
  bool head_ = false;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  StreamMode stream_mode_ = StreamMode::kNone;
  bool write_failed_ = false;
  bool stream_aborted_ = false;
  int64_t stream_left_ = 0;  // bytes still owed in StreamMode::kLength
  // The parser of a request whose body the handler streams; null otherwise.
  std::unique_ptr<http::request_parser<http::buffer_body>> body_parser_;
};

void HttpConnection::Serve() {
  for (;;) {
    if (!state_->EnterPhase(id_, Phase::kReading)) break;
    std::optional<HttpServerRequest> request = readRequest();
    if (!request) break;
    if (!state_->EnterPhase(id_, Phase::kHandling)) break;

    ResponseWriter writer(this);
    bool handler_failed = false;
    try {
      state_->handler(*request, writer);
    } catch (...) {
      // A handler's exception must not take the server down; the client gets a 500 if nothing was sent.
      handler_failed = true;
    }
    // A streamed body the handler did not read to its end leaves the connection unusable; the rest
    // is drained for a moment after the reply so the client sees the reply, not a reset.
    const bool body_unfinished = body_parser_ && !body_parser_->is_done();
    if (body_unfinished) keep_alive_ = false;
    body_parser_.reset();
    bool ok;
    if (writer.streaming_) {
      ok = finishStream();
    } else if (handler_failed) {
      ResponseWriter failure;
      failure.SetStatus(500);
      failure.SetHeader("Content-Type", "application/json; charset=utf-8");
      failure.Write(jsonError("internal server error"));
      keep_alive_ = false;
      ok = writeBuffered(failure);
    } else {
      ok = writeBuffered(writer);
    }
    if (body_unfinished && ok) lingeringClose(fd_, {}, kLingerPollMs);
    if (!ok || handler_failed || !keep_alive_ || state_->stopping) break;
  }
  end();
}

void HttpConnection::end() {
  {
    std::lock_guard lock(state_->mu);
    state_->connections.erase(id_);
    // Closed under the lock: Shutdown never touches a descriptor number that was reused.
    closeFd(fd_);
  }
  state_->connection_ended.notify_all();
}

void HttpConnection::refuse(int status, std::string_view reason, std::string_view message) {
  lingeringClose(fd_, plainReply(status, reason, jsonError(message), state_->options.reply_headers), kLingerPollMs);
}

std::optional<HttpServerRequest> HttpConnection::readRequest() {
  stream_mode_ = StreamMode::kNone;
  stream_aborted_ = false;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  // The per-path limit is applied once the path is known. (Not boost::none: Beast compares a length
  // with an empty optional as "larger".)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());

  // The first request must arrive within the limit from accept, later ones from the previous reply;
  // headers and body alike.
  stream_.SetReadDeadline(Clock::now() + state_->options.request_timeout);
  error_code ec;
  http::read_header(stream_, buffer_, parser, ec);
  if (ec == http::error::header_limit) {
    refuse(431, "Request Header Fields Too Large", "request header fields too large");
    return std::nullopt;
  }
  if (ec) {
    // A closed or silent connection just ends; a malformed request gets 400.
    if (isMalformed(ec)) refuse(400, "Bad Request", "bad request");
    return std::nullopt;
  }

  const auto& header = parser.get();
  HttpServerRequest request;
  request.method = std::string(header.method_string());
  request.target = std::string(header.target());
  request.remote_addr = remote_;
  if (!parseTarget(request.target, request.path, request.raw_query)) {
    refuse(400, "Bad Request", "bad request");
    return std::nullopt;
  }
  for (const auto& field : header) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  head_ = header.method() == http::verb::head;
  version_ = header.version();
  keep_alive_ = header.keep_alive();

  if (state_->options.header_filter) {
    ResponseWriter refusal;
    if (!state_->options.header_filter(request, refusal)) {
      keep_alive_ = false;
      if (writeBuffered(refusal)) lingeringClose(fd_, "", kLingerPollMs);
      return std::nullopt;
    }
  }
  size_t limit = state_->options.body_limit ? state_->options.body_limit(request.path) : kDefaultBodyLimit;
  if (auto length = parser.content_length(); length && *length > limit) {
    refuse(413, "Request Entity Too Large", "request body too large");
    return std::nullopt;
  }
  switch (state_->ClaimSlot(id_)) {
    case HttpServer::State::Claim::kGranted:
      break;
    case HttpServer::State::Claim::kFull:
      refuse(503, "Service Unavailable", "too many connections");
      return std::nullopt;
    case HttpServer::State::Claim::kStopping:
      return std::nullopt;
  }
  parser.body_limit(static_cast<std::uint64_t>(limit));
  if (!parser.is_done()) {
    buffer_.reserve(kBodyReadBuffer);
    if (equalFoldASCII(request.Header("Expect"), "100-continue") && version_ >= 11) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::write(stream_, net::buffer(kContinue.data(), kContinue.size()), ec);
      if (ec) return std::nullopt;
    }
    if (state_->options.stream_body && state_->options.stream_body(request.path)) {
      body_parser_ = std::make_unique<http::request_parser<http::buffer_body>>(std::move(parser));
      request.body_stream = [this](std::span<char> buffer) { return readBodyPiece(buffer); };
      return request;
    }
    http::read(stream_, buffer_, parser, ec);
    if (ec == http::error::body_limit) {
      refuse(413, "Request Entity Too Large", "request body too large");
      return std::nullopt;
    }
    if (ec) {
      if (isMalformed(ec)) refuse(400, "Bad Request", "bad request");
      return std::nullopt;
    }
  }
  stream_.SetReadDeadline(std::nullopt);
  request.body = std::move(parser.get().body());
  return request;
}

Result<size_t> HttpConnection::readBodyPiece(std::span<char> buffer) {
  if (!body_parser_ || body_parser_->is_done() || buffer.empty()) return size_t{0};
  auto& body = body_parser_->get().body();
  body.data = buffer.data();
  body.size = buffer.size();
  error_code ec;
  // The buffer is filled as far as the body goes: fewer, larger pieces for the handler.
  while (!body_parser_->is_done() && body.size > 0) {
    // A body that stalls is given up after the header limit without a byte.
    stream_.SetReadDeadline(Clock::now() + state_->options.request_timeout);
    http::read_some(stream_, buffer_, *body_parser_, ec);
    stream_.SetReadDeadline(std::nullopt);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) break;
  }
  const size_t n = buffer.size() - body.size;
  body.data = nullptr;
  body.size = 0;
  if (ec && n == 0) {
    keep_alive_ = false;
    if (ec == http::error::body_limit) return Fail(Error("request body too large"));
    return Fail(Errorf("read request body: {}", ec.message()));
  }
  return n;
}

template <class Message>
void HttpConnection::fillHeaders(Message& res, const ResponseWriter& writer) {
  int status = writer.status_ >= 100 && writer.status_ <= 999 ? writer.status_ : 500;
  res.version(version_);
  res.result(static_cast<unsigned>(status));
  if (http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown) {
    res.reason(fmt::format("status code {}", status));
  }
  bool has_date = false;
  for (const auto& [name, value] : writer.headers_) {
    if (!ValidHeaderName(name)) continue;
    std::string lower = ToLowerASCII(name);
    // Framing belongs to the server.
    if (lower == "transfer-encoding" || lower == "content-length") continue;
    if (lower == "connection") {
      if (ToLowerASCII(value).find("close") != std::string::npos) keep_alive_ = false;
      continue;
    }
    if (lower == "date") has_date = true;
    res.insert(name, value);
  }
  if (!has_date) res.set(http::field::date, httpDate());
  for (const auto& [name, value] : state_->options.reply_headers) {
    if (FindHeader(writer.headers_, name) == nullptr) res.insert(name, value);
  }
}

bool HttpConnection::writeBuffered(const ResponseWriter& writer) {
  if (state_->stopping) keep_alive_ = false;
  error_code ec;
  try {
    if (head_ || statusHasNoBody(writer.status_)) {
      http::response<http::empty_body> res;
      fillHeaders(res, writer);
      if (!statusHasNoBody(writer.status_)) {
        const std::string* given = FindHeader(writer.headers_, "Content-Length");
        res.set(http::field::content_length, given ? *given : std::to_string(writer.body_.size()));
      }
      res.keep_alive(keep_alive_);
      http::serializer<false, http::empty_body> sr(res);
      http::write_header(stream_, sr, ec);
    } else {
      http::response<http::string_body> res;
      fillHeaders(res, writer);
      if (!writer.body_.empty() && FindHeader(writer.headers_, "Content-Type") == nullptr) {
        res.set(http::field::content_type, "text/plain; charset=utf-8");
      }
      res.body() = writer.body_;
      res.prepare_payload();
      res.keep_alive(keep_alive_);
      http::write(stream_, res, ec);
    }
  } catch (const std::exception&) {
    return false;
  }
  return !ec;
}

bool HttpConnection::StartStream(ResponseWriter& writer) {
  if (!state_->EnterPhase(id_, Phase::kStreaming)) return false;
  error_code ec;
  try {
    http::response<http::empty_body> res;
    fillHeaders(res, writer);
    if (head_ || statusHasNoBody(writer.status_)) {
      stream_mode_ = StreamMode::kHeadersOnly;
      if (head_ && writer.stream_length_ >= 0) res.content_length(static_cast<std::uint64_t>(writer.stream_length_));
    } else if (writer.stream_length_ >= 0) {
      stream_mode_ = StreamMode::kLength;
      stream_left_ = writer.stream_length_;
      res.content_length(static_cast<std::uint64_t>(writer.stream_length_));
    } else if (version_ >= 11) {
      stream_mode_ = StreamMode::kChunked;
      res.chunked(true);
    } else {
      stream_mode_ = StreamMode::kUntilClose;
      keep_alive_ = false;
    }
    res.keep_alive(keep_alive_);
    http::serializer<false, http::empty_body> sr(res);
    http::write_header(stream_, sr, ec);
  } catch (const std::exception&) {
    write_failed_ = true;
    return false;
  }
  if (ec) write_failed_ = true;
  return !ec;
}

bool HttpConnection::StreamWrite(std::string_view data) {
  if (write_failed_ || state_->stopping) return false;
  if (data.empty() || stream_mode_ == StreamMode::kHeadersOnly) return true;
  error_code ec;
  if (stream_mode_ == StreamMode::kLength) {
    // More than was announced would be read as the start of another reply.
    if (static_cast<int64_t>(data.size()) > stream_left_) {
      write_failed_ = true;
      return false;
    }
    stream_left_ -= static_cast<int64_t>(data.size());
  }
  if (stream_mode_ == StreamMode::kChunked) {
    std::string size_line = fmt::format("{:x}\r\n", data.size());
    std::array<net::const_buffer, 3> pieces = {net::buffer(size_line), net::buffer(data.data(), data.size()),
                                               net::buffer("\r\n", 2)};
    net::write(stream_, pieces, ec);
  } else {
    net::write(stream_, net::buffer(data.data(), data.size()), ec);
  }
  if (ec) write_failed_ = true;
  return !ec;
}

bool HttpConnection::finishStream() {
  if (write_failed_ || stream_aborted_) return false;
  if (stream_mode_ == StreamMode::kLength) return stream_left_ == 0;
  if (stream_mode_ == StreamMode::kChunked) {
    error_code ec;
    net::write(stream_, net::buffer("0\r\n\r\n", 5), ec);
    if (ec) return false;
  }
  return stream_mode_ != StreamMode::kUntilClose;
}

bool HttpConnection::ClientGone() const {
  if (write_failed_ || state_->stopping) return true;
  short events = POLLIN;
#ifdef POLLRDHUP
  events |= POLLRDHUP;
#endif
  pollfd pfd{fd_, events, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char byte;
  ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Readable with nothing to read is the client's end of stream; data is a pipelined request.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void HttpServer::State::AcceptLoop(const std::shared_ptr<State>& self) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stopping) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;

    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    int fd = ::accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        pollfd wait{wake_read, POLLIN, 0};
        ::poll(&wait, 1, 100);  // out of descriptors: let some connections end first
      }
      continue;
    }
    setCloexec(fd);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif

    uint64_t id = 0;
    bool over_cap = false;
    {
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      over_cap = filteredCount() >= static_cast<size_t>(options.max_connections);
      if (!over_cap) {
        MakeRoomForARequest();
        id = ++next_id;
        connections[id] = Entry{fd, Phase::kReading, Clock::now()};
      }
    }
    if (over_cap) {
      // The accept loop must not wait here: only what already arrived is drained.
      lingeringClose(fd, plainReply(503, "Service Unavailable", jsonError("too many connections"), options.reply_headers), 0);
      ::close(fd);
      continue;
    }
    try {
      auto connection = std::make_shared<HttpConnection>(self, id, fd, peerAddress(peer));
      std::thread([connection] { connection->Serve(); }).detach();
    } catch (const std::exception&) {
      std::lock_guard lock(mu);
      connections.erase(id);
      ::close(fd);
    }
  }
}

std::string HttpServerRequest::Header(std::string_view name) const {
  const std::string* value = FindHeader(headers, name);
  return value ? *value : "";
}

std::string HttpServerRequest::Query(std::string_view key) const { return ParseQuery(raw_query).Get(key); }

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers_, [name](const auto& kv) { return equalFoldASCII(kv.first, name); });
  AddHeader(name, value);
}

void ResponseWriter::AddHeader(std::string_view name, std::string_view value) {
  headers_.emplace_back(std::string(name), sanitizeValue(value));
}

void ResponseWriter::SetStatus(int status) { status_ = status; }

void ResponseWriter::Write(std::string_view data) {
  if (streaming_) {
    StreamWrite(data);
  } else {
    body_.append(data);
  }
}

bool ResponseWriter::StartStream() {
  if (streaming_) return !ClientGone();
  streaming_ = true;
  if (connection_ == nullptr) return true;
  if (!connection_->StartStream(*this)) {
    gone_ = true;
    return false;
  }
  return true;
}

void ResponseWriter::SetStreamLength(int64_t length) {
  if (!streaming_) stream_length_ = length < 0 ? -1 : length;
}

void ResponseWriter::AbortStream() {
  aborted_ = true;
  if (connection_ != nullptr) connection_->AbortStream();
}

bool ResponseWriter::StreamWrite(std::string_view data) {
  if (!streaming_ && !StartStream()) return false;
  if (connection_ == nullptr) {
    body_.append(data);
    return true;
  }
  if (gone_ || !connection_->StreamWrite(data)) {
    gone_ = true;
    return false;
  }
  return true;
}

bool ResponseWriter::ClientGone() const {
  if (gone_) return true;
  if (connection_ != nullptr && connection_->ClientGone()) gone_ = true;
  return gone_;
}

HttpServer::HttpServer() = default;

HttpServer::~HttpServer() { (void)Shutdown(); }

Result<int> HttpServer::Start(HttpServerOptions options, Handler handler) {
  if (state_) return Fail(Error("http server: already started"));
  std::string host = options.host.empty() ? "127.0.0.1" : options.host;
  std::string address = fmt::format("{}:{}", host, options.port);
  auto fail = [&address](std::string_view step, int err) {
    return Fail(Errorf("listen tcp {}: {}: {}", address, step, errnoText(err)));
  };
  if (host != "127.0.0.1") return Fail(Errorf("listen tcp {}: only 127.0.0.1 may be bound", address));
  if (options.port < 0 || options.port > 65535) return Fail(Errorf("listen tcp {}: invalid port", address));
  if (options.max_connections <= 0) options.max_connections = HttpServerOptions{}.max_connections;
  if (options.request_timeout <= std::chrono::milliseconds::zero()) {
    options.request_timeout = HttpServerOptions{}.request_timeout;
  }

  auto state = std::make_shared<State>();
  state->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (state->listen_fd < 0) return fail("socket", errno);
  setCloexec(state->listen_fd);
  int one = 1;
  ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("bind", errno);
  if (::listen(state->listen_fd, SOMAXCONN) != 0) return fail("listen", errno);
  // Non-blocking so a connection reset between poll and accept cannot stall the loop.
  ::fcntl(state->listen_fd, F_SETFL, ::fcntl(state->listen_fd, F_GETFL) | O_NONBLOCK);
  socklen_t len = sizeof addr;
  if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail("getsockname", errno);
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail("pipe", errno);
  state->wake_read = pipe_fds[0];
  state->wake_write = pipe_fds[1];
  setCloexec(state->wake_read);
  setCloexec(state->wake_write);

  state->options = std::move(options);
  state->handler = std::move(handler);
  try {
    state->accept_thread = std::thread([state] { state->AcceptLoop(state); });
  } catch (const std::exception& e) {
    return Fail(Errorf("listen tcp {}: start accept thread: {}", address, e.what()));
  }
  state_ = std::move(state);
  port_ = ntohs(addr.sin_port);
  return port_;
}

Status HttpServer::Shutdown(std::chrono::milliseconds budget) {
  if (!state_) return {};
  State& s = *state_;
  std::lock_guard serial(s.shutdown_mu);
  auto deadline = Clock::now() + budget;
  {
    std::lock_guard lock(s.mu);
    s.stopping = true;
    // Idle connections, reads and streams are cut now; buffered handlers may still reply.
    for (const auto& [id, entry] : s.connections) {
      if (entry.phase != State::Phase::kHandling) ::shutdown(entry.fd, SHUT_RDWR);
    }
  }
  if (s.accept_thread.joinable()) {
    (void)!::write(s.wake_write, "x", 1);
    s.accept_thread.join();
    closeFd(s.listen_fd);
  }
  std::unique_lock lock(s.mu);
  if (s.connection_ended.wait_until(lock, deadline, [&s] { return s.connections.empty(); })) return {};
  for (const auto& [id, entry] : s.connections) ::shutdown(entry.fd, SHUT_RDWR);
  return Fail(
      Error::Tagged(ErrDeadlineExceeded(),
                    fmt::format("context deadline exceeded ({} connections still busy after shutdown)",
                                s.connections.size())));
}

}  // namespace tavoro::base
