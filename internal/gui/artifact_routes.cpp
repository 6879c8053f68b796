// Artifact transfers between the page, this machine and the remote server: raw and from-path
// uploads to relays and share links, deletions, the streamed download proxy and the discovery of a
// session's local files. Bodies stream through; the 50 MiB limit holds while they are read.
#include <fmt/format.h>

#include <string>

#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/relay/artifact_discovery.h"
#include "internal/relay/artifact_file.h"
#include "internal/relay/artifact_mime.h"
#include "internal/gui/query_values.h"
#include "internal/gui/reply.h"
#include "internal/gui/request_context.h"
#include "internal/gui/server.h"
#include "internal/relay/share_prompt.h"
#include "internal/remote/client.h"

namespace tavoro::gui {

namespace {

std::string trimmedQuery(const base::HttpServerRequest& request, std::string_view key) {
  return std::string(base::TrimSpace(request.Query(key)));
}

// Where an artifact goes: a relay or a share link.
struct ArtifactOwner {
  std::string_view id_key;  // "share_id" or "link_id"
  bool share;               // relays also hand back an MCP prompt
};
constexpr ArtifactOwner kShareOwner{"share_id", true};
constexpr ArtifactOwner kLinkOwner{"link_id", false};

void writeTooLarge(base::ResponseWriter& w) { writeError(w, 413, "artifact exceeds 50MB limit"); }

// Uploads and answers 201 with the artifact (and a relay's completed prompt).
void uploadAndReply(base::ResponseWriter& w, const base::Context& ctx, const remote::Client& client,
                    const ArtifactOwner& owner, const std::string& id, const remote::ArtifactUpload& upload) {
  base::json::Object reply;
  reply.Set("ok", true);
  if (owner.share) {
    auto uploaded = client.UploadShareArtifactDetailed(ctx, id, upload);
    if (!uploaded) {
      base::Is(uploaded.error(), relay::ErrArtifactTooLarge()) ? writeTooLarge(w) : writeRemoteError(w, uploaded.error());
      return;
    }
    reply.Set("artifact", remote::ToJSON(uploaded->Artifact.value_or(remote::ShareArtifact{})));
    if (!base::TrimSpace(uploaded->MCPPrompt).empty()) {
      reply.Set("mcp_prompt", relay::enrichShareMCPPrompt(uploaded->MCPPrompt, client.ServerURL));
    }
  } else {
    auto uploaded = client.UploadShareLinkArtifact(ctx, id, upload);
    if (!uploaded) {
      base::Is(uploaded.error(), relay::ErrArtifactTooLarge()) ? writeTooLarge(w) : writeRemoteError(w, uploaded.error());
      return;
    }
    reply.Set("artifact", remote::ToJSON(*uploaded));
  }
  writeJSON(w, 201, base::json::Value(std::move(reply)));
}

std::optional<int64_t> declaredLength(const base::HttpServerRequest& request) {
  const std::string header = request.Header("Content-Length");
  if (base::TrimSpace(header).empty()) return std::nullopt;
  return parseDecimal(header);
}

// RFC 5987 value characters pass, everything else is percent-encoded.
std::string extendedValue(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool isRasterImage(std::string_view type) {
  const std::string lower = base::ToLowerASCII(type.substr(0, type.find(';')));
  const std::string_view t = base::TrimSpace(lower);
  return t == "image/png" || t == "image/jpeg" || t == "image/gif" || t == "image/webp" || t == "image/bmp";
}

// Always the artifact's base name, reduced to safe characters; inline only for a raster image.
std::string dispositionFor(const remote::ArtifactStream& meta, bool inline_view, std::string_view content_type) {
  std::string name = base::Base(base::TrimSpace(meta.FileName));
  std::string plain;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/' || c >= 0x80) {
      plain.push_back('_');
    } else {
      plain.push_back(static_cast<char>(c));
    }
  }
  if (name.empty() || name == "." || name == ".." || name == "/" || !base::ValidUTF8(name)) {
    name = "artifact";
    plain = "artifact";
  }
  const char* kind = inline_view && isRasterImage(content_type) ? "inline" : "attachment";
  return fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", kind, plain, extendedValue(name));
}

struct FromPathBody {
  std::string share_id, link_id, path, filename, stage, note;
  int64_t round_number = 0;
};

struct LocalArtifactsBody {
  std::string session_id;
  std::vector<std::string> session_ids;
  std::string workspace_path;
  std::vector<std::string> files_touched;
};

}  // namespace

void Server::handleArtifactTransfer(const base::HttpServerRequest& request, base::ResponseWriter& w,
                                    bool share) {
  const ArtifactOwner& owner = share ? kShareOwner : kLinkOwner;
  auto client = remoteClientOrReply(w);
  if (!client) return;
  if (request.method != "POST" && request.method != "DELETE") {
    writeError(w, 405, "method not allowed");
    return;
  }
  const std::string id = trimmedQuery(request, owner.id_key);
  RequestContext rc(w);
  if (request.method == "DELETE") {
    const std::string artifact_id = trimmedQuery(request, "artifact_id");
    if (id.empty() || artifact_id.empty()) {
      writeError(w, 400, fmt::format("{} and artifact_id are required", owner.id_key));
      return;
    }
    auto deleted = share ? client->DeleteShareArtifact(rc.ctx(), id, artifact_id)
                         : client->DeleteShareLinkArtifact(rc.ctx(), id, artifact_id);
    if (!deleted) {
      writeRemoteError(w, deleted.error());
      return;
    }
    base::json::Object reply;
    reply.Set("ok", true);
    reply.Set("deleted", true);
    reply.Set("artifact_id", artifact_id);
    writeJSON(w, 200, base::json::Value(std::move(reply)));
    return;
  }
  if (id.empty()) {
    writeError(w, 400, fmt::format("{} is required", owner.id_key));
    return;
  }
  std::string file_name = trimmedQuery(request, "filename");
  if (file_name.empty()) file_name = std::string(base::TrimSpace(request.Header("X-Artifact-Filename")));
  if (file_name.empty()) {
    writeError(w, 400, "filename is required");
    return;
  }
  const std::optional<int64_t> length = declaredLength(request);
  if (length && *length > relay::kArtifactMaxBytes) {
    writeTooLarge(w);
    return;
  }
  remote::ArtifactUpload upload;
  upload.FileName = file_name;
  upload.MIMEType = trimmedQuery(request, "mime_type");
  if (upload.MIMEType.empty()) upload.MIMEType = std::string(base::TrimSpace(request.Header("Content-Type")));
  upload.RoundNumber = queryInt(request, "round_number");
  upload.Stage = trimmedQuery(request, "stage");
  upload.Note = trimmedQuery(request, "note");
  upload.Size = length.value_or(0);
  // The page's body streams through to the server (a request served in memory has it whole).
  upload.Reader = relay::limitArtifactReader(request.body_stream ? request.body_stream : relay::bytesReader(request.body),
                                      relay::kArtifactMaxBytes);
  uploadAndReply(w, rc.ctx(), *client, owner, id, upload);
}

void Server::handleShareArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  handleArtifactTransfer(request, w, true);
}

void Server::handleShareLinkArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  handleArtifactTransfer(request, w, false);
}

void Server::handleArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w, bool share) {
  const ArtifactOwner& owner = share ? kShareOwner : kLinkOwner;
  if (request.method != "POST") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  FromPathBody body;
  auto decoded = decodeJSONBody(request, [&body](const base::json::Value& v) {
    return base::json::ObjectReader(v, "artifact path request")
        .String("share_id", body.share_id)
        .String("link_id", body.link_id)
        .String("path", body.path)
        .String("filename", body.filename)
        .String("stage", body.stage)
        .String("note", body.note)
        .Int64("round_number", body.round_number)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  const std::string id(base::TrimSpace(share ? body.share_id : body.link_id));
  if (id.empty()) {
    writeError(w, 400, fmt::format("{} is required", owner.id_key));
    return;
  }
  auto file = relay::openValidatedArtifactFile(body.path, home_dir_, artifact_grants_);
  if (!file) {
    writeError(w, file.error().status, file.error().message);
    return;
  }
  remote::ArtifactUpload upload;
  upload.FileName = std::string(base::TrimSpace(body.filename));
  if (upload.FileName.empty()) upload.FileName = base::Base(file->path);
  upload.MIMEType = relay::detectArtifactMimeType(file->path);
  upload.Size = file->size;
  upload.Stage = std::string(base::TrimSpace(body.stage));
  upload.Note = std::string(base::TrimSpace(body.note));
  upload.RoundNumber = body.round_number;
  // The file may grow after it was checked; the limit still holds while it is read.
  upload.Reader = relay::limitArtifactReader(relay::fileReader(file->fd.get()), relay::kArtifactMaxBytes);
  RequestContext rc(w);
  uploadAndReply(w, rc.ctx(), *client, owner, id, upload);
}

void Server::handleShareArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  handleArtifactFromPath(request, w, true);
}

void Server::handleShareLinkArtifactFromPath(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  handleArtifactFromPath(request, w, false);
}

void Server::handleShareArtifactDownload(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  if (request.method != "GET") {
    writeError(w, 405, "method not allowed");
    return;
  }
  auto client = remoteClientOrReply(w);
  if (!client) return;
  const std::string share_id = trimmedQuery(request, "share_id");
  const std::string artifact_id = trimmedQuery(request, "artifact_id");
  if (share_id.empty() || artifact_id.empty()) {
    writeError(w, 400, "share_id and artifact_id are required");
    return;
  }
  const bool inline_view = request.Query("inline") == "1" || base::ToLowerASCII(trimmedQuery(request, "inline")) == "true";
  RequestContext rc(w);
  remote::ArtifactSink sink;
  sink.Start = [&w, inline_view](const remote::ArtifactStream& meta) {
    std::string type(base::TrimSpace(meta.ContentType));
    if (type.empty()) type = "application/octet-stream";
    w.SetHeader("Content-Type", type);
    w.SetHeader("X-Content-Type-Options", "nosniff");
    w.SetHeader("Content-Security-Policy", "sandbox; default-src 'none'; frame-ancestors 'none'");
    w.SetHeader("Content-Disposition", dispositionFor(meta, inline_view, type));
    w.SetHeader("Cache-Control", "no-store");
    if (meta.ContentLength >= 0) w.SetStreamLength(meta.ContentLength);
    w.SetStatus(200);
    w.StartStream();
  };
  sink.Write = [&w](std::string_view piece) { return w.StreamWrite(piece); };
  auto stream = client->DownloadShareArtifact(rc.ctx(), share_id, artifact_id, inline_view, &sink);
  if (stream) return;
  // Once the reply has started, only a broken connection tells the browser that the file is not whole.
  if (w.streaming()) {
    w.AbortStream();
  } else {
    writeRemoteError(w, stream.error());
  }
}

void Server::handleSessionArtifacts(const base::HttpServerRequest& request, base::ResponseWriter& w) {
  LocalArtifactsBody body;
  auto decoded = decodeJSONBody(request, [&body](const base::json::Value& v) {
    return base::json::ObjectReader(v, "local artifact request")
        .String("session_id", body.session_id)
        .StringList("session_ids", body.session_ids)
        .String("workspace_path", body.workspace_path)
        .StringList("files_touched", body.files_touched)
        .status();
  });
  if (!decoded) {
    writeError(w, 400, "invalid JSON body");
    return;
  }
  relay::discoveryInput input;
  input.data_home = home_dir_;
  input.user_home = user_home_;
  input.now = now_;
  if (!base::TrimSpace(body.session_id).empty()) input.session_ids.emplace_back(base::TrimSpace(body.session_id));
  input.session_ids.insert(input.session_ids.end(), body.session_ids.begin(), body.session_ids.end());
  input.workspace_path = body.workspace_path;
  input.files_touched = body.files_touched;
  config::LoadResult settings = config::LoadFrom(home_dir_);
  if (settings.status) input.settings = settings.config;
  auto client = remoteClient();
  if (client) input.client = &*client;

  RequestContext rc(w);
  const relay::discoveredArtifactsResult found = relay::discoverSessionLocalArtifacts(rc.ctx(), input);
  std::vector<std::string> files;
  base::json::Array items;
  for (const relay::LocalArtifactCandidate& c : found.items) {
    files.push_back(c.Path);
    items.push_back(relay::LocalArtifactCandidateToJSON(c));
  }
  artifact_grants_.Add(found.roots, files, found.session_folders);
  base::json::Object reply;
  reply.Set("workspace_path", found.workspace_path);
  reply.Set("items", base::json::Value(std::move(items)));
  writeJSON(w, 200, base::json::Value(std::move(reply)));
}

}  // namespace tavoro::gui
