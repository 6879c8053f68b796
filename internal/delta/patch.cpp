/*
 * Rebuilds a new file from an old one and a patch. The header is parsed first, then the old file's
 * size and digest are compared, then the whole control stream is decoded and bounds-checked into a
 * plan. Only after that does the output loop run the plan, adding difference bytes to old bytes
 * and copying extra bytes. Both data streams must then be exhausted and the result must match the
 * header's digest. The loop does no bounds checks on the old file itself, so it depends on that
 * validation having run.
 */
#include "internal/delta/patch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/base/crypto.h"
#include "internal/delta/gzip_reader.h"

namespace tavoro::delta {
namespace {

// 128 MiB plus one byte. This leaves room for 5592405 whole tuples (134217720 bytes) and 9 bytes
// over, so the size asked for next is 9, never 0, and a longer stream fails as a partial tuple
// instead of passing for a clean end.
constexpr uint64_t kCtrlCap = (uint64_t{128} << 20) + 1;
constexpr size_t kTupleSize = 24;
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kFirstReservation = size_t{4} << 20;

// Allocated once and never freed, so the references stay valid even while static objects are being
// destroyed.
const base::Error& sentinel(const char* text) { return *new base::Error(base::Error::Sentinel(text)); }

// "<base>: <detail>" with the base error as the cause.
template <class... Args>
base::Error detailed(const base::Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return base::Error::WithCause(cause.message() + ": " + fmt::format(f, std::forward<Args>(args)...), cause);
}

// Reads from the highest byte down, whatever the host's byte order: bytes 01 02 followed by six
// zeros give 0x0201, or 513. The caller guarantees eight bytes from at. The unsigned char cast
// stops bytes above 0x7f from sign-extending.
uint64_t le64(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The digests are raw 32-byte views into the patch, so the patch must outlive the header.
struct patchHeader {
  uint64_t old_size = 0;
  uint64_t new_size = 0;
  std::string_view old_digest;
  std::string_view new_digest;
  uint64_t ctrl_len = 0;
  uint64_t diff_len = 0;
  uint64_t extra_len = 0;
};

// One step of the plan: addLen bytes of old plus difference, then copyLen extra bytes, then a
// signed move of the old position, counted from the end of the added range.
struct ctrlTuple {
  uint64_t addLen = 0;
  uint64_t copyLen = 0;
  int64_t seek = 0;
};

struct ctrlPlan {
  std::vector<ctrlTuple> tuples;
  uint64_t add_total = 0;
  uint64_t copy_total = 0;
};

base::Result<patchHeader> parseHeader(std::string_view patch) {
  if (patch.size() < kHeaderSize) return base::Fail(ErrTruncated());
  if (patch.substr(0, 4) != "TVD1") return base::Fail(ErrBadMagic());
  patchHeader h;
  h.old_size = le64(patch, 4);
  h.new_size = le64(patch, 12);
  h.old_digest = patch.substr(20, 32);
  h.new_digest = patch.substr(52, 32);
  h.ctrl_len = le64(patch, 84);
  h.diff_len = le64(patch, 92);
  h.extra_len = le64(patch, 100);
  // Each length is taken from what remains instead of being summed, since a sum of 64-bit lengths
  // could wrap. A 300-byte patch leaves 192; with 60 control and 50 difference bytes the extra
  // section must be exactly 82. More is truncation, less is corruption.
  uint64_t left = patch.size() - kHeaderSize;
  if (h.ctrl_len > left) return base::Fail(ErrTruncated());
  left -= h.ctrl_len;
  if (h.diff_len > left) return base::Fail(ErrTruncated());
  left -= h.diff_len;
  if (h.extra_len > left) return base::Fail(ErrTruncated());
  if (left != h.extra_len) return base::Fail(ErrCorrupt());
  return h;
}

// Checks one tuple against the running state and advances total and old_pos only after the length
// and overflow checks. With old size 8 and new size 9, {2,2,2} moves total to 4 and old_pos to 4;
// {4,1,0} then moves them to 9 and 8.
base::Status checkTuple(const ctrlTuple& t, size_t index, uint64_t old_size, uint64_t new_size, uint64_t& total,
                        int64_t& old_pos) {
  // A zero tuple makes no progress, so it is accepted only in first place.
  if (index > 0 && t.addLen == 0 && t.copyLen == 0 && t.seek == 0) {
    return base::Fail(detailed(ErrCorrupt(), "redundant zero ctrl tuple"));
  }
  // total never exceeds new_size on entry, so these subtractions cannot wrap, whereas adding an
  // untrusted length to total could.
  if (t.addLen > new_size - total) return base::Fail(detailed(ErrCorrupt(), "addLen overflows newSize"));
  if (t.copyLen > new_size - total - t.addLen) return base::Fail(detailed(ErrCorrupt(), "copyLen overflows newSize"));
  if (old_pos < 0 || static_cast<uint64_t>(old_pos) > old_size ||
      t.addLen > old_size - static_cast<uint64_t>(old_pos)) {
    return base::Fail(detailed(ErrCorrupt(), "ctrl oldPos/addLen out of bounds"));
  }
  // old_pos + addLen is at most the old size, which fits: only the seek can overflow.
  const int64_t after_add = old_pos + static_cast<int64_t>(t.addLen);
  int64_t next = 0;
  if (__builtin_add_overflow(after_add, t.seek, &next)) return base::Fail(detailed(ErrCorrupt(), "seek overflow"));
  total += t.addLen + t.copyLen;
  old_pos = next;
  // Once the output is complete the final seek may land anywhere. A further tuple would still have
  // its starting position checked above, even with addLen 0.
  if (total < new_size && (old_pos < 0 || static_cast<uint64_t>(old_pos) > old_size)) {
    return base::Fail(detailed(ErrCorrupt(), "seek moves oldPos out of bounds"));
  }
  return {};
}

base::Result<ctrlPlan> decodeAndValidateCtrl(std::string_view section, uint64_t old_size, uint64_t new_size) {
  GzipReader reader;
  if (auto opened = reader.Open(section); !opened) {
    return base::Fail(detailed(ErrCorrupt(), "open ctrl stream: {}", opened.error().message()));
  }
  ctrlPlan plan;
  uint64_t consumed = 0;
  uint64_t total = 0;
  int64_t old_pos = 0;
  char buf[kTupleSize];
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kTupleSize, kCtrlCap - consumed));
    auto got = reader.Read(buf, want);
    if (!got) return base::Fail(detailed(ErrCorrupt(), "read ctrl tuple: {}", got.error().message()));
    // A clean end on a tuple boundary. An empty control stream stops here at once, which is valid
    // only for an empty new file.
    if (*got == 0) break;
    if (*got < kTupleSize) return base::Fail(detailed(ErrCorrupt(), "read ctrl tuple: unexpected EOF"));
    consumed += kTupleSize;
    const std::string_view raw(buf, kTupleSize);
    // The seek is stored as two's complement, so the cast restores negative moves.
    const ctrlTuple t{le64(raw, 0), le64(raw, 8), static_cast<int64_t>(le64(raw, 16))};
    if (auto ok = checkTuple(t, plan.tuples.size(), old_size, new_size, total, old_pos); !ok) {
      return base::Fail(ok.error());
    }
    plan.tuples.push_back(t);
    plan.add_total += t.addLen;
    plan.copy_total += t.copyLen;
  }
  // The per-tuple checks stop an overrun; this one catches a plan that ends too early.
  if (plan.add_total + plan.copy_total != new_size) {
    return base::Fail(detailed(ErrCorrupt(), "ctrl total bytes {} != newSize {}", plan.add_total + plan.copy_total,
                               new_size));
  }
  return plan;
}

// The stream must deliver nothing more: one spare byte is an error.
base::Status ensureGzipEOF(GzipReader& reader) {
  char spare = 0;
  // Asking for a byte past the payload also makes zlib read the trailer, so a wrong checksum or
  // length surfaces here.
  auto got = reader.Read(&spare, 1);
  if (!got) return base::Fail(got.error());
  if (*got != 0) return base::Fail(base::Error("unexpected trailing compressed bytes"));
  return {};
}

}  // namespace

// The function-local static is built on the first call, under C++'s thread-safe initialisation,
// and each later call returns the same object. The other base errors below work the same way.
const base::Error& ErrTruncated() {
  static const base::Error& e = sentinel("delta: patch data is truncated");
  return e;
}
const base::Error& ErrBadMagic() {
  static const base::Error& e = sentinel("delta: invalid patch magic (expected TVD1)");
  return e;
}
const base::Error& ErrCorrupt() {
  static const base::Error& e = sentinel("delta: patch framing or payload is corrupt");
  return e;
}
const base::Error& ErrOldSize() {
  static const base::Error& e = sentinel("delta: old file size mismatch");
  return e;
}
const base::Error& ErrOldDigest() {
  static const base::Error& e = sentinel("delta: old file sha256 mismatch");
  return e;
}
const base::Error& ErrTooLarge() {
  static const base::Error& e = sentinel("delta: patch output exceeds safety limit");
  return e;
}
const base::Error& ErrNewSize() {
  static const base::Error& e = sentinel("delta: reconstructed file size mismatch");
  return e;
}
const base::Error& ErrNewDigest() {
  static const base::Error& e = sentinel("delta: reconstructed file sha256 mismatch");
  return e;
}

namespace {

// old_sha256: the old file's hexadecimal digest when the caller knows it, else nullptr (hashed here).
base::Result<Applied> apply(std::string_view old_file, const std::string_view* old_sha256, std::string_view patch) {
  auto header = parseHeader(patch);
  if (!header) return base::Fail(header.error());
  const patchHeader& h = *header;
  // Comparing sizes first spares hashing a file that cannot match.
  if (old_file.size() != h.old_size) {
    return base::Fail(detailed(ErrOldSize(), "got {}, want {}", old_file.size(), h.old_size));
  }
  // The caller's digest is compared as text, so its letter case must match HexEncode's output; a
  // digest computed here is compared as raw bytes.
  const bool old_matches = old_sha256 != nullptr ? *old_sha256 == base::HexEncode(h.old_digest)
                                                  : base::Sha256(old_file) == h.old_digest;
  if (!old_matches) return base::Fail(ErrOldDigest());
  // Refused before any section is decompressed, so a huge size in the header costs nothing.
  if (h.new_size > kMaxNewSize) return base::Fail(detailed(ErrTooLarge(), "new size {}", h.new_size));

  // parseHeader proved that the three lengths fill the rest of the patch exactly, so these slices
  // stay inside it.
  const std::string_view ctrl_section = patch.substr(kHeaderSize, h.ctrl_len);
  const std::string_view diff_section = patch.substr(kHeaderSize + h.ctrl_len, h.diff_len);
  const std::string_view extra_section = patch.substr(kHeaderSize + h.ctrl_len + h.diff_len, h.extra_len);
  auto plan = decodeAndValidateCtrl(ctrl_section, h.old_size, h.new_size);
  if (!plan) return base::Fail(plan.error());

  GzipReader diff;
  if (auto opened = diff.Open(diff_section); !opened) {
    return base::Fail(detailed(ErrCorrupt(), "open diff stream: {}", opened.error().message()));
  }
  GzipReader extra;
  if (auto opened = extra.Open(extra_section); !opened) {
    return base::Fail(detailed(ErrCorrupt(), "open extra stream: {}", opened.error().message()));
  }

  const size_t new_size = static_cast<size_t>(h.new_size);
  ByteBuffer out;
  const auto out_of_memory = [] { return base::Fail(base::Error("delta: out of memory building the new file")); };
  // Reserves at most 4 MiB up front; a larger file grows as its bytes really arrive, not on the
  // header's word.
  if (!out.Reserve(std::min(new_size, kFirstReservation))) return out_of_memory();
  const unsigned char* old_bytes = reinterpret_cast<const unsigned char*>(old_file.data());
  size_t old_pos = 0;
  for (const ctrlTuple& t : plan->tuples) {
    for (uint64_t left = t.addLen; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      // The pointer holds only until the next Extend, which may move the block, so each chunk is
      // filled and finished first.
      char* at = out.Extend(n, new_size);
      if (at == nullptr) return out_of_memory();
      if (auto read = ReadFull(diff, at, n); !read) {
        return base::Fail(detailed(ErrCorrupt(), "read diff stream: {}", read.error().message()));
      }
      unsigned char* dst = reinterpret_cast<unsigned char*>(at);
      const unsigned char* src = old_bytes + old_pos;
      // The difference bytes are already in the output and are added to in place, modulo 256:
      // difference 0x20 on old 0xF0 gives 0x10.
      for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(dst[i] + src[i]);
      old_pos += n;
      left -= n;
    }
    // Extra bytes go in as they are and leave old_pos alone, so the seek below counts from the end
    // of the add.
    for (uint64_t left = t.copyLen; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      char* at = out.Extend(n, new_size);
      if (at == nullptr) return out_of_memory();
      if (auto read = ReadFull(extra, at, n); !read) {
        return base::Fail(detailed(ErrCorrupt(), "read extra stream: {}", read.error().message()));
      }
      left -= n;
    }
    // Validation kept every position that is still used inside the old file.
    old_pos = static_cast<size_t>(static_cast<int64_t>(old_pos) + t.seek);
  }
  // Leftover data would mean the sections and the plan disagree, even if the output were right.
  if (auto end = ensureGzipEOF(diff); !end) {
    return base::Fail(detailed(ErrCorrupt(), "diff stream trailing/crc: {}", end.error().message()));
  }
  if (auto end = ensureGzipEOF(extra); !end) {
    return base::Fail(detailed(ErrCorrupt(), "extra stream trailing/crc: {}", end.error().message()));
  }
  if (out.size() != new_size) return base::Fail(detailed(ErrNewSize(), "got {}, want {}", out.size(), new_size));
  if (base::Sha256(out.view()) != h.new_digest) return base::Fail(ErrNewDigest());
  // The header's digest has just been matched to the output, so it can be encoded without hashing
  // again.
  return Applied{std::move(out), base::HexEncode(h.new_digest)};
}

}  // namespace

base::Result<ByteBuffer> Apply(std::string_view old_file, std::string_view patch) {
  auto applied = apply(old_file, nullptr, patch);
  if (!applied) return base::Fail(applied.error());
  // ByteBuffer cannot be copied, so the bytes are moved out and the digest is dropped.
  return std::move(applied->bytes);
}

base::Result<Applied> ApplyHashed(std::string_view old_file, std::string_view old_sha256, std::string_view patch) {
  return apply(old_file, &old_sha256, patch);
}

}  // namespace tavoro::delta
