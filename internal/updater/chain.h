// Chains of delta patches from the installed file's digest to the release's: planning (fewest hops,
// then fewest bytes) and hop-by-hop application with a digest check after every hop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/updater/download.h"
#include "internal/updater/manifest.h"

namespace tavoro::updater {

inline constexpr int kDefaultMaxHops = 8;
inline constexpr double kDefaultSizeRatio = 0.75;

struct PatchChain {
  std::vector<ManifestPatchEntry> patches;  // installed file first; digests trimmed and lower-cased
  int64_t total_size = 0;
  std::string target_sha256;
};

struct ChainPlan {
  bool ok = false;
  PatchChain chain;
  std::string reason;  // why there is no chain
};

// Never an error: without a usable chain the caller downloads the full package. max_hops below 1
// means 8, a ratio of 0 or below means 0.75, a full size below 1 accepts any chain size.
ChainPlan ResolvePatchChain(const std::vector<ManifestPatchEntry>& patches, std::string_view current_sha256,
                            std::string_view target_sha256, int64_t full_size, int max_hops, double ratio);

// Downloads and applies the chain to the base file and puts the result at dest (the base itself is
// never touched). Every hop's patch needs its published digest, and the result must match the target.
// base_sha256: the base file's digest when the caller has just taken it (blank: hashed here); every
// hop's output is checked against its published digest either way.
base::Result<Downloaded> ApplyPatchChain(const base::Context& ctx, std::chrono::milliseconds timeout,
                                         std::string_view server_base, const std::string& base_path,
                                         const std::string& dest, const std::vector<ManifestPatchEntry>& patches,
                                         int64_t total_bytes, std::string_view target_sha256,
                                         const ProgressFunc& progress, std::string_view base_sha256 = {});

}  // namespace tavoro::updater
