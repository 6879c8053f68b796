/*
 * Builds a binary patch that turns an old file into a new one. MakePatch scans the new file for
 * stretches that resemble old bytes and records each as a tuple: add_len bytes stored as
 * differences from the old file, copy_len literal bytes, then a seek in the old file. PartsFor
 * gzips the tuple, diff and extra streams and hashes both files, and EncodeContainer lays the
 * result out behind fixed-order sizes and hashes.
 */
#include "tests/support/patch_encoder.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "internal/base/crypto.h"

namespace tavoro::testing {
namespace {

constexpr size_t kBlock = 16;

void putLE64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t blockHash(const unsigned char* p) {
  uint64_t a = 0, b = 0;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  uint64_t h = a * 0x9E3779B97F4A7C15ULL ^ (b + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
  // Only the low bits pick a slot, so the high bits are folded into them.
  return h ^ (h >> 29);
}

// Old-file block starts by hash, one per slot (a later block overwrites an earlier one).
class BlockIndex {
 public:
  // Keeps only a pointer, so the old file's bytes must outlive the index. A tail shorter than 16
  // bytes is not indexed.
  explicit BlockIndex(std::string_view old_file) : old_(reinterpret_cast<const unsigned char*>(old_file.data())) {
    const size_t blocks = old_file.size() / kBlock;
    // A power of two, so that mask_ can replace a modulo, and at least twice the blocks: 600
    // blocks give 2048 slots.
    size_t slots = 1024;
    while (slots < blocks * 2) slots <<= 1;
    mask_ = slots - 1;
    table_.assign(slots, kEmpty);
    for (size_t i = 0; i < blocks; ++i) table_[blockHash(old_ + i * kBlock) & mask_] = i * kBlock;
  }
  // An old offset whose 16 bytes equal p's, or kEmpty.
  size_t Find(const unsigned char* p) const {
    // Different blocks can share a slot, so the bytes themselves are compared before the offset is
    // trusted.
    const size_t at = table_[blockHash(p) & mask_];
    if (at != kEmpty && std::memcmp(old_ + at, p, kBlock) == 0) return at;
    return kEmpty;
  }
  static constexpr size_t kEmpty = SIZE_MAX;

 private:
  const unsigned char* old_;
  size_t mask_ = 0;
  std::vector<size_t> table_;
};

// How far an approximate match from (n, o) reaches: it grows while equal bytes outweigh the
// differing ones, and ends at its best point.
size_t extendMatch(const unsigned char* nw, size_t n_len, const unsigned char* old, size_t o_len) {
  const size_t limit = std::min(n_len, o_len);
  int64_t score = 0, best_score = 0;
  size_t best = 0;
  for (size_t k = 0; k < limit; ++k) {
    // One differing byte costs three equal ones: after 10 equal and 1 differing, the fourth equal
    // byte gives 11 and moves the end past the difference.
    score += nw[k] == old[k] ? 1 : -3;
    if (score > best_score) {
      best_score = score;
      best = k + 1;
    } else if (score < best_score - 64) {
      break;
    }
  }
  return best;
}

}  // namespace

std::string Gzip(std::string_view data) {
  z_stream strm{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer.
  if (deflateInit2(&strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Room for the worst case, since deflate is called just once and must finish in that call.
  std::string out(deflateBound(&strm, data.size()) + 64, '\0');
  strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  strm.avail_in = static_cast<uInt>(data.size());
  strm.next_out = reinterpret_cast<Bytef*>(out.data());
  strm.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&strm, Z_FINISH);
  out.resize(strm.total_out);
  deflateEnd(&strm);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string TupleBytes(const std::vector<PatchTuple>& tuples) {
  std::string out;
  for (const PatchTuple& t : tuples) {
    putLE64(out, t.add_len);
    putLE64(out, t.copy_len);
    // A negative seek goes out as two's complement: -1 becomes eight 0xff bytes.
    putLE64(out, static_cast<uint64_t>(t.seek));
  }
  return out;
}

std::string EncodeContainer(const PatchParts& parts) {
  std::string out = "TVD1";
  putLE64(out, parts.old_size);
  putLE64(out, parts.new_size);
  out += parts.old_sha256;
  out += parts.new_sha256;
  // These are the lengths of the streams as stored, which is after gzip when the parts come from
  // PartsFor.
  putLE64(out, parts.ctrl.size());
  putLE64(out, parts.diff.size());
  putLE64(out, parts.extra.size());
  out += parts.ctrl;
  out += parts.diff;
  out += parts.extra;
  return out;
}

PatchParts PartsFor(std::string_view old_file, std::string_view new_file, const std::vector<PatchTuple>& tuples,
                    std::string_view diff, std::string_view extra) {
  return PatchParts{old_file.size(), new_file.size(), base::Sha256(old_file), base::Sha256(new_file),
                    Gzip(TupleBytes(tuples)), Gzip(diff), Gzip(extra)};
}

std::string MakePatch(std::string_view old_file, std::string_view new_file) {
  const auto* nw = reinterpret_cast<const unsigned char*>(new_file.data());
  const auto* old = reinterpret_cast<const unsigned char*>(old_file.data());
  const size_t n_len = new_file.size(), o_len = old_file.size();
  const BlockIndex index(old_file);
  std::vector<PatchTuple> tuples;
  std::string diff, extra;
  PatchTuple pending;      // its add region is written; its copy length and seek wait for the next match
  size_t old_end = 0;      // old position after the pending tuple's add region
  size_t literal_from = 0;  // new bytes from here on go to the extra stream
  size_t i = 0;
  while (i + kBlock <= n_len) {
    // Prefer the old bytes right after the last match (a changed byte in place), else look it up.
    size_t at = BlockIndex::kEmpty;
    // With old_end 100 and 3 literals pending, this tries old offset 103.
    const size_t diagonal = old_end + (i - literal_from);
    if (diagonal + kBlock <= o_len && std::memcmp(old + diagonal, nw + i, kBlock) == 0) at = diagonal;
    if (at == BlockIndex::kEmpty) at = index.Find(nw + i);
    if (at == BlockIndex::kEmpty) {
      ++i;
      continue;
    }
    // The index knows only offsets that are multiples of 16, so a match may really begin earlier.
    // Stopping at literal_from keeps bytes already encoded from being emitted twice.
    while (i > literal_from && at > 0 && nw[i - 1] == old[at - 1]) {
      --i;
      --at;
    }
    // At least the 16 matched bytes, so i always advances.
    const size_t len = extendMatch(nw + i, n_len - i, old + at, o_len - at);
    pending.copy_len = i - literal_from;
    // Relative to the end of the last add region, as literals don't move the old position: from
    // 100 to 40 is -60.
    pending.seek = static_cast<int64_t>(at) - static_cast<int64_t>(old_end);
    extra.append(new_file.substr(literal_from, i - literal_from));
    tuples.push_back(pending);
    // Subtraction wraps modulo 256, and equal bytes give zeros, which compress well.
    for (size_t k = 0; k < len; ++k) diff.push_back(static_cast<char>(nw[i + k] - old[at + k]));
    pending = PatchTuple{len, 0, 0};
    old_end = at + len;
    i += len;
    literal_from = i;
  }
  pending.copy_len = n_len - literal_from;
  extra.append(new_file.substr(literal_from));
  tuples.push_back(pending);
  // A match at the start of both files leaves an empty first tuple: two identical 32-byte files
  // give {0,0,0}, {32,0,0}, and only the second is kept.
  if (tuples.size() > 1 && tuples.front().add_len == 0 && tuples.front().copy_len == 0 && tuples.front().seek == 0) {
    tuples.erase(tuples.begin());
  }
  return EncodeContainer(PartsFor(old_file, new_file, tuples, diff, extra));
}

}  // namespace tavoro::testing
