// A stand-in for the remote server: a real HTTP server on 127.0.0.1 that records every request and
// plays the server's side of the sign-in, sessions, shares, share links, artifacts and batch upload.
// Each endpoint is one entry of the route table in fake_server.cpp; a test may replace any reply.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/http_header.h"
#include "internal/base/http_server.h"
#include "internal/base/json.h"

namespace tavoro::testing {

struct RecordedRequest {
  std::string method;
  std::string path;       // percent-decoded
  std::string raw_query;  // without "?"
  base::HeaderList headers;
  std::string body;

  // First value of the header (any letter case); "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of the query parameter; "" when absent.
  std::string Query(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  // Content-Type defaults to application/json for a non-empty body.
  base::HeaderList headers;
  // When 0 or more: the body's whole length is declared, only this many bytes are sent, and the
  // connection closes (a server that dies half-way through a file).
  int64_t cut_after = -1;
  // With cut_after: no length is declared, the body goes out chunked and breaks off the same way.
  bool cut_unannounced = false;
  // When above 0: the body is streamed (no length), followed by this many zero bytes, until the
  // client goes away. A server that sends more than it published.
  int64_t trailing_zeros = 0;
};

// A JSON reply of the given status.
FakeReply JSONReply(int status, const base::json::Value& body);

// How the fake plays one browser sign-in.
struct FakeSignIn {
  std::string request_id = "req_fake_1";
  std::string poll_secret = "poll_secret_fake_1";
  std::string user_code = "WXYZ-1234";
  std::string authorize_url;  // empty: <URL>/cli/authorize?request_id=<request_id>
  int64_t expires_in = 600;
  int64_t poll_interval_ms = 10;
  int pending_polls = 0;              // polls answered "pending" before the outcome
  std::string outcome = "approved";   // the status after them; "approved" once, then "consumed"
  std::string outcome_error;          // "error" of a final reply other than approved
  base::json::Value approved_config;  // "config" of the approved reply; null: DefaultApprovedConfig
};

class FakeServer {
 public:
  // The approved "config" the fake hands out unless told otherwise.
  static constexpr std::string_view kAPIKey = "tvk_fake_0123456789abcdef";
  static constexpr std::string_view kOrg = "acme";
  static constexpr std::string_view kEnterpriseName = "Acme Corp";
  static constexpr std::string_view kEmployeeID = "E100";
  static constexpr std::string_view kEmployeeName = "Dana";
  // The session id the MCP endpoint's initialize hands out.
  static constexpr std::string_view kMCPSessionID = "mcp_session_fake_1";

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Serves on 127.0.0.1 (port 0: any free port).
  base::Status Start(int port = 0);
  void Stop();
  // "http://127.0.0.1:<port>"
  std::string URL() const;
  int port() const;

  // Every later request to method and (decoded) path gets `reply` instead of the built-in answer.
  void SetReply(std::string method, std::string path, FakeReply reply);
  // Only the nth later request (1 = the next one) to method and path gets `reply`.
  void SetNthReply(std::string method, std::string path, int n, FakeReply reply);

  // As an older server (v0.1.0): the routes it lacks answer 404 "unknown api route".
  void SetOldServer(bool old);
  // Requests to the bearer-protected routes must carry this key (empty: none is checked).
  void RequireAPIKey(std::string key);

  void SetSignIn(FakeSignIn sign_in);
  // A one-time web authorisation code: the first exchange approves with `config` (null: the
  // default), later ones answer 409.
  void AddExchangeCode(std::string code, base::json::Value config = nullptr);
  base::json::Value DefaultApprovedConfig() const;

  // Batch uploads whose body is longer than this many bytes are refused with 413 (0: no limit).
  void SetMaxBatchBytes(size_t max_bytes);
  // Batch uploads from the nth on (counted from the start, 1 = the first) wait `delay` before they
  // are taken and answered; stopping the server ends the wait.
  void SlowBatches(int from, std::chrono::milliseconds delay);

  // Remote sessions (objects in the server's JSON form) and their events.
  void AddSession(base::json::Value session);
  void AddSessionEvent(const std::string& session_id, base::json::Value event);
  // A relay as the server lists it (an object; an id is made when it has none). Listed in id order.
  void AddShare(base::json::Value share);

  // A file of the downloads area, served at its path ("/downloads/manifest.json",
  // "/downloads/<file>", "/downloads/patches/<file>"); a path without a file answers 404.
  void SetDownload(std::string path, std::string body);
  // The release manifest at /downloads/manifest.json.
  void SetManifest(const base::json::Value& manifest);

  // Events received through the batch upload, in arrival order.
  std::vector<base::json::Value> UploadedEvents() const;
  // Bodies of the uploaded artifacts by artifact id.
  std::string ArtifactBody(const std::string& artifact_id) const;

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(std::string_view path) const;

  struct State;  // what the fake remembers (fake_server.cpp)

 private:
  void handle(const base::HttpServerRequest& request, base::ResponseWriter& writer);
  FakeReply dispatch(State& s, const RecordedRequest& request, const std::vector<std::string>& segments);

  std::unique_ptr<State> state_;
  std::atomic<int> port_{0};
  base::HttpServer server_;  // last: shut down before the state goes
};

}  // namespace tavoro::testing
