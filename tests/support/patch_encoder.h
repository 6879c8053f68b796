// Test-only maker of "TVD1" patches: the raw container from given sections, and a simple differ that
// finds blocks of the old file in the new one, so tests and benchmarks can produce real patches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavoro::testing {

struct PatchTuple {
  uint64_t add_len = 0;
  uint64_t copy_len = 0;
  int64_t seek = 0;
};

// One gzip member of data.
std::string Gzip(std::string_view data);
// The tuples as 24-byte little-endian records (uncompressed).
std::string TupleBytes(const std::vector<PatchTuple>& tuples);

// The patch container around already compressed sections; the header's lengths are those of the sections.
struct PatchParts {
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  std::string old_sha256;  // raw 32 bytes
  std::string new_sha256;  // raw 32 bytes
  std::string ctrl, diff, extra;  // compressed sections as they go into the file
};
std::string EncodeContainer(const PatchParts& parts);

// Parts for old -> new from explicit tuples and uncompressed difference and extra bytes, each
// section one gzip member; sizes and digests filled from old and new_file.
PatchParts PartsFor(std::string_view old_file, std::string_view new_file, const std::vector<PatchTuple>& tuples,
                    std::string_view diff, std::string_view extra);

// A complete patch from old to new_file, found by matching 16-byte blocks of the old file.
std::string MakePatch(std::string_view old_file, std::string_view new_file);

}  // namespace tavoro::testing
