#include "internal/updater/manifest.h"

#include "internal/base/http_client.h"
#include "internal/base/text.h"
#include "internal/base/url.h"
#include "internal/config/config.h"

namespace tavoro::updater {
namespace {

namespace json = base::json;

constexpr size_t kManifestLimit = size_t{1} << 20;

base::Status decodeEntry(const json::Value& v, manifestEntry& e) {
  return json::ObjectReader(v, "manifestEntry")
      .String("filename", e.filename)
      .Int64("size", e.size)
      .String("sha256", e.sha256)
      .String("url", e.url)
      .String("updated_at", e.updated_at)
      .status();
}

base::Status decodePatch(const json::Value& v, ManifestPatchEntry& p) {
  return json::ObjectReader(v, "ManifestPatchEntry")
      .String("from_version", p.from_version)
      .String("to_version", p.to_version)
      .String("from_sha256", p.from_sha256)
      .String("to_sha256", p.to_sha256)
      .String("filename", p.filename)
      .Int64("size", p.size)
      .String("sha256", p.sha256)
      .String("url", p.url)
      .String("format", p.format)
      .String("created_at", p.created_at)
      .status();
}

base::Status typeError(std::string_view field, std::string_view want) {
  return base::Fail(base::Errorf("json: cannot unmarshal value into field {} of type {}", field, want));
}

base::Status decodeEntries(const json::Value& v, std::string_view field, std::map<std::string, manifestEntry>& out) {
  if (!v.IsObject()) return typeError(field, "map[string]manifestEntry");
  for (const auto& [key, item] : v.AsObject().members) {
    manifestEntry e;
    if (auto st = decodeEntry(item, e); !st) return st;
    out[key] = std::move(e);
  }
  return {};
}

}  // namespace

base::Result<manifestResponse> decodeManifest(const json::Value& value) {
  manifestResponse m;
  auto st = json::ObjectReader(value, "manifestResponse")
                .String("version", m.version)
                .Nested("binaries", [&](const json::Value& v) { return decodeEntries(v, "binaries", m.binaries); })
                .Nested("helpers", [&](const json::Value& v) { return decodeEntries(v, "helpers", m.helpers); })
                .Nested("patches",
                        [&](const json::Value& v) -> base::Status {
                          if (!v.IsObject()) return typeError("patches", "map[string][]ManifestPatchEntry");
                          for (const auto& [key, list] : v.AsObject().members) {
                            if (list.IsNull()) continue;
                            if (!list.IsArray()) return typeError("patches", "[]ManifestPatchEntry");
                            std::vector<ManifestPatchEntry>& out = m.patches[key];
                            for (const json::Value& item : list.AsArray()) {
                              ManifestPatchEntry p;
                              if (auto one = decodePatch(item, p); !one) return one;
                              out.push_back(std::move(p));
                            }
                          }
                          return {};
                        })
                .status();
  if (!st) return base::Fail(st.error());
  return m;
}

std::string ServerBaseURL(std::string_view server_url) {
  std::string_view s = base::TrimSpace(server_url);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty()) return std::string(config::DefaultServerURL());
  return std::string(s);
}

std::string ManifestURL(std::string_view server_base) { return std::string(server_base) + "/downloads/manifest.json"; }

std::string resolveManifestURL(std::string_view server_base, std::string_view link) {
  std::string_view l = base::TrimSpace(link);
  if (l.empty()) return "";
  if (l.starts_with("http://") || l.starts_with("https://")) return std::string(l);
  std::string_view server = base::TrimSpace(server_base);
  while (server.ends_with('/')) server.remove_suffix(1);
  if (server.empty()) return std::string(l);
  while (l.starts_with('/')) l.remove_prefix(1);
  return std::string(server) + "/" + std::string(l);
}

base::Status checkUpdateAddress(std::string_view url) {
  auto parsed = base::ParseURL(url);
  if (parsed && parsed->scheme == "https" && !parsed->host.empty()) return {};
  if (parsed && parsed->scheme == "http" && base::IsLoopbackHostname(parsed->host)) return {};
  return base::Fail(
      base::Errorf("refusing update address {}: https is required (plain http only on a loopback address)", url));
}

base::HttpRequest updateRequest(std::string url, std::chrono::milliseconds timeout) {
  base::HttpRequest request{.url = std::move(url), .timeout = timeout};
  request.max_body = 0;
  request.max_unstreamed_body = kMaxReplyTextBytes;
  request.check_redirect = checkUpdateAddress;
  return request;
}

base::Result<FetchedManifest> fetchManifest(const base::Context& ctx, std::chrono::milliseconds timeout,
                                            std::string_view url) {
  if (auto ok = checkUpdateAddress(url); !ok) return base::Fail(ok.error());
  base::HttpRequest request = updateRequest(std::string(url), timeout);
  // Only the first 1 MiB is decoded: a longer manifest is read as cut there.
  std::string body;
  request.on_response = [](int status, const base::HeaderList&) { return status >= 200 && status <= 299; };
  request.on_body = [&](std::string_view piece) -> base::Status {
    body.append(piece.substr(0, kManifestLimit - std::min(kManifestLimit, body.size())));
    return {};
  };
  auto reply = base::DoHTTP(request, ctx);
  if (!reply) return base::Fail(base::Wrapf(reply.error(), "fetch manifest {}", url));
  if (reply->status == 404) return FetchedManifest{};
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(base::Errorf("manifest request {} returned status {}", url, reply->status));
  }
  auto value = json::Parse(body, {.allow_trailing = true});
  if (!value) return base::Fail(base::Wrapf(value.error(), "decode manifest"));
  auto manifest = decodeManifest(*value);
  if (!manifest) return base::Fail(base::Wrapf(manifest.error(), "decode manifest"));
  return FetchedManifest{true, std::move(*manifest)};
}

std::string NormalizeDigest(std::string_view digest) { return base::ToLowerASCII(base::TrimSpace(digest)); }

std::string ShortDigest(std::string_view digest) { return std::string(digest.substr(0, 12)); }

}  // namespace tavoro::updater
