#include "internal/sync/jsonl_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "internal/parser/extract.h"

namespace tavoro::sync {

namespace {

namespace json = base::json;

// A carried line longer than this gives its memory back once handled, so one huge line does not keep
// its buffer for the rest of the file.
constexpr size_t kKeepCarryBytes = 1 << 20;

void handleLine(std::string_view raw, const LineFilter& filter, const RecordHandler& on_record) {
  std::string_view line = base::TrimSpace(parser::StripBOM(raw));
  if (line.empty()) return;
  if (filter && !filter(line)) return;
  auto value = json::Parse(line);
  if (!value || !value->IsObject()) return;
  on_record(value->AsObject());
}

}  // namespace

bool hasQuoted(std::string_view line, std::string_view quoted) {
  const size_t n = quoted.size();
#if defined(__SSE2__)
  // Sixteen places at a time: a place is a candidate when it holds the opening quote, the name's
  // first letter and the closing quote where they belong, which JSON text seldom does by chance.
  // A general search stops at every quote of a line, and a transcript line has hundreds.
  if (n >= 3) {
    const char* const data = line.data();
    const __m128i open = _mm_set1_epi8(quoted[0]);
    const __m128i letter = _mm_set1_epi8(quoted[1]);
    const __m128i close = _mm_set1_epi8(quoted[n - 1]);
    size_t i = 0;
    for (; i + n + 15 <= line.size(); i += 16) {
      auto at = [&](size_t offset) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + offset)); };
      const __m128i hits = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(at(0), open), _mm_cmpeq_epi8(at(1), letter)),
                                         _mm_cmpeq_epi8(at(n - 1), close));
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
        if (std::memcmp(data + i + static_cast<size_t>(std::countr_zero(mask)), quoted.data(), n) == 0) return true;
      }
    }
    return line.substr(i).find(quoted) != std::string_view::npos;
  }
#endif
  return line.find(quoted) != std::string_view::npos;
}

base::Status streamJSONLLines(const std::string& path, const LineFilter& filter, const RecordHandler& on_record) {
  // Non-blocking open: a FIFO put where a transcript was expected must not hang the scan.
  auto fd = base::OpenFile(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return base::Fail(fd.error());
  struct stat st {};
  if (fstat(fd->get(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Errorf("read {}: not a regular file", path));

  auto buffer = std::make_unique<char[]>(kStreamBufferBytes);
  std::string carry;  // the start of a line that continues past the buffer
  for (;;) {
    ssize_t n = read(fd->get(), buffer.get(), kStreamBufferBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("read", path, errno));
    }
    if (n == 0) break;
    const char* p = buffer.get();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (nl == nullptr) {
        carry.append(p, end);
        break;
      }
      if (carry.empty()) {
        handleLine(std::string_view(p, static_cast<size_t>(nl - p)), filter, on_record);
      } else {
        carry.append(p, nl);
        handleLine(carry, filter, on_record);
        carry.clear();
        if (carry.capacity() > kKeepCarryBytes) carry.shrink_to_fit();
      }
      p = nl + 1;
    }
  }
  if (!carry.empty()) handleLine(carry, filter, on_record);
  return {};
}

}  // namespace tavoro::sync
