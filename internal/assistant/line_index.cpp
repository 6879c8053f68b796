#include "internal/assistant/line_index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/base/json.h"
#include "internal/base/json_number.h"
#include "internal/base/json_scan.h"

namespace tavoro::assistant {
namespace {

namespace json = base::json;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The text of a JSON string's bytes as the full reader decodes them.
std::string decodeString(std::string_view raw) {
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted += '"';
  quoted += raw;
  quoted += '"';
  auto value = json::Parse(quoted);
  return value && value->IsString() ? std::move(value->AsString()) : std::string();
}

// Whether decoding raw and then what follows it gives raw's text followed by the rest's text: raw
// must not end inside a UTF-8 sequence (the next bytes could complete it) nor with an escaped high
// surrogate (the next escape could pair with it). Any ending that merely looks like one counts too.
bool cutsCleanly(std::string_view raw) {
  if (raw.empty()) return false;
  const size_t n = raw.size();
  if (static_cast<unsigned char>(raw[n - 1]) >= 0x80) {
    size_t lead = n - 1;
    while (lead > 0 && n - lead < 4 && (static_cast<unsigned char>(raw[lead]) & 0xC0) == 0x80) --lead;
    return static_cast<size_t>(json::Utf8Length(raw.data() + lead, raw.data() + n)) == n - lead;
  }
  if (n >= 6 && raw[n - 6] == '\\' && raw[n - 5] == 'u' && (raw[n - 4] == 'd' || raw[n - 4] == 'D')) {
    const char c = raw[n - 3];
    if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'b') || (c >= 'A' && c <= 'B')) return false;
  }
  return true;
}

// Scans a string's bytes from q, which is not inside an escape or a UTF-8 sequence, to its closing
// quote; nullptr when a control byte, a bad escape or the end comes first. escaped is set when an
// escape is met; high gets a high bit when a byte is not ASCII.
const char* scanString(const char* q, const char* end, uint64_t& high, bool& escaped) {
  for (;;) {
    const json::PlainRun run = json::ScanPlain(q, end);
    q = run.stop;
    high |= run.high;
    if (q == end) return nullptr;
    if (*q == '"') return q;
    if (*q != '\\') return nullptr;  // a control byte
    escaped = true;
    if (end - q < 2) return nullptr;
    switch (q[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        q += 2;
        break;
      case 'u':
        if (end - q < 6 || !isHex(q[2]) || !isHex(q[3]) || !isHex(q[4]) || !isHex(q[5])) return nullptr;
        q += 6;
        break;
      default:
        return nullptr;
    }
  }
}

// Where to scan a valid string's bytes s[begin, ...) again from to take in a change at d: the start
// of the escape that holds d, or d. Only the nearest backslash before d can open one.
size_t outsideEscape(const char* s, size_t begin, size_t d) {
  const size_t low = d - begin > 5 ? d - 5 : begin;
  for (size_t b = d; b-- > low;) {
    if (s[b] != '\\') continue;
    size_t run_start = b;
    while (run_start > begin && s[run_start - 1] == '\\') --run_start;
    // In a run of backslashes they pair up; an odd one out opens an escape.
    if ((b - run_start) % 2 == 0 && b + (s[b + 1] == 'u' ? 6 : 2) > d) return b;
    return d;
  }
  return d;
}

// The length of the common start of a and b, both n bytes long.
size_t commonPrefix(const char* a, const char* b, size_t n) {
  size_t i = 0;
  // A repeated answer can be a megabyte: memcmp, with the widest vectors, takes it in large blocks,
  // then the one with the difference in small ones.
  if (n >= 1024) {
    while (n - i >= 65536 && std::memcmp(a + i, b + i, 65536) == 0) i += 65536;
    while (n - i >= 1024 && std::memcmp(a + i, b + i, 1024) == 0) i += 1024;
  }
#if defined(__SSE2__)
  const auto same16 = [&](size_t at) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)))));
  };
  while (n - i >= 64 && (same16(i) & same16(i + 16) & same16(i + 32) & same16(i + 48)) == 0xFFFF) i += 64;
  while (n - i >= 16) {
    if (const unsigned same = same16(i); same != 0xFFFF) return i + static_cast<size_t>(std::countr_one(same));
    i += 16;
  }
  // The last bytes as the sixteen that end there, those before them being equal.
  if (i != n && n >= 16) return n - 16 + static_cast<size_t>(std::countr_one(same16(n - 16)));
#endif
  while (n - i >= 8) {
    if (const uint64_t x = json::Load8(a + i) ^ json::Load8(b + i)) return i + (static_cast<size_t>(std::countr_zero(x)) >> 3);
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

// p is at the opening quote; on success it is past the closing one and the string is the last entry.
bool LineIndex::readString(const char*& p, const char* end) {
  const char* const start = ++p;
  const char* q = start;
  uint64_t high = 0;
  bool escaped = false;
  // A string that opens with the last long string's bytes reads them as it did then (whole
  // escapes, whole UTF-8 sequences): one comparison, and only what follows them is scanned.
  const size_t kept = scannedRaw_.size();
  const bool repeats = kept > 0 && static_cast<size_t>(end - start) > kept &&
                       std::memcmp(start, scannedRaw_.data(), kept) == 0;
  if (repeats) {
    q += kept;
    escaped = scannedEscaped_;
  }
  const char* const unchecked = q;  // where UTF-8 still needs checking
  q = scanString(q, end, high, escaped);
  if (q == nullptr) return false;
  const bool plain = !escaped && (high == 0 || json::FirstInvalidUtf8(unchecked, q) == q);
  if (static_cast<size_t>(q - start) >= kReuseMin) {
    // Kept only when it ends cleanly: escaped (its UTF-8 is the full reader's business) or valid.
    if (!escaped && !plain) {
      scannedRaw_.clear();
    } else if (repeats) {
      scannedRaw_.append(start + kept, q);
    } else {
      scannedRaw_.assign(start, q);
    }
    scannedEscaped_ = escaped;
  }
  const auto offset = [this](const char* at) { return static_cast<uint32_t>(at - line_.data()); };
  entries_.push_back(Entry{Kind::kString, plain, false, offset(start), offset(q), static_cast<uint32_t>(entries_.size() + 1)});
  p = q + 1;
  return true;
}

bool LineIndex::readChanged(std::string_view text) {
  startLine(text);
  if (haveLast_ && text.size() < kNone &&
      reuse(text, commonPrefix(last_.data(), text.data(), std::min(last_.size(), text.size())))) {
    return true;
  }
  reused_ = false;
  if (text.size() >= kNone) {
    haveLast_ = false;
    return false;
  }
  entries_.clear();
  changed_.clear();
  haveLast_ = readAll(text);
  if (haveLast_) last_.assign(text);
  return haveLast_;
}

bool LineIndex::reuse(std::string_view text, const size_t first) {
  const char* const old = last_.data();
  const char* const now = text.data();
  size_t d = first;   // the next difference, in the old line
  int64_t shift = 0;  // an old offset past the last changed string, less this, is the new one
  size_t k = 0;       // the entries before k have their new offsets
  for (;;) {
    // The difference must fall inside a string (its closing quote included).
    for (; k < entries_.size(); ++k) {
      Entry& e = entries_[k];
      if (e.kind != Kind::kString) continue;
      if (e.end >= d) break;
      if (shift != 0) {
        e.begin = static_cast<uint32_t>(e.begin + shift);
        e.end = static_cast<uint32_t>(e.end + shift);
      }
    }
    if (k == entries_.size() || entries_[k].begin > d) return false;
    Entry& e = entries_[k];
    // A short string is scanned again whole; a long one from the last point before the difference
    // that is outside any escape and UTF-8 sequence, its bytes before that being the old ones.
    size_t from = e.begin;
    if (d - e.begin > kRescanWhole) {
      from = outsideEscape(old, e.begin, d);
      for (int i = 0; i < 3 && from > e.begin && (static_cast<unsigned char>(old[from]) & 0xC0) == 0x80; ++i) --from;
    }
    const char* const now_from = now + from + shift;
    uint64_t high = 0;
    bool escaped = false;
    const char* const q = scanString(now_from, now + text.size(), high, escaped);
    if (q == nullptr) return false;
    // Bytes kept from an old string that was not plain may still need decoding.
    const bool plain = (from == e.begin || e.plain) && !escaped && (high == 0 || json::FirstInvalidUtf8(now_from, q) == q);
    const uint32_t end = static_cast<uint32_t>(q - now);
    e.begin = static_cast<uint32_t>(e.begin + shift);
    shift = static_cast<int64_t>(end) - static_cast<int64_t>(e.end);
    e.end = end;
    e.plain = plain;
    changed_.push_back(static_cast<uint32_t>(k++));
    // The rest from the closing quotes on.
    const size_t at = e.end - shift;
    d = at + commonPrefix(old + at, now + e.end, std::min(last_.size() - at, text.size() - e.end));
    if (d == last_.size() && d + shift == text.size()) break;
  }
  for (; shift != 0 && k < entries_.size(); ++k) {
    Entry& e = entries_[k];
    if (e.kind != Kind::kString) continue;
    e.begin = static_cast<uint32_t>(e.begin + shift);
    e.end = static_cast<uint32_t>(e.end + shift);
  }
  last_.resize(first);
  last_.append(text.substr(first));
  return true;
}

bool LineIndex::readAll(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto skipSpace = [&] {
    while (p < end && isSpace(*p)) ++p;
  };
  const auto scalar = [this](Kind kind) {
    entries_.push_back(Entry{kind, false, false, 0, 0, static_cast<uint32_t>(entries_.size() + 1)});
  };
  // A key, the colon and the space before the value.
  const auto readKey = [&] {
    skipSpace();
    if (p == end || *p != '"' || !readString(p, end)) return false;
    entries_.back().key = true;
    skipSpace();
    if (p == end || *p != ':') return false;
    ++p;
    return true;
  };
  uint32_t open[kMaxDepth];  // the open containers' entries, innermost last
  int depth = 0;
  for (;;) {
    // A value starts here.
    skipSpace();
    if (p == end) return false;
    switch (*p) {
      case '{':
      case '[': {
        const bool object = *p == '{';
        if (depth == kMaxDepth) return false;
        entries_.push_back(Entry{object ? Kind::kObject : Kind::kArray, false, false, 0, 0, 0});
        ++p;
        skipSpace();
        if (p < end && *p == (object ? '}' : ']')) {
          ++p;
          entries_.back().next = static_cast<uint32_t>(entries_.size());
          break;
        }
        open[depth++] = static_cast<uint32_t>(entries_.size() - 1);
        if (object && !readKey()) return false;
        continue;
      }
      case '"':
        if (!readString(p, end)) return false;
        break;
      case 't':
        if (end - p < 4 || std::string_view(p, 4) != "true") return false;
        p += 4;
        scalar(Kind::kTrue);
        break;
      case 'f':
        if (end - p < 5 || std::string_view(p, 5) != "false") return false;
        p += 5;
        scalar(Kind::kFalse);
        break;
      case 'n':
        if (end - p < 4 || std::string_view(p, 4) != "null") return false;
        p += 4;
        scalar(Kind::kNull);
        break;
      default: {
        if (*p != '-' && (*p < '0' || *p > '9')) return false;
        const json::NumberScan scan = json::ScanNumberText(p, end);
        if (!scan.ok) return false;
        p = scan.stop;
        scalar(Kind::kNumber);
      }
    }
    // The value is complete: close containers until one takes another entry.
    for (;;) {
      skipSpace();
      if (depth == 0) return p == end;
      if (p == end) return false;
      const Entry& top = entries_[open[depth - 1]];
      if (*p == ',') {
        ++p;
        if (top.kind == Kind::kObject && !readKey()) return false;
        break;
      }
      if (*p != (top.kind == Kind::kObject ? '}' : ']')) return false;
      ++p;
      entries_[open[--depth]].next = static_cast<uint32_t>(entries_.size());
    }
  }
}

std::string_view LineIndex::decode(const Entry& e) const {
  const std::string_view raw = line_.substr(e.begin, e.end - e.begin);
  if (raw.size() < kReuseMin || reusedThisLine_) {
    // The quotes around it make the string a JSON text of its own, which the reader decodes.
    auto value = json::Parse(line_.substr(e.begin - 1, e.end - e.begin + 2));
    return decoded_.emplace_back(value && value->IsString() ? std::move(value->AsString()) : std::string());
  }
  reusedThisLine_ = true;
  if (raw.starts_with(reuseRaw_) && cutsCleanly(reuseRaw_)) {
    const std::string_view rest = raw.substr(reuseRaw_.size());
    if (!rest.empty()) {
      reuseText_ += decodeString(rest);
      reuseRaw_ += rest;
    }
  } else {
    reuseText_ = decodeString(raw);
    reuseRaw_.assign(raw);
  }
  return reuseText_;
}

}  // namespace tavoro::assistant
