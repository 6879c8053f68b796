/*
 * Inflates gzip data from memory through zlib, joining consecutive members into one stream. Open
 * must succeed before Read is called, and the compressed bytes must outlive the reader because
 * zlib keeps a pointer into them. Read carries the member state from call to call, and ReadFull
 * turns a short count into an error.
 */
#include "internal/delta/gzip_reader.h"

#include <string>

namespace tavoro::delta {
namespace {

// Adding 16 to the window bits makes zlib accept the gzip wrapper only, not zlib or raw deflate.
constexpr int kGzipOnly = 16 + MAX_WBITS;

base::Error inflateError(const z_stream& strm, int rc) {
  const std::string msg = strm.msg != nullptr ? strm.msg : "";
  if (rc == Z_DATA_ERROR) {
    // zlib reports header, checksum and data faults under the same code, so only its message text
    // tells them apart.
    if (msg.find("header") != std::string::npos || msg.find("unknown compression method") != std::string::npos) {
      return base::Error("gzip: invalid header");
    }
    if (msg.find("data check") != std::string::npos || msg.find("length check") != std::string::npos) {
      return base::Error("gzip: invalid checksum");
    }
    return base::Errorf("flate: corrupt input ({})", msg);
  }
  if (rc == Z_MEM_ERROR) return base::Error("gzip: out of memory");
  return base::Errorf("gzip: inflate failed ({})", msg.empty() ? std::to_string(rc) : msg);
}

// What a member's first bytes must be, checked before zlib sees them.
base::Status checkMemberStart(const unsigned char* p, size_t n) {
  if (n == 0) return base::Fail(base::Error("EOF"));
  static constexpr unsigned char kMagic[] = {0x1f, 0x8b, 0x08};
  // Stopping at n lets a short wrong prefix count as a bad header: a lone "z" is invalid, while a
  // lone 0x1f is a cut header.
  for (size_t i = 0; i < sizeof kMagic && i < n; ++i) {
    if (p[i] != kMagic[i]) return base::Fail(base::Error("gzip: invalid header"));
  }
  if (n < 10) return base::Fail(base::Error("unexpected EOF"));
  return {};
}

}  // namespace

GzipReader::~GzipReader() {
  // inflateEnd may run only on a stream that inflateInit2 set up, which open_ records.
  if (open_) inflateEnd(&strm_);
}

base::Status GzipReader::Open(std::string_view compressed) {
  if (auto ok = checkMemberStart(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()); !ok) {
    return ok;
  }
  strm_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  strm_.avail_in = static_cast<uInt>(compressed.size());
  // A section never exceeds a patch in memory, but avail_in is 32 bits wide.
  if (compressed.size() > UINT32_MAX) return base::Fail(base::Error("gzip: section too large"));
  if (int rc = inflateInit2(&strm_, kGzipOnly); rc != Z_OK) return base::Fail(inflateError(strm_, rc));
  open_ = true;
  return {};
}

base::Result<size_t> GzipReader::Read(char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (member_ended_) {
      if (strm_.avail_in == 0) break;
      // Another member follows: read it as the continuation of the stream.
      if (auto ok = checkMemberStart(strm_.next_in, strm_.avail_in); !ok) return base::Fail(ok.error());
      // The reset clears the decoder but keeps next_in and avail_in, so decoding goes on at the
      // next member.
      inflateReset(&strm_);
      member_ended_ = false;
    }
    strm_.next_out = reinterpret_cast<Bytef*>(out + got);
    const size_t want = std::min<size_t>(n - got, UINT32_MAX);
    strm_.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&strm_, Z_NO_FLUSH);
    // zlib lowers avail_out by what it wrote; the difference is this round's output.
    got += want - strm_.avail_out;
    if (rc == Z_STREAM_END) {
      member_ended_ = true;
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && strm_.avail_in == 0 && strm_.avail_out > 0)) {
      return base::Fail(base::Error("unexpected EOF"));
    } else if (rc != Z_OK) {
      return base::Fail(inflateError(strm_, rc));
    }
  }
  return got;
}

base::Status ReadFull(GzipReader& reader, char* out, size_t n) {
  auto got = reader.Read(out, n);
  if (!got) return base::Fail(got.error());
  if (*got == n) return {};
  return base::Fail(base::Error(*got == 0 ? "EOF" : "unexpected EOF"));
}

}  // namespace tavoro::delta
