// Artifact uploads, downloads and deletions. Transfers send and receive raw file bodies and get a
// longer time limit than the JSON calls.
#include <charconv>

#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/remote/client.h"
#include "internal/remote/disposition.h"
#include "internal/remote/record_codec.h"

namespace tavoro::remote {

namespace json = base::json;

namespace {

// Caps the reply to an upload, which is JSON; downloaded files have their own limit below.
constexpr size_t kMaxReplyBytes = size_t{16} << 20;
// Used by both the buffered and the streamed download, so an error message is cut at the same
// length either way.
constexpr size_t kMaxErrorPageBytes = size_t{1} << 20;
// Artifacts are limited to 50 MiB where they are uploaded; a little room for a server's own.
constexpr size_t kMaxDownloadBytes = size_t{64} << 20;

// Returns -1 for a length that is missing or unusable. The number must fill the whole trimmed
// text, so "12abc", "-5" and a value too large for int64_t all give -1.
int64_t contentLength(const base::HeaderList& headers) {
  const std::string* header = base::FindHeader(headers, "Content-Length");
  if (header == nullptr) return -1;
  std::string_view text = base::TrimSpace(*header);
  int64_t n = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return -1;
  return n;
}

// What a download's reply headers say about the artifact.
ArtifactStream streamHeaders(const base::HeaderList& headers) {
  ArtifactStream stream;
  if (const std::string* type = base::FindHeader(headers, "Content-Type")) stream.ContentType = *type;
  if (const std::string* disposition = base::FindHeader(headers, "Content-Disposition")) {
    stream.ContentDisposition = *disposition;
  }
  stream.ContentLength = contentLength(headers);
  // Must come after ContentDisposition is set, since the name is parsed from it. Without that
  // header the parser gets an empty string.
  stream.FileName = parseDispositionFilename(stream.ContentDisposition);
  return stream;
}

}  // namespace

// Raises a short positive limit to the transfer minimum and leaves the rest alone. With the 300
// seconds the tests expect, 15 becomes 300, 900 stays 900 and 0 stays 0.
std::chrono::milliseconds artifactTransferTimeout(const std::optional<HTTPClientOptions>& client) {
  if (!client) return kArtifactHTTPTimeout;
  const auto timeout = client->Timeout;
  if (timeout.count() > 0 && timeout < kArtifactHTTPTimeout) return kArtifactHTTPTimeout;
  return timeout;
}

// Shared by the share and link uploads, which check and escape their ID and pass the finished
// path. Every argument check here runs before a request is sent.
base::Result<UploadShareArtifactResult> Client::uploadArtifactDetailed(const base::Context& ctx,
                                                                       const std::string& path,
                                                                       const ArtifactUpload& upload) const {
  const std::string base_url = baseURL();
  if (base_url.empty()) return base::Fail(ErrServerURLNotConfigured());
  // Asks whether a body was given, not whether it has content: a Body that is set but empty
  // passes, so an empty file can be uploaded.
  if (!upload.Body && !upload.Reader) return base::Fail(base::Error("artifact body is required"));
  const std::string_view file_name = base::TrimSpace(upload.FileName);
  if (file_name.empty()) return base::Fail(base::Error("file_name is required"));

  std::string mime_type(base::TrimSpace(upload.MIMEType));
  if (mime_type.empty()) mime_type = "application/octet-stream";
  Query query{{"filename", std::string(file_name)}, {"mime_type", mime_type}};
  // Optional fields enter the query only when they hold something, so the server can tell them
  // from values sent blank. The order of insertion is not the order in the URL; encodeQuery
  // settles that.
  if (auto stage = base::TrimSpace(upload.Stage); !stage.empty()) query.emplace_back("stage", std::string(stage));
  if (auto note = base::TrimSpace(upload.Note); !note.empty()) query.emplace_back("note", std::string(note));
  if (upload.RoundNumber > 0) query.emplace_back("round_number", std::to_string(upload.RoundNumber));

  base::HttpRequest http;
  http.method = "POST";
  http.url = base_url + path + "?" + encodeQuery(query);
  http.headers = {{"Accept", "application/json"}, {"Content-Type", mime_type}};
  if (!APIKey.empty()) http.headers.emplace_back("Authorization", "Bearer " + APIKey);
  // A Reader takes precedence: when both are set, Body is not sent.
  if (upload.Reader) {
    http.body_reader = upload.Reader;
    // A size of zero or less is passed on as -1, meaning the length is not known in advance.
    http.body_length = upload.Size > 0 ? upload.Size : -1;
  } else {
    http.body = std::string(*upload.Body);
  }
  http.timeout = artifactTransferTimeout(HTTPClient);
  http.max_body = kMaxReplyBytes;

  auto reply = base::DoHTTP(http, ctx);
  if (!reply) return base::Fail(reply.error());
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(replyError(reply->status, reply->body));
  }
  auto parsed = json::Parse(reply->body);
  if (!parsed) return base::Fail(parsed.error());
  UploadShareArtifactResult result;
  // Two reply shapes are accepted. A bare artifact such as {"id":"bare"} may also decode as the
  // outer type without error, so the presence of Artifact decides, and only then is the bare form
  // tried.
  if (FromJSON(*parsed, result) && result.Artifact) return result;
  ShareArtifact bare;
  if (auto st = FromJSON(*parsed, bare); !st) return base::Fail(st.error());
  // The bare form carries no MCP prompt, so that field is empty.
  return UploadShareArtifactResult{std::move(bare), ""};
}

base::Result<UploadShareArtifactResult> Client::UploadShareArtifactDetailed(const base::Context& ctx,
                                                                            std::string_view share_id,
                                                                            const ArtifactUpload& upload) const {
  const std::string id(base::TrimSpace(share_id));
  if (id.empty()) return base::Fail(base::Error("share_id is required"));
  return uploadArtifactDetailed(ctx, "/api/v1/shares/" + base::PathEscape(id) + "/artifacts", upload);
}

base::Result<ShareArtifact> Client::UploadShareArtifact(const base::Context& ctx, std::string_view share_id,
                                                        const ArtifactUpload& upload) const {
  auto result = UploadShareArtifactDetailed(ctx, share_id, upload);
  if (!result) return base::Fail(result.error());
  // Both successful returns of uploadArtifactDetailed set Artifact, so a caller does not receive
  // the empty default.
  return std::move(result->Artifact).value_or(ShareArtifact{});
}

// Differs from the share upload in its route, and hands back only the artifact: a prompt in the
// reply is dropped.
base::Result<ShareArtifact> Client::UploadShareLinkArtifact(const base::Context& ctx, std::string_view link_id,
                                                            const ArtifactUpload& upload) const {
  const std::string id(base::TrimSpace(link_id));
  if (id.empty()) return base::Fail(base::Error("link_id is required"));
  auto result = uploadArtifactDetailed(ctx, "/api/v1/shares/links/" + base::PathEscape(id) + "/artifacts", upload);
  if (!result) return base::Fail(result.error());
  return std::move(result->Artifact).value_or(ShareArtifact{});
}

// Works in two modes. Without a sink the whole file is returned in Body; with one, the pieces go
// to the sink and the result holds only what the headers say.
base::Result<ArtifactStream> Client::DownloadShareArtifact(const base::Context& ctx, std::string_view share_id,
                                                           std::string_view artifact_id, bool inline_view,
                                                           const ArtifactSink* sink) const {
  const std::string base_url = baseURL();
  if (base_url.empty()) return base::Fail(ErrServerURLNotConfigured());
  const std::string share(base::TrimSpace(share_id));
  const std::string artifact(base::TrimSpace(artifact_id));
  if (share.empty() || artifact.empty()) return base::Fail(base::Error("share_id and artifact_id are required"));

  base::HttpRequest http;
  http.url =
      base_url + "/api/v1/shares/" + base::PathEscape(share) + "/artifacts/" + base::PathEscape(artifact) + "/download";
  if (inline_view) http.url += "?inline=1";
  if (!APIKey.empty()) http.headers.emplace_back("Authorization", "Bearer " + APIKey);
  http.timeout = artifactTransferTimeout(HTTPClient);
  if (sink == nullptr) {
    http.max_body = kMaxDownloadBytes;
    auto reply = base::DoHTTP(http, ctx);
    if (!reply) return base::Fail(reply.error());
    if (reply->status < 200 || reply->status > 299) {
      // A view is enough for the cut, because the reply stays alive until the error is built.
      std::string_view page(reply->body);
      return base::Fail(replyError(reply->status, page.substr(0, kMaxErrorPageBytes)));
    }
    ArtifactStream stream = streamHeaders(reply->headers);
    stream.Body = std::move(reply->body);
    return stream;
  }

  // Streamed: the body is never held, so it has no cap; an error page is kept up to its limit.
  http.max_body = 0;
  // Stays 0 until response headers arrive, which later separates a failed connection from a
  // refusal by the server.
  int status = 0;
  std::string page;
  // Stores the status that on_body relies on to tell file data from an error page. Start is called
  // for 2xx replies only, and returning true for the others lets their page be collected.
  http.on_response = [sink, &status](int reply_status, const base::HeaderList& headers) {
    status = reply_status;
    if (status >= 200 && status <= 299) sink->Start(streamHeaders(headers));
    return true;
  };
  http.on_body = [sink, &status, &page](std::string_view piece) -> base::Status {
    if (status < 200 || status > 299) {
      // The inner min keeps the unsigned subtraction from wrapping. With 1,048,000 bytes held, 576
      // are left, so a piece of 4,096 bytes is cut to 576.
      page.append(piece.substr(0, kMaxErrorPageBytes - std::min(page.size(), kMaxErrorPageBytes)));
      // Failing here ends the transfer once the page is full. The caller does not see this error,
      // because the status is checked first below.
      if (page.size() >= kMaxErrorPageBytes) return base::Fail(base::Error("artifact download: error page cut"));
      return {};
    }
    // A false from Write is how the receiver stops a download midway.
    if (!sink->Write(piece)) return base::Fail(base::Error("artifact download: the receiver went away"));
    return {};
  };
  auto reply = base::DoHTTP(http, ctx);
  // Must precede the check of reply: a page cut at the limit makes DoHTTP fail, yet the caller
  // should get the server's status and message. Status 0 falls through to the transport error.
  if (status != 0 && (status < 200 || status > 299)) return base::Fail(replyError(status, page));
  if (!reply) return base::Fail(reply.error());
  // Body stays empty, as the sink already has the data.
  return streamHeaders(reply->headers);
}

// Both IDs are required after trimming, and the check comes before any request. The reply's
// content is ignored; only success or the error is passed on.
base::Status Client::DeleteShareArtifact(const base::Context& ctx, std::string_view share_id,
                                         std::string_view artifact_id) const {
  const std::string share(base::TrimSpace(share_id));
  const std::string artifact(base::TrimSpace(artifact_id));
  if (share.empty() || artifact.empty()) return base::Fail(base::Error("share_id and artifact_id are required"));
  auto body =
      doJSON(ctx, "DELETE", "/api/v1/shares/" + base::PathEscape(share) + "/artifacts/" + base::PathEscape(artifact),
             {}, nullptr);
  if (!body) return base::Fail(body.error());
  return {};
}

// Same steps as the share variant, on the link route and with its own message for a missing ID.
base::Status Client::DeleteShareLinkArtifact(const base::Context& ctx, std::string_view link_id,
                                             std::string_view artifact_id) const {
  const std::string link(base::TrimSpace(link_id));
  const std::string artifact(base::TrimSpace(artifact_id));
  if (link.empty() || artifact.empty()) return base::Fail(base::Error("link_id and artifact_id are required"));
  auto body = doJSON(ctx, "DELETE",
                     "/api/v1/shares/links/" + base::PathEscape(link) + "/artifacts/" + base::PathEscape(artifact), {},
                     nullptr);
  if (!body) return base::Fail(body.error());
  return {};
}

}  // namespace tavoro::remote
