#include "internal/updater/chain.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <span>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/base/text.h"
#include "internal/base/text_io.h"
#include "internal/delta/patch.h"

namespace tavoro::updater {
namespace {

constexpr int kMaxPercent = 88;

bool usableFormat(std::string_view format) {
  std::string_view f = base::TrimSpace(format);
  return f.empty() || base::EqualFold(f, "tvd1");
}

ManifestPatchEntry normalizedPatch(const ManifestPatchEntry& p) {
  ManifestPatchEntry out = p;
  out.from_sha256 = NormalizeDigest(p.from_sha256);
  out.to_sha256 = NormalizeDigest(p.to_sha256);
  out.sha256 = NormalizeDigest(p.sha256);
  return out;
}

ChainPlan refused(std::string reason) { return ChainPlan{false, {}, std::move(reason)}; }

struct Reached {
  int64_t cost = 0;
  const ManifestPatchEntry* patch = nullptr;
};

int percentOf(int64_t bytes, int64_t total) {
  const auto p = static_cast<__int128>(bytes) * kMaxPercent / total;
  return static_cast<int>(std::min<__int128>(p, kMaxPercent));
}

// Sizes come from the manifest: sums that would overflow stop at the largest value.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

// The downloaded patch, read whole but never past the bytes that were hashed.
base::Result<std::string> readPatchFile(const std::string& path, int64_t size) {
  auto file = base::OpenFile(path, O_RDONLY | O_NOFOLLOW);
  if (!file) return base::Fail(file.error());
  std::string out;
  out.resize(static_cast<size_t>(size) + 1);
  size_t have = 0;
  base::FdInput input(file->get());
  while (have < out.size()) {
    auto n = input.Read(std::span<char>(out.data() + have, out.size() - have));
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    have += *n;
  }
  if (have != static_cast<size_t>(size)) {
    return base::Fail(base::Errorf("{} changed after its download of {} bytes", path, size));
  }
  out.resize(have);
  return out;
}

}  // namespace

ChainPlan ResolvePatchChain(const std::vector<ManifestPatchEntry>& patches, std::string_view current_sha256,
                            std::string_view target_sha256, int64_t full_size, int max_hops, double ratio) {
  const std::string current = NormalizeDigest(current_sha256), target = NormalizeDigest(target_sha256);
  if (current.empty() || target.empty()) return refused("missing current or target sha256");
  if (current == target) return refused("current sha256 already matches target");
  if (patches.empty()) return refused("no delta patches available");
  if (max_hops < 1) max_hops = kDefaultMaxHops;
  if (ratio <= 0) ratio = kDefaultSizeRatio;

  std::vector<ManifestPatchEntry> kept;
  for (const ManifestPatchEntry& raw : patches) {
    ManifestPatchEntry p = normalizedPatch(raw);
    if (p.from_sha256.empty() || p.to_sha256.empty() || p.from_sha256 == p.to_sha256) continue;
    if (!usableFormat(p.format)) continue;
    if (base::TrimSpace(p.url).empty() && base::TrimSpace(p.filename).empty()) continue;
    if (p.size < 0) continue;
    kept.push_back(std::move(p));
  }
  std::map<std::string, std::vector<const ManifestPatchEntry*>> edges;
  for (const ManifestPatchEntry& p : kept) edges[p.from_sha256].push_back(&p);
  if (!edges.contains(current)) return refused("no matching patch chain from current sha256");

  // Breadth first: every level is one hop more, so fewer hops always win; within a level the cheaper
  // patch replaces an earlier one only when strictly cheaper.
  std::map<std::string, Reached> visited{{current, Reached{}}};
  std::vector<std::string> level{current};
  while (!visited.contains(target)) {
    std::vector<std::string> next;
    std::map<std::string, Reached> found;
    for (const std::string& node : level) {
      const int64_t base_cost = visited[node].cost;
      auto out = edges.find(node);
      if (out == edges.end()) continue;
      for (const ManifestPatchEntry* p : out->second) {
        if (visited.contains(p->to_sha256)) continue;
        const int64_t cost = saturatingAdd(base_cost, p->size);
        auto [at, inserted] = found.try_emplace(p->to_sha256, Reached{cost, p});
        if (inserted) {
          next.push_back(p->to_sha256);
        } else if (cost < at->second.cost) {
          at->second = Reached{cost, p};
        }
      }
    }
    if (next.empty()) return refused("no matching patch chain to target sha256");
    for (auto& [digest, reached] : found) visited[digest] = reached;
    level = std::move(next);
  }

  PatchChain chain;
  for (std::string at = target; at != current;) {
    const ManifestPatchEntry* p = visited[at].patch;
    chain.patches.insert(chain.patches.begin(), *p);
    at = p->from_sha256;
  }
  const int hops = static_cast<int>(chain.patches.size());
  if (hops > max_hops) return refused(fmt::format("patch chain requires {} hops (limit {})", hops, max_hops));
  for (const ManifestPatchEntry& p : chain.patches) {
    if (__builtin_add_overflow(chain.total_size, p.size, &chain.total_size)) {
      return refused("patch chain size is too large");
    }
  }
  if (full_size >= 1) {
    const int64_t threshold = static_cast<int64_t>(static_cast<double>(full_size) * ratio);
    if (chain.total_size >= threshold) {
      return refused(fmt::format("patch chain size {} exceeds ratio limit against full size {}", chain.total_size,
                                 full_size));
    }
  }
  chain.target_sha256 = target;
  return ChainPlan{true, std::move(chain), ""};
}

base::Result<Downloaded> ApplyPatchChain(const base::Context& ctx, std::chrono::milliseconds timeout,
                                         std::string_view server_base, const std::string& base_path,
                                         const std::string& dest, const std::vector<ManifestPatchEntry>& patches,
                                         int64_t total_bytes, std::string_view target_sha256,
                                         const ProgressFunc& progress, std::string_view base_sha256) {
  if (patches.empty()) return base::Fail(base::Error("patch chain plan has no hops"));
  if (base::TrimSpace(base_path).empty()) return base::Fail(base::Error("base binary path is required"));
  if (base::TrimSpace(dest).empty()) return base::Fail(base::Error("destination binary path is required"));
  const std::string target = NormalizeDigest(target_sha256);
  if (target.empty()) return base::Fail(base::Error("target sha256 is required"));

  auto current_bytes = base::ReadFile(base_path);
  if (!current_bytes) return base::Fail(base::Wrapf(current_bytes.error(), "read base binary {}", base_path));
  delta::ByteBuffer current_buffer;  // holds the bytes once a hop has produced them
  std::string_view current = *current_bytes;
  std::string current_digest = NormalizeDigest(base_sha256);
  if (current_digest.empty()) current_digest = sha256HexBytes(current);
  if (std::string want = NormalizeDigest(patches.front().from_sha256); !want.empty() && want != current_digest) {
    return base::Fail(base::Errorf("base binary sha256 mismatch: got {}, want {}", ShortDigest(current_digest),
                                   ShortDigest(want)));
  }
  int64_t expected_total = total_bytes;
  if (expected_total < 1) {
    expected_total = 0;
    for (const ManifestPatchEntry& p : patches) expected_total = saturatingAdd(expected_total, std::max<int64_t>(p.size, 0));
  }

  const std::string dir = base::Dir(dest);
  if (auto made = base::MkdirAll(dir, 0755); !made) {
    return base::Fail(base::Wrapf(made.error(), "create destination directory {}", dir));
  }
  auto work = base::MakeTempDir(dir, ".tv-patches-");
  if (!work) return base::Fail(base::Wrapf(work.error(), "create temporary patch directory"));
  struct RemoveWork {
    std::string path;
    ~RemoveWork() { (void)base::RemoveAll(path); }
  } remove_work{*work};

  const int hops = static_cast<int>(patches.size());
  int64_t done_bytes = 0;
  for (int i = 0; i < hops; ++i) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    const ManifestPatchEntry p = normalizedPatch(patches[i]);
    if (!p.from_sha256.empty() && p.from_sha256 != current_digest) {
      return base::Fail(base::Errorf("hop {} base sha256 mismatch: got {}, want {}", i, ShortDigest(current_digest),
                                     ShortDigest(p.from_sha256)));
    }
    if (p.sha256.empty()) return base::Fail(base::Errorf("patch hop {} has no published sha256", i));
    std::string link(base::TrimSpace(p.url));
    if (link.empty()) {
      std::string_view name = base::TrimSpace(p.filename);
      while (name.starts_with('/')) name.remove_prefix(1);
      if (!name.empty()) link = "/downloads/patches/" + std::string(name);
    }
    link = resolveManifestURL(server_base, link);
    if (link.empty()) return base::Fail(base::Errorf("patch hop {} missing download URL", i));

    const std::string hop_file = base::Join({*work, fmt::format("hop-{}.tvpatch", i)});
    ProgressFunc hop_progress;
    if (progress) {
      hop_progress = [&](int64_t bytes, int64_t hop_total, int) {
        const int64_t so_far = done_bytes + bytes;
        int64_t total = expected_total;
        if (total < 1 && hop_total > 0) {
          int64_t rest = 0;
          if (__builtin_mul_overflow(hop_total, static_cast<int64_t>(hops - i), &rest)) {
            rest = std::numeric_limits<int64_t>::max();
          }
          total = saturatingAdd(done_bytes, rest);
        }
        const int percent = total < 1 ? i * kMaxPercent / hops : percentOf(so_far, total);
        progress(so_far, total, percent);
      };
    }
    struct RemoveHop {
      const std::string& path;
      ~RemoveHop() { (void)base::Remove(path); }
    } remove_hop{hop_file};
    // A patch without a published size is still bounded: nothing this large is a patch.
    auto got = downloadWithProgress(ctx, timeout, link, hop_file, p.size, hop_progress);
    if (!got) return base::Fail(base::Wrapf(got.error(), "download patch hop {}", i));
    if (got->bytes == 0) return base::Fail(base::Errorf("downloaded patch hop {} is empty", i));
    if (got->sha256 != p.sha256) {
      return base::Fail(base::Errorf("patch hop {} sha256 mismatch: got {}, want {}", i, ShortDigest(got->sha256),
                                     ShortDigest(p.sha256)));
    }
    done_bytes += got->bytes;
    auto patch_bytes = readPatchFile(hop_file, got->bytes);
    if (!patch_bytes) return base::Fail(base::Wrapf(patch_bytes.error(), "read downloaded patch hop {}", i));
    (void)base::Remove(hop_file);  // the bytes are in memory; free the disk before the new file is made
    auto applied = delta::ApplyHashed(current, current_digest, *patch_bytes);
    if (!applied) {
      return base::Fail(
          base::Wrapf(applied.error(), "apply patch hop {} ({}->{})", i, p.from_version, p.to_version));
    }
    const std::string digest = applied->sha256;
    if (!p.to_sha256.empty() && digest != p.to_sha256) {
      return base::Fail(base::Errorf("reconstructed binary sha256 mismatch at hop {}: got {}, want {}", i,
                                     ShortDigest(digest), ShortDigest(p.to_sha256)));
    }
    current_buffer = std::move(applied->bytes);
    current = current_buffer.view();
    current_bytes->clear();
    current_bytes->shrink_to_fit();
    current_digest = digest;
  }
  if (current_digest != target) {
    return base::Fail(base::Errorf("final reconstructed binary sha256 mismatch: got {}, want {}",
                                   ShortDigest(current_digest), ShortDigest(target)));
  }
  if (progress) progress(done_bytes, expected_total < 1 ? done_bytes : std::max(expected_total, done_bytes), kMaxPercent);

  auto temp = base::CreateTempFile(dir, ".tv-reconstructed-", 0600);
  if (!temp) return base::Fail(base::Wrapf(temp.error(), "create reconstructed temp file in {}", dir));
  auto discard = [&](base::Error err) {
    unlink(temp->path.c_str());
    return base::Fail(std::move(err));
  };
  if (auto st = base::WriteAll(temp->fd.get(), current, temp->path); !st) {
    return discard(base::Wrapf(st.error(), "write reconstructed binary"));
  }
  if (auto st = base::SyncFile(temp->fd.get(), temp->path); !st) {
    return discard(base::Wrapf(st.error(), "write reconstructed binary"));
  }
  if (close(temp->fd.release()) != 0) {
    return discard(base::Wrapf(base::PathError("close", temp->path, errno), "close reconstructed binary"));
  }
  if (auto st = base::Chmod(temp->path, 0755); !st) return discard(base::Wrapf(st.error(), "chmod reconstructed binary"));
  if (auto st = base::Rename(temp->path, dest); !st) {
    return discard(base::Wrapf(st.error(), "install reconstructed binary {}", dest));
  }
  return Downloaded{static_cast<int64_t>(current.size()), current_digest};
}

}  // namespace tavoro::updater
