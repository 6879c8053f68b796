// The release manifest of the server's downloads area and the addresses in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/http_client.h"
#include "internal/base/json.h"

namespace tavoro::updater {

struct manifestEntry {
  std::string filename;
  int64_t size = 0;
  std::string sha256;
  std::string url;
  std::string updated_at;
};

struct ManifestPatchEntry {
  std::string from_version;
  std::string to_version;
  std::string from_sha256;
  std::string to_sha256;
  std::string filename;
  int64_t size = 0;
  std::string sha256;
  std::string url;
  std::string format;
  std::string created_at;
};

struct manifestResponse {
  std::string version;
  std::map<std::string, manifestEntry> binaries;
  std::map<std::string, manifestEntry> helpers;
  std::map<std::string, std::vector<ManifestPatchEntry>> patches;
};

base::Result<manifestResponse> decodeManifest(const base::json::Value& value);

// The server address trimmed of white space and trailing "/", else the built-in default.
std::string ServerBaseURL(std::string_view server_url);
// The manifest's address for a server base.
std::string ManifestURL(std::string_view server_base);

// Absolute http(s) links stay; anything else is joined to the server address.
std::string resolveManifestURL(std::string_view server_base, std::string_view link);

// Update traffic goes over https; plain http only to a loopback address.
base::Status checkUpdateAddress(std::string_view url);

// The most kept of an update reply that is not the download itself (a redirect, an error's text).
inline constexpr size_t kMaxReplyTextBytes = size_t{64} << 10;

// A GET of update traffic for a caller that streams the wanted reply (on_response, on_body) and
// bounds it: every redirect is checked like the address, any other body stops at kMaxReplyTextBytes.
base::HttpRequest updateRequest(std::string url, std::chrono::milliseconds timeout);

struct FetchedManifest {
  bool found = false;  // false: the server publishes none (404)
  manifestResponse manifest;
};
// GET of the manifest (1 MiB at most), bounded by ctx and the timeout.
base::Result<FetchedManifest> fetchManifest(const base::Context& ctx, std::chrono::milliseconds timeout,
                                            std::string_view url);

// Trimmed and lower-cased, as digests from the manifest are used.
std::string NormalizeDigest(std::string_view digest);
// The first 12 characters, as digests appear in messages.
std::string ShortDigest(std::string_view digest);

}  // namespace tavoro::updater
