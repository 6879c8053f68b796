#include "internal/updater/cli_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/time.h"
#include "internal/updater/download.h"
#include "internal/updater/program_install.h"
#include "internal/updater/manifest.h"
#include "internal/updater/platform.h"
#include "internal/updater/stale_files.h"

namespace tavoro::updater {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{60000};

struct Written {
  int64_t bytes = 0;
  std::string sha256;
};

// GET link into the open file while hashing it; the body may not exceed the published size (else
// the reply's Content-Length).
base::Result<Written> downloadToFile(const base::Context& ctx, std::chrono::milliseconds timeout,
                                     const std::string& link, int fd, const std::string& path,
                                     int64_t published_size) {
  if (auto ok = checkUpdateAddress(link); !ok) return base::Fail(ok.error());
  base::Sha256Hasher hasher;
  Written written;
  int64_t limit = 0;
  std::optional<base::Error> write_error;
  base::HttpRequest request = updateRequest(link, timeout);
  request.on_response = [&](int status, const base::HeaderList& headers) {
    limit = downloadLimit(published_size, headers);
    return status >= 200 && status <= 299;
  };
  request.on_body = [&](std::string_view piece) -> base::Status {
    if (limit > 0 && static_cast<int64_t>(piece.size()) > limit - written.bytes) {
      write_error = base::Errorf("download {} exceeds its expected size of {} bytes; stopped", link, limit);
      return base::Fail(*write_error);
    }
    if (auto st = base::WriteAll(fd, piece, path); !st) {
      write_error = base::Wrapf(st.error(), "write binary");
      return base::Fail(*write_error);
    }
    hasher.Update(piece);
    written.bytes += static_cast<int64_t>(piece.size());
    return {};
  };
  auto reply = base::DoHTTP(request, ctx);
  if (write_error) return base::Fail(*write_error);
  if (!reply) return base::Fail(base::Wrapf(reply.error(), "download binary {}", link));
  if (reply->status < 200 || reply->status > 299) {
    return base::Fail(base::Errorf("download {} returned status {}", link, reply->status));
  }
  written.sha256 = base::HexEncode(hasher.Final());
  return written;
}

}  // namespace

RunOutcome Run(const base::Context& ctx, const UpdateOptions& options) {
  auto platform = BinaryNameFor(options.OS, options.Arch);
  if (!platform) return {{}, base::Fail(platform.error())};
  std::string target(base::TrimSpace(options.BinaryPath));
  if (target.empty()) {
    auto exe = runningExecutable("resolve current executable");
    if (!exe) return {{}, base::Fail(exe.error())};
    target = *exe;
  }
  std::string local_sha;
  if (auto digest = fileSHA256(target); digest) {
    local_sha = *digest;
  } else if (!base::Is(digest.error(), base::ErrNotExist())) {
    return {{}, base::Fail(base::Wrapf(digest.error(), "hash current binary {}", target))};
  }

  const std::string server = ServerBaseURL(options.ServerURL);
  const std::chrono::milliseconds timeout = options.HTTPTimeout.count() > 0 ? options.HTTPTimeout : kDefaultTimeout;
  UpdateResult r;
  r.CurrentVersion = options.CurrentVersion;
  r.Platform = platform->key;
  r.FileName = platform->filename;
  r.TargetPath = target;
  r.LocalSHA256 = local_sha;
  r.DownloadURL = server + "/downloads/" + platform->filename;
  auto fail = [&r](base::Error e) { return RunOutcome{r, base::Fail(std::move(e))}; };

  auto fetched = fetchManifest(ctx, timeout, ManifestURL(server));
  if (!fetched) return fail(fetched.error());
  int64_t published_size = 0;
  if (fetched->found) {
    r.RemoteVersion = fetched->manifest.version;
    if (auto entry = fetched->manifest.binaries.find(platform->key); entry != fetched->manifest.binaries.end()) {
      if (!base::TrimSpace(entry->second.filename).empty()) r.FileName = base::TrimSpace(entry->second.filename);
      if (std::string link = resolveManifestURL(server, entry->second.url); !link.empty()) r.DownloadURL = link;
      r.RemoteSHA256 = NormalizeDigest(entry->second.sha256);
      published_size = entry->second.size;
    }
  }
  if (!options.Force && !r.LocalSHA256.empty() && !r.RemoteSHA256.empty() &&
      base::EqualFold(r.LocalSHA256, r.RemoteSHA256)) {
    r.UpToDate = true;
    return {r, {}};
  }
  // Without a published digest nothing could vouch for the download; a check says so as the update would.
  if (!fetched->found) {
    return fail(base::Errorf("server publishes no release manifest ({}): no update is available",
                             ManifestURL(server)));
  }
  if (r.RemoteSHA256.empty()) {
    return fail(base::Errorf("release manifest publishes no sha256 for {}; nothing was installed", r.Platform));
  }
  if (options.CheckOnly) return {r, {}};

  const std::string dir = base::Dir(target);
  if (auto made = base::MkdirAll(dir, 0755); !made) {
    return fail(base::Wrapf(made.error(), "create target directory {}", dir));
  }
  RemoveStaleUpdateFiles(dir, base::Now());
  auto temp = base::CreateTempFile(dir, ".tavoro-update-", 0600);
  if (!temp) return fail(base::Wrapf(temp.error(), "create temp file in {}", dir));
  struct RemoveUnlessInstalled {
    std::string path;
    bool installed = false;
    ~RemoveUnlessInstalled() {
      if (!installed) unlink(path.c_str());
    }
  } cleanup{temp->path};

  auto written = downloadToFile(ctx, timeout, r.DownloadURL, temp->fd.get(), temp->path, published_size);
  if (!written) return fail(written.error());
  if (auto st = base::SyncFile(temp->fd.get(), temp->path); !st) return fail(st.error());
  if (close(temp->fd.release()) != 0) return fail(base::PathError("close", temp->path, errno));
  if (written->bytes == 0) return fail(base::Error("downloaded binary is empty"));
  if (!base::EqualFold(written->sha256, r.RemoteSHA256)) {
    return fail(base::Errorf("sha256 mismatch: got {}, want {}", written->sha256, r.RemoteSHA256));
  }
  if (auto st = base::Chmod(temp->path, 0755); !st) return fail(base::Wrapf(st.error(), "chmod temp binary"));
  if (auto st = replaceBinary(temp->path, target, EffectiveOS(options.OS)); !st) return fail(st.error());
  cleanup.installed = true;
  r.RemoteSHA256 = written->sha256;
  r.Updated = true;
  r.BytesWritten = written->bytes;
  return {r, {}};
}

}  // namespace tavoro::updater
