// The remote server's REST client: made from the settings for one piece of work, it sends every call
// with the bearer API key and turns a failed reply into an APIError carrying the server's own words.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/config/config.h"
#include "internal/remote/http_options.h"
#include "internal/remote/server_records.h"
#include "internal/remote/session_replies.h"
#include "internal/remote/share_records.h"

namespace tavoro::remote {

// The detail of an error for a reply whose status is not 2xx (found with base::As<APIError>).
struct APIError {
  int64_t StatusCode = 0;
  std::string Message;  // the server's own text

  // "remote API error (<status>): <message>", or without ": <message>" when it is empty.
  std::string Text() const;
};

base::Error NewAPIError(int64_t status, std::string message);

// The APIError of a non-2xx reply: its message is the body's "error", else its "message" (when the
// body is a JSON object with text members), else the whole body, trimmed.
base::Error replyError(int64_t status, std::string_view body);

// "server_url is not configured": returned by every call, before any network work, when the
// client has no server address.
const base::Error& ErrServerURLNotConfigured();

// Query parameters; encoded with keys in ascending byte order, a key's values in the order given.
using Query = std::vector<std::pair<std::string, std::string>>;

// Arguments of ListSessions; blank texts, zero numbers, false flags and an absent offset are not sent.
struct SessionListQuery {
  int64_t Days = 0;
  std::string StartDate{};  // YYYY-MM-DD
  std::string EndDate{};
  std::optional<int64_t> TZOffset{};  // minutes west of UTC, as the browser gives it
  std::string Agent{};
  std::string Project{};
  std::string Search{};
  int64_t Limit = 0;
  bool MineOnly = false;
  std::string EmployeeID{};
};

// Arguments of ListShares; blank texts, zero numbers and false flags are not sent.
struct ShareListQuery {
  std::string Box{};  // "received", "sent", ...
  std::string Stage{};
  std::string Project{};
  std::string Search{};
  bool UnacknowledgedOnly = false;
  bool IncludeRevoked = false;
  std::string EnterpriseID{};
  int64_t Limit = 0;
};

// One artifact upload. The body is sent as it is (no JSON, no multipart).
struct ArtifactUpload {
  std::optional<std::string_view> Body{};  // absent, and no Reader: refused
  std::string FileName{};
  std::string MIMEType{};  // blank: application/octet-stream
  // The caller's declared length. For Body the body's own length is what is sent; for Reader a
  // length above 0 is sent as Content-Length, else the body goes chunked.
  int64_t Size = 0;
  std::string Stage{};
  std::string Note{};
  int64_t RoundNumber = 0;
  // A streamed body instead of Body (as base::HttpRequest::body_reader); its errors end the upload
  // and stay reachable in the upload's error.
  std::function<base::Result<size_t>(std::span<char> buffer)> Reader{};
};

// A downloaded artifact.
struct ArtifactStream {
  std::string Body;
  std::string ContentType;         // as sent
  std::string ContentDisposition;  // as sent
  int64_t ContentLength = -1;      // -1 when the server did not say
  // The disposition's file name reduced to its last path element; check it with IsSafeFileName
  // before writing a file under it.
  std::string FileName;
};

// Where a streamed download goes: Start sees the reply's headers (an ArtifactStream without body)
// before any byte; Write gets the body piece by piece, and false from it ends the transfer.
struct ArtifactSink {
  std::function<void(const ArtifactStream& meta)> Start;
  std::function<bool(std::string_view piece)> Write;
};

// Artifact transfers get at least this long, whatever the client's own limit.
inline constexpr std::chrono::milliseconds kArtifactHTTPTimeout{300000};

// The limit of an artifact transfer: 300 seconds without a client or for a shorter limit; a client
// without a limit (zero) or with a longer one keeps its own.
std::chrono::milliseconds artifactTransferTimeout(const std::optional<HTTPClientOptions>& client);

class Client {
 public:
  std::string ServerURL;  // trimmed, without trailing "/"
  std::string APIKey;     // trimmed; empty: no Authorization header
  // Absent: each request gets a fresh client limited to 15 seconds. Replace it before sharing the
  // client between threads.
  std::optional<HTTPClientOptions> HTTPClient;
  // The day an older server's session list counts back from; empty: the system clock.
  std::function<base::Time()> Now;

  base::Result<HealthResponse> GetHealth(const base::Context& ctx) const;
  base::Result<AuthMeResponse> GetAuthMe(const base::Context& ctx) const;
  // An arbitrary object; a blank or null reply gives an empty one.
  base::Result<base::json::Object> GetDashboardOverview(const base::Context& ctx, int64_t days,
                                                        std::string_view start_date, std::string_view end_date,
                                                        std::optional<int64_t> tz_offset, bool mine_only) const;

  // Sessions. An older server that lacks a route is served by its own list and timeline.
  base::Result<ListSessionsResponse> ListSessions(const base::Context& ctx, const SessionListQuery& query) const;
  base::Result<SessionDetailResponse> GetSessionDetail(const base::Context& ctx, std::string_view session_id,
                                                       int64_t limit) const;
  base::Result<DeleteSessionResponse> DeleteSession(const base::Context& ctx, std::string_view session_id) const;
  base::Result<BatchDeleteSessionsResponse> BatchDeleteSessions(const base::Context& ctx,
                                                                const std::vector<std::string>& session_ids) const;

  // Shares and share links.
  base::Result<ColleaguesResponse> ListColleagues(const base::Context& ctx, std::string_view enterprise_id) const;
  base::Result<ListSharesResponse> ListShares(const base::Context& ctx, const ShareListQuery& query) const;
  base::Result<ShareDetailResponse> GetShareDetail(const base::Context& ctx, std::string_view share_id, int64_t limit,
                                                   std::optional<bool> include_events,
                                                   std::optional<bool> record_view) const;
  base::Result<SessionShare> CreateShare(const base::Context& ctx, const CreateShareRequest& request) const;
  base::Result<RevokeResponse> RevokeShare(const base::Context& ctx, std::string_view share_id) const;
  base::Result<AckShareResponse> AckShare(const base::Context& ctx, std::string_view share_id,
                                          std::string_view memory_note, std::string_view linked_session_id,
                                          std::string_view status) const;
  base::Result<ShareLink> CreateShareLink(const base::Context& ctx, const CreateShareLinkRequest& request) const;
  base::Result<ListShareLinksResponse> ListShareLinks(const base::Context& ctx, std::string_view session_id,
                                                      bool include_revoked) const;
  base::Result<RevokeResponse> RevokeShareLink(const base::Context& ctx, std::string_view link_id) const;

  // Artifacts.
  base::Result<UploadShareArtifactResult> UploadShareArtifactDetailed(const base::Context& ctx,
                                                                      std::string_view share_id,
                                                                      const ArtifactUpload& upload) const;
  base::Result<ShareArtifact> UploadShareArtifact(const base::Context& ctx, std::string_view share_id,
                                                  const ArtifactUpload& upload) const;
  base::Result<ShareArtifact> UploadShareLinkArtifact(const base::Context& ctx, std::string_view link_id,
                                                      const ArtifactUpload& upload) const;
  // With a sink the body streams into it and the result carries no body; a reply outside 2xx is an
  // APIError and never reaches the sink.
  base::Result<ArtifactStream> DownloadShareArtifact(const base::Context& ctx, std::string_view share_id,
                                                     std::string_view artifact_id, bool inline_view,
                                                     const ArtifactSink* sink = nullptr) const;
  base::Status DeleteShareArtifact(const base::Context& ctx, std::string_view share_id,
                                   std::string_view artifact_id) const;
  base::Status DeleteShareLinkArtifact(const base::Context& ctx, std::string_view link_id,
                                       std::string_view artifact_id) const;

 private:
  friend Client NewClient(const config::Config& cfg);

  // The one request path of the JSON calls: the 2xx reply body, or an APIError.
  base::Result<std::string> doJSON(const base::Context& ctx, std::string_view method, std::string_view path,
                                   const Query& query, const base::json::Value* request) const;
  base::Result<ListSessionsResponse> listSessionsFallbackV010(const base::Context& ctx,
                                                              const SessionListQuery& query) const;
  base::Result<SessionDetailResponse> getSessionDetailFallbackV010(const base::Context& ctx,
                                                                   const std::string& session_id, int64_t limit) const;
  base::Result<UploadShareArtifactResult> uploadArtifactDetailed(const base::Context& ctx, const std::string& path,
                                                                 const ArtifactUpload& upload) const;
  std::string baseURL() const;

  config::Config cfg;  // read only by the old-server session list, for the own employee id
};

// Never fails and never contacts the server: an empty address only shows when a call is made.
Client NewClient(const config::Config& cfg);

// True for the 404 "unknown api route" reply of an older server (v0.1.0) that lacks the route.
bool isUnknownRoute404(const base::Error& err);

// The 501 APIError telling the user to upgrade an older server, in the interface language.
base::Error serverUpgradeError();

// Form encoding of query: keys sorted by bytes, values percent-encoded, a space as "+".
std::string encodeQuery(const Query& query);

}  // namespace tavoro::remote
