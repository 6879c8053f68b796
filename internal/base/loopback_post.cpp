/*
 * Builds one HTTP/1.1 request in memory, sends it over a non-blocking socket and reads just enough
 * of the reply to find the status code. PostLoopback checks the URL and the headers before it
 * opens the socket, then connects, sends and receives in that order. Whenever the socket is not
 * ready it calls waitReady with one deadline fixed at the start, so the phases share a single time
 * budget. Failures come back as errors that carry the URL.
 */
#include "internal/base/loopback_post.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/base/url.h"

namespace tavoro::base {

namespace {

using Clock = std::chrono::steady_clock;

Error postError(std::string_view url, std::string_view what) { return Errorf("Post {}: {}", Quote(url), what); }

// Waits until fd is ready for events or the deadline passes; false on time-out or a poll failure.
bool waitReady(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // The time left is worked out again on each pass, so an interrupted poll does not extend the
    // wait. Rounding up turns 0.4 ms into 1 ms; rounding down would report a time-out too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd pfd{fd, events, 0};
    const int rc = poll(&pfd, 1, static_cast<int>(left));
    // Poll also returns a positive count for an error or a hang-up. That counts as ready here, and
    // the caller's next socket call finds out what happened.
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The socket address of a loopback host; "localhost" is the IPv4 loopback, where consoles listen.
bool loopbackAddress(const URL& url, sockaddr_storage& address, socklen_t& length) {
  int port = 80;
  if (!url.port.empty()) {
    port = 0;
    for (char c : url.port) port = port * 10 + (c - '0');
    if (url.port.size() > 5 || port <= 0 || port > 65535) return false;
  }
  std::memset(&address, 0, sizeof address);
  // inet_pton accepts numeric addresses only and looks up no names, so "localhost" has to be
  // replaced first. An IPv6 host must arrive without its brackets.
  const std::string host = ToLowerASCII(url.host) == "localhost" ? "127.0.0.1" : url.host;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

// The status code of "HTTP/1.x NNN ...", or 0.
int statusOf(std::string_view line) {
  // The shortest accepted line is 12 bytes, as in "HTTP/1.1 200". The size is tested before the
  // fixed positions are read.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return 0;
  int status = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  // The code must end after three digits: "HTTP/1.1 2000" gives 0. The '\r' is allowed because the
  // caller cuts the line at '\n' and leaves it in place.
  return (line.size() == 12 || line[12] == ' ' || line[12] == '\r') ? status : 0;
}

}  // namespace

Result<int> PostLoopback(std::string_view url, const HeaderList& headers, std::string_view body,
                         std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  auto parsed = ParseURL(url);
  if (!parsed || !IsLoopbackHTTPURL(url)) return Fail(postError(url, "not an http address on this machine"));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!loopbackAddress(*parsed, address, length)) return Fail(postError(url, "invalid port"));

  // The request line needs a path, so a URL with nothing after the host asks for "/".
  std::string target = parsed->raw_path.empty() ? "/" : parsed->raw_path;
  if (!parsed->raw_query.empty()) target += "?" + parsed->raw_query;
  std::string request = fmt::format("POST {} HTTP/1.1\r\nHost: {}\r\n", target, parsed->HostPort());
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderName(name) || !ValidHeaderValue(value)) {
      return Fail(postError(url, fmt::format("invalid header {}", Quote(name))));
    }
    request += fmt::format("{}: {}\r\n", name, value);
  }
  // The sending side is never shut down, so the length is what tells the server where the body
  // ends.
  request += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  request.append(body);

  // Non-blocking, so that connect, send and recv return at once and waiting happens in waitReady,
  // where the deadline applies.
  UniqueFd socket_fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd.valid()) return Fail(postError(url, "socket: " + ErrnoMessage(errno)));
  const int fd = socket_fd.get();
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) return Fail(postError(url, "connect: " + ErrnoMessage(errno)));
    if (!waitReady(fd, POLLOUT, deadline)) return Fail(postError(url, "context deadline exceeded"));
    int error = 0;
    socklen_t error_length = sizeof error;
    // A writable socket only means that the connection attempt is over. Its outcome is in
    // SO_ERROR; a refused connection shows up here and not in connect's own result.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
    if (error != 0) return Fail(postError(url, "connect: " + ErrnoMessage(error)));
  }

  std::string_view unsent = request;
  while (!unsent.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives EPIPE instead of a SIGPIPE, which by default
    // would end the process. The call may take only part of the data; the rest stays in unsent for
    // the next pass.
    const ssize_t n = send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
    if (n > 0) {
      unsent.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitReady(fd, POLLOUT, deadline)) return Fail(postError(url, "context deadline exceeded"));
    } else {
      return Fail(postError(url, "write: " + ErrnoMessage(errno)));
    }
  }

  std::string reply;
  char buffer[1024];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.append(buffer, static_cast<size_t>(n));
      // Bounds the memory used for a peer that never sends a line end. What has arrived is still
      // judged below.
      if (reply.size() > 8192) break;
    } else if (n == 0) {
      // The peer closed early. A status line without its line end still counts: "HTTP/1.1 204"
      // alone yields 204.
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!waitReady(fd, POLLIN, deadline)) return Fail(postError(url, "context deadline exceeded"));
    } else {
      return Fail(postError(url, "read: " + ErrnoMessage(errno)));
    }
  }
  const int status = statusOf(std::string_view(reply).substr(0, reply.find('\n')));
  if (status == 0) return Fail(postError(url, "malformed HTTP response"));
  return status;
}

}  // namespace tavoro::base
