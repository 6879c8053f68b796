// Decompression of a gzip section held in memory. Members written back to back read as one stream;
// anything after the last member that is not another member is corrupt.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::delta {

class GzipReader {
 public:
  GzipReader() = default;
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Checks the first member's header: "EOF" for no data, "unexpected EOF" for a cut header,
  // "gzip: invalid header" for anything that is not gzip.
  base::Status Open(std::string_view compressed);
  // Up to n bytes; fewer only when the stream has ended cleanly (0: nothing was left). A cut or
  // damaged stream, or a wrong checksum or length trailer, is an error.
  base::Result<size_t> Read(char* out, size_t n);

 private:
  z_stream strm_{};
  bool open_ = false;
  bool member_ended_ = false;
};

// Exactly n bytes: "EOF" when the stream had ended before the first byte, "unexpected EOF" when it
// ended partway.
base::Status ReadFull(GzipReader& reader, char* out, size_t n);

}  // namespace tavoro::delta
