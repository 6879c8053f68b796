#include "internal/parser/delta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/parser/extract.h"

namespace tavoro::parser {
namespace {

constexpr size_t kChunk = 64 * 1024;

void deliver(std::string_view raw, const LineFn& on_line) {
  std::string_view line = base::TrimSpace(StripBOM(raw));
  if (!line.empty()) on_line(line);
}

}  // namespace

base::Result<int64_t> readTranscriptDelta(std::string_view path_text, int64_t offset, const LineFn& on_line) {
  const std::string path(base::TrimSpace(path_text));
  if (path.empty()) return offset;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  auto fd = base::OpenFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (base::Is(fd.error(), base::ErrNotExist())) return offset;
    return base::Fail(fd.error());
  }
  struct stat st {};
  if (fstat(fd->get(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("read {}: not a regular file", path));

  const int64_t size = st.st_size;
  const int64_t start = (offset < 0 || offset > size) ? 0 : offset;
  if (start == size) return start;

  // No larger than the new part: one turn's few lines touch a few pages, not 64 KiB.
  const int64_t chunk = std::min<int64_t>(static_cast<int64_t>(kChunk), size - start);
  std::string buf(static_cast<size_t>(chunk), '\0');
  std::string carry;  // a line that spans chunks
  int64_t pos = start;
  int64_t consumed = start;
  while (pos < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(chunk, size - pos));
    ssize_t n = pread(fd->get(), buf.data(), want, pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("read", path, errno));
    }
    if (n == 0) break;  // the file shrank while we read it
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    size_t begin = 0;
    for (size_t nl; (nl = chunk.find('\n', begin)) != std::string_view::npos; begin = nl + 1) {
      std::string_view piece = chunk.substr(begin, nl - begin);
      if (carry.empty()) {
        deliver(piece, on_line);
      } else {
        carry.append(piece);
        deliver(carry, on_line);
        carry.clear();
      }
      consumed = pos + static_cast<int64_t>(nl) + 1;
    }
    carry.append(chunk.substr(begin));
    pos += n;
  }

  if (!carry.empty()) {
    std::string_view last = base::TrimSpace(StripBOM(carry));
    if (!last.empty() && base::json::Parse(last)) {
      on_line(last);
      consumed = pos;
    }
  }
  return consumed;
}

}  // namespace tavoro::parser
