// The reader: strict syntax, an explicit stack instead of recursion, values recorded as tokens and
// built into the tree once the text is known to be valid, and a scan of plain string bytes 16 at a
// time (transcript lines are mostly long strings).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_number.h"
#include "internal/base/json_scan.h"

namespace tavoro::base::json {

namespace {

// Writing a value and sorting its keys recurse once per level: the cap keeps them far from any
// thread's stack limit, sanitizer builds included.
constexpr int kDepthLimit = 1000;

bool isQuoteEscapeOrControl(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// What each one-letter escape stands for; 0 for the rest (\u is read apart).
constexpr auto kSimpleEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (p + 4 <= end), or -1.
int32_t hex4(const char* p) {
  int32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexDigit(p[i]);
    if (d < 0) return -1;
    r = r * 16 + d;
  }
  return r;
}

// A byte as Go's json errors quote it: the byte taken as a code point, between single quotes. Built in
// a fixed buffer: g++ 12 misreads the same appends to a short std::string as overlapping copies.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  static const char kHex[] = "0123456789abcdef";
  char buf[8];
  size_t n = 0;
  auto put = [&](std::string_view text) {
    for (char ch : text) buf[n++] = ch;
  };
  auto putHex = [&](std::string_view prefix) {
    put(prefix);
    buf[n++] = kHex[c >> 4];
    buf[n++] = kHex[c & 0xF];
  };
  buf[n++] = '\'';
  switch (c) {
    case '\a': put("\\a"); break;
    case '\b': put("\\b"); break;
    case '\f': put("\\f"); break;
    case '\n': put("\\n"); break;
    case '\r': put("\\r"); break;
    case '\t': put("\\t"); break;
    case '\v': put("\\v"); break;
    case '\\': put("\\\\"); break;
    default:
      if (c < 0x20 || c == 0x7F) {
        putHex("\\x");
      } else if (c < 0x7F) {
        buf[n++] = static_cast<char>(c);
      } else if (c < 0xA1 || c == 0xAD) {  // C1 controls, no-break space, soft hyphen
        putHex("\\u00");
      } else {  // U+00A1..U+00FF in UTF-8
        buf[n++] = static_cast<char>(0xC0 | (c >> 6));
        buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  buf[n++] = '\'';
  return std::string(buf, n);
}

// Sets the empty string out to the n bytes at s, inside a text that ends at end. Keys, numbers and
// short values fit the string's own buffer: two overlapping word copies fill all of it, so the
// length takes no branch. A longer text gets a buffer of its own size (growing the empty string
// would double it, into a larger heap block).
constexpr size_t kOwnBuffer = 15;  // what a std::string holds without allocating (libstdc++)

[[gnu::always_inline]] inline void assignBytes(std::string& out, const char* s, size_t n, const char* end) {
  if (n > kOwnBuffer) {
    out = std::string(s, n);
    return;
  }
  // The callback's size argument is not used: libstdc++ 12 passes the grown capacity there.
  if (end - s >= static_cast<ptrdiff_t>(kOwnBuffer)) [[likely]] {
    out.resize_and_overwrite(kOwnBuffer, [s, n](char* d, size_t) {
      std::memcpy(d, s, 8);
      std::memcpy(d + kOwnBuffer - 8, s + kOwnBuffer - 8, 8);
      return n;
    });
    return;
  }
  out.resize_and_overwrite(n, [s, n](char* d, size_t) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return n;
  });
}

// Keeps each key's first position and its last value. Rarely needed: kept out of the builder's
// flattened loop.
[[gnu::noinline]] void dropDuplicateKeys(Object& obj) {
  auto& members = obj.members;
  size_t n = members.size();
  if (n < 2) return;
  if (n <= 16) {
    bool found = false;
    for (size_t i = 1; i < n && !found; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          found = true;
          break;
        }
      }
    }
    if (!found) return;
  }
  std::unordered_map<std::string_view, size_t> first_index;
  first_index.reserve(n);
  std::vector<bool> dropped(n, false);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    auto [it, inserted] = first_index.try_emplace(members[i].first, i);
    if (!inserted) {
      members[it->second].second = std::move(members[i].second);
      dropped[i] = true;
      any = true;
    }
  }
  if (!any) return;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.resize(kept);
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options)
      : begin_(text.data()),
        start_(text.data()),
        end_(text.data() + text.size()),
        allow_trailing_(options.allow_trailing),
        max_depth_(std::min(options.max_depth, kDepthLimit)) {
    if (options.allow_bom && text.starts_with("\xEF\xBB\xBF")) start_ += 3;
  }
  ~Parser() { workspace_.Reset(); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result<Value> Run();

 private:
  // Reading checks the text and records each value, key and container as a token; the tree is
  // built from the tokens afterwards, every value constructed once in its container, which is
  // allocated at its final size.
  enum class Tok : uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };
  // Bytes of a string or number in the input, or a decoded string: the index of its text in
  // decoded_.
  struct Span {
    size_t at = 0;
    size_t size = 0;
    bool decoded = false;
  };
  struct Token {
    Tok kind;
    bool decoded;      // the text is decoded_[at]
    bool repeats;      // an object two of whose keys may be the same; set when it closes
    bool key_decoded;  // the key is decoded_[key_at]
    size_t at;         // the text's first byte in the input
    size_t size;       // its length; a container's element or member count
    size_t key_at;     // the member's key, inside an object
    size_t key_size;
  };
  // An open container while reading.
  struct Frame {
    bool object;
    size_t token;  // its token
    size_t count;
    // One bit per key by length and first and last byte; two keys on one bit may be the same
    // key, and only then are the keys compared when the object is built.
    uint64_t key_bits;
    bool repeats;  // two keys set one bit
  };
  // A container being filled while building: its elements are made null at its final size first,
  // then given their values in order through a pointer kept in a register (appending would store
  // and reload the vector's end at every element).
  struct Fill {
    Value* value;            // the next array element, or nullptr in an object
    Object::Member* member;  // the next member
    Object* object;
    size_t left;  // values still to make
    bool repeats;
  };

  // The first byte at or after p that is not white space. Most values follow their comma or
  // colon directly.
  const char* skipSpace(const char* p) const {
    if (p < end_ && static_cast<unsigned char>(*p) > ' ') return p;
    while (p < end_) {
      char c = *p;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return p;
      ++p;
    }
    return p;
  }

  // The first byte at or after q that is not a decimal digit, or end_; eight at a time.
  const char* skipDigits(const char* q) const {
    while (end_ - q >= 8) {
      // A byte is a digit when its high half is 3 and adding 6 leaves it so. Carries only run
      // upwards from a byte that is not a digit, so the lowest marked byte is exact.
      const uint64_t x = Load8(q);
      const uint64_t halves = kOnes * 0xF0;
      const uint64_t marks = ((x & halves) ^ (kOnes * 0x30)) | (((x + kOnes * 6) & halves) ^ (kOnes * 0x30));
      if (marks != 0) return q + FirstMarked(marks);
      q += 8;
    }
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
    return q;
  }

  // The reading functions take the position of what they read and give the position after it, or
  // nullptr after an error (then in error_). The position stays in a local of the caller: kept in
  // a member, it would be read back from memory after every store into a string.

  // The string whose quote is at p as decoded text: a span of the input, or a new string in
  // decoded_ when it had to be decoded.
  [[gnu::always_inline]] const char* parseString(const char* p, Span& out);
  // Decodes the string into a new entry of decoded_.
  const char* parseStringSlow(const char* start, const char* q);
  // One escape at q written at w: the positions after it, or q == nullptr after an error.
  struct Unescaped {
    const char* q = nullptr;
    char* w = nullptr;
  };
  Unescaped unescape(const char* q, char* w);
  const char* parseLiteral(const char* p, std::string_view word);
  [[gnu::always_inline]] const char* readKey(const char* p, Span& key);
  // Doubles the token buffer; the answer is where the next token goes. Run writes tokens through
  // its own pointers: tokens_.size() is the room, not the count.
  [[gnu::noinline]] Token* growTokens(Token* next) {
    const size_t used = static_cast<size_t>(next - tokens_.data());
    tokens_.resize(std::max<size_t>(64, 2 * tokens_.size()));
    return tokens_.data() + used;
  }
  // The same for the frame buffer; the answer is where the frame at end goes.
  [[gnu::noinline]] Frame* growFrames(Frame* end) {
    const size_t used = static_cast<size_t>(end - frames_.data());
    frames_.resize(2 * frames_.size());
    return frames_.data() + used;
  }

  [[gnu::flatten]] Value build();
  // The texts that tokens point into, held in locals while building.
  struct Texts {
    const char* raw;  // the input
    const char* end;
    std::string* decoded;
  };
  // Gives the null value v the value of the token at t and moves t past it. A non-empty container
  // is made at its size and given in opened to be filled: then the answer is true.
  static bool make(const Token*& t, Texts texts, Value& v, Fill& opened);

  std::unexpected<Error> failed(const char* at, std::string_view context) {
    failAt(at, context);
    return Fail(*error_);
  }
  bool fail(std::string message, const char* at) {
    error_.emplace(Error::WithDetail(std::move(message), SyntaxError{static_cast<size_t>(at - begin_)}));
    return false;
  }
  const char* failedAt(const char* at, std::string_view context) {
    failAt(at, context);
    return nullptr;
  }
  // "invalid character 'x' <context>", or the end-of-input error when at is the end.
  bool failAt(const char* at, std::string_view context) {
    if (at >= end_) return fail("unexpected end of JSON input", end_);
    std::string msg = "invalid character " + quoteChar(static_cast<unsigned char>(*at));
    msg += ' ';
    msg += context;
    return fail(std::move(msg), at);
  }

  const char* begin_;
  const char* start_;  // where the value begins (after a byte order mark)
  const char* end_;
  bool allow_trailing_;
  int max_depth_;
  std::optional<Error> error_;
  // Buffers kept per thread from one parse to the next: most lines need the same small stacks
  // again, and short lines would otherwise spend much of their time allocating them.
  struct Workspace {
    std::string scratch;  // strings with escapes are decoded here first
    std::vector<std::string> decoded;
    std::vector<Frame> frames;  // its size is the room Run writes in
    std::vector<Token> tokens;  // its size is the room Run writes in
    std::vector<Fill> fills;    // as deep as frames; build writes in it through its own pointer

    void Reset() {
      decoded.clear();
      // Keep the buffers of everyday lines; give back what one huge line needed.
      constexpr size_t kKeepBytes = 1 << 20;
      if (scratch.size() > kKeepBytes) std::string().swap(scratch);
      if (tokens.size() * sizeof(Token) > kKeepBytes) std::vector<Token>().swap(tokens);
      if (decoded.capacity() * sizeof(std::string) > kKeepBytes) std::vector<std::string>().swap(decoded);
    }
  };
  static Workspace& threadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
  }

  Workspace& workspace_ = threadWorkspace();
  std::string& scratch_ = workspace_.scratch;
  std::vector<Frame>& frames_ = workspace_.frames;
  std::vector<Token>& tokens_ = workspace_.tokens;
  std::vector<Fill>& fills_ = workspace_.fills;
  std::vector<std::string>& decoded_ = workspace_.decoded;
};

inline const char* Parser::parseString(const char* p, Span& out) {
  const char* start = p + 1;
  const auto [stop, high] = ScanPlain(start, end_);
  const char* q = stop;
  if (q == end_) return failedAt(q, "");
  // A sequence never holds an ASCII byte, so the run before q is valid or not on its own.
  if (high != 0) {
    if (const char* bad = FirstInvalidUtf8Fast(start, q, end_); bad != q) q = bad;
  }
  if (*q == '"') [[likely]] {
    out = Span{static_cast<size_t>(start - begin_), static_cast<size_t>(q - start)};
    return q + 1;
  }
  q = parseStringSlow(start, q);
  if (q != nullptr) out = Span{decoded_.size() - 1, decoded_.back().size(), true};
  return q;
}

// Decodes into the scratch buffer, copying sixteen bytes at a time while scanning (eight without
// SSE2): escaped text (source code with a newline every few dozen bytes) would otherwise pay one
// append per run. The loop keeps its pointers in locals: stores through char* could alias the
// members.
const char* Parser::parseStringSlow(const char* start, const char* q) {
  // Room for one 16-byte store and the longest expansion (an escape pair gives 4 bytes).
  constexpr size_t kSlack = 32;
  const char* const end = end_;
  size_t prefix = static_cast<size_t>(q - start);
  if (scratch_.size() < prefix + kSlack) scratch_.resize(std::max(prefix + kSlack, 2 * scratch_.size()));
  char* buf = scratch_.data();
  char* buf_end = buf + scratch_.size();
  std::memcpy(buf, start, prefix);
  char* w = buf + prefix;
  // Text since the last stop is copied as is. Sixteen-byte blocks are checked as UTF-8 on the way,
  // the three bytes before a block read from the input (from two bytes into the string on, they are
  // its own text or its opening quote). A break found, or non-ASCII in a run that went on in shorter
  // steps near the end of the input, has the run checked byte by byte when its stop is reached; a
  // bad byte then takes back what was copied from it on. A sequence open across a stop breaks at the
  // stop, so a break marks the rest of the string too.
  const char* run = q;
  uint64_t high = 0;
  unsigned breaks = 0;
  bool short_steps = false;
  for (;;) {
    if (static_cast<size_t>(buf_end - w) < kSlack) {
      size_t used = static_cast<size_t>(w - buf);
      scratch_.resize(2 * scratch_.size());
      buf = scratch_.data();
      buf_end = buf + scratch_.size();
      w = buf + used;
    }
#if defined(__SSE2__)
    if (end - q >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const unsigned bytes_high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(StringStops16(v)));
      // One byte into the string, the bytes before q reach before its quote: checked byte by byte.
      const unsigned block_breaks = q - start >= 2 ? Utf8BreaksAt(q, v) : q == start ? Utf8BreaksFirst(v) : 1u;
      if (stops == 0) {
        high |= bytes_high;
        breaks |= block_breaks;
        q += 16;
        w += 16;
        continue;
      }
      const int k = std::countr_zero(stops);
      high |= bytes_high & ((1u << k) - 1);
      breaks |= block_breaks & ((2u << k) - 1);  // the stop's lane too: a sequence open there breaks
      q += k;
      w += k;
    } else
#endif
    if (short_steps = true; end - q >= 8) {
      uint64_t x = Load8(q);
      std::memcpy(w, &x, sizeof x);
      uint64_t stops = StringStops(x);
      if (stops == 0) {
        high |= x & kHighBits;
        q += 8;
        w += 8;
        continue;
      }
      size_t k = FirstMarked(stops);
      if (k != 0) high |= x & kHighBits & (~uint64_t{0} >> (64 - 8 * k));
      q += k;
      w += k;
    } else if (q == end) {
      return failedAt(end, "");
    } else if (!isQuoteEscapeOrControl(static_cast<unsigned char>(*q))) {
      high |= static_cast<unsigned char>(*q) & 0x80;
      *w++ = *q++;
      continue;
    }
    if (breaks != 0 || (short_steps && high != 0)) {
      high = 0;
      if (const char* bad = FirstInvalidUtf8(run, q); bad != q) {
        w -= q - bad;
        w = PutRune(w, kReplacement);
        q = run = bad + 1;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"') {
      decoded_.emplace_back(buf, w);
      return q + 1;
    }
    if (c == '\\') {
      if (end - q >= 2) {
        if (char plain = kSimpleEscapes[static_cast<unsigned char>(q[1])]; plain != 0) {
          *w++ = plain;
          q += 2;
          run = q;
          continue;
        }
      }
      Unescaped u = unescape(q, w);
      if (u.q == nullptr) return nullptr;
      q = run = u.q;
      w = u.w;
    } else {
      return failedAt(q, "in string literal");
    }
  }
}

Parser::Unescaped Parser::unescape(const char* q, char* w) {
  if (end_ - q < 2) {
    failAt(end_, "");
    return {};
  }
  if (char plain = kSimpleEscapes[static_cast<unsigned char>(q[1])]; plain != 0) {
    *w = plain;
    return {q + 2, w + 1};
  }
  if (q[1] != 'u') {
    failAt(q + 1, "in string escape code");
    return {};
  }
  for (int i = 2; i < 6; ++i) {
    if (q + i >= end_) {
      failAt(end_, "");
      return {};
    }
    if (hexDigit(q[i]) < 0) {
      failAt(q + i, "in \\u hexadecimal character escape");
      return {};
    }
  }
  uint32_t r = static_cast<uint32_t>(hex4(q + 2));
  q += 6;
  if (r >= 0xD800 && r < 0xE000) {
    // Only a high surrogate directly followed by an escaped low one makes a pair; the escape after
    // a lone surrogate is read on its own.
    int32_t low = -1;
    if (r < 0xDC00 && end_ - q >= 6 && q[0] == '\\' && q[1] == 'u') low = hex4(q + 2);
    if (low >= 0xDC00 && low < 0xE000) {
      r = 0x10000 + ((r - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
      q += 6;
    } else {
      r = kReplacement;
    }
  }
  return {q, PutRune(w, r)};
}

const char* Parser::parseLiteral(const char* p, std::string_view word) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (p + i >= end_) return failedAt(end_, "");
    if (p[i] != word[i]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting ";
      context += quoteChar(static_cast<unsigned char>(word[i]));
      context += ')';
      return failedAt(p + i, context);
    }
  }
  return p + word.size();
}

// Reads the next member's key and the colon after it. Most keys follow their comma or brace and
// are followed by their colon directly.
inline const char* Parser::readKey(const char* p, Span& key) {
  if (p == end_ || *p != '"') {
    p = skipSpace(p);
    if (p == end_ || *p != '"') return failedAt(p, "looking for beginning of object key string");
  }
  p = parseString(p, key);
  if (p == nullptr) return nullptr;
  if (p != end_ && *p == ':') return p + 1;
  p = skipSpace(p);
  if (p == end_ || *p != ':') return failedAt(p, "after object key");
  return p + 1;
}

Result<Value> Parser::Run() {
  const char* p = start_;
  // The open containers, innermost at top, in a buffer that grows with the depth; below them a
  // stand-in for the top level that nothing reads. The frames stay in memory: kept in locals they
  // took registers the loop needs.
  if (frames_.empty()) frames_.resize(16);
  Frame* outermost = frames_.data();
  Frame* frames_end = outermost + frames_.size();
  Frame* top = outermost;
  *top = Frame{};
  Token* next = tokens_.data();
  Token* room_end = next + tokens_.size();
  // Room for the next token, made before a member's key is written there.
  auto makeRoom = [&] {
    if (next == room_end) [[unlikely]] {
      next = growTokens(next);
      room_end = tokens_.data() + tokens_.size();
    }
  };
  // A token for a value in the innermost open container, or the root. A member's key is already
  // in it.
  auto add = [&](Tok kind, size_t at, size_t size, bool decoded) {
    makeRoom();
    next->kind = kind;
    next->decoded = decoded;
    next->at = at;
    next->size = size;
    ++next;
    ++top->count;
  };
  for (;;) {
    p = skipSpace(p);
    if (p == end_) return failed(p, "");
    bool opened = false;
    switch (*p) {
      case '{':
      case '[': {
        bool object = *p == '{';
        if (top - outermost >= max_depth_) return failed(p, "exceeded max depth");
        ++p;
        add(object ? Tok::kObject : Tok::kArray, 0, 0, false);
        p = skipSpace(p);
        if (p < end_ && *p == (object ? '}' : ']')) {
          ++p;
          break;
        }
        if (++top == frames_end) [[unlikely]] {
          top = growFrames(top);
          outermost = frames_.data();
          frames_end = outermost + frames_.size();
        }
        *top = Frame{object, static_cast<size_t>(next - tokens_.data()) - 1, 0, 0, false};
        opened = true;
        break;
      }
      case '"': {
        Span text;
        p = parseString(p, text);
        if (p == nullptr) return Fail(*error_);
        add(Tok::kString, text.at, text.size, text.decoded);
        break;
      }
      case 't':
        if (end_ - p >= 4 && std::memcmp(p, "true", 4) == 0) {
          p += 4;
        } else if (p = parseLiteral(p, "true"); p == nullptr) {
          return Fail(*error_);
        }
        add(Tok::kTrue, 0, 0, false);
        break;
      case 'f':
        if (end_ - p >= 5 && std::memcmp(p, "false", 5) == 0) {
          p += 5;
        } else if (p = parseLiteral(p, "false"); p == nullptr) {
          return Fail(*error_);
        }
        add(Tok::kFalse, 0, 0, false);
        break;
      case 'n':
        if (end_ - p >= 4 && std::memcmp(p, "null", 4) == 0) {
          p += 4;
        } else if (p = parseLiteral(p, "null"); p == nullptr) {
          return Fail(*error_);
        }
        add(Tok::kNull, 0, 0, false);
        break;
      default: {
        // Plain integers are read here; a fraction, an exponent or a broken number goes through
        // the full grammar from its first byte.
        const char* q = p;
        if (*q == '-') ++q;
        if (q < end_ && *q >= '1' && *q <= '9') {
          q = skipDigits(q + 1);
        } else if (q < end_ && *q == '0') {
          ++q;
        } else {
          q = nullptr;
        }
        if (q == nullptr || (q < end_ && (*q == '.' || (*q | 0x20) == 'e'))) {
          char c = *p;
          if (c != '-' && (c < '0' || c > '9')) return failed(p, "looking for beginning of value");
          NumberScan scan = ScanNumberText(p, end_);
          if (!scan.ok) return failed(scan.stop, scan.what);
          q = scan.stop;
        }
        add(Tok::kNumber, static_cast<size_t>(p - begin_), static_cast<size_t>(q - p), false);
        p = q;
      }
    }
    if (!opened) {
      // The value is complete: close containers until one takes another element.
      for (;;) {
        if (top == outermost) {
          if (!allow_trailing_) {
            p = skipSpace(p);
            if (p != end_) return failed(p, "after top-level value");
          }
          return build();
        }
        p = skipSpace(p);
        if (p == end_) return failed(p, "");
        char c = *p;
        if (c == ',') {
          ++p;
          break;
        }
        if (c != (top->object ? '}' : ']')) {
          return failed(p, top->object ? "after object key:value pair" : "after array element");
        }
        ++p;
        Token& closed = tokens_[top->token];
        closed.size = top->count;
        closed.repeats = top->repeats;
        --top;
      }
    }
    if (top->object) {
      // The key goes straight into the token of the value after it.
      makeRoom();
      Span key;
      p = readKey(p, key);
      if (p == nullptr) return Fail(*error_);
      next->key_decoded = key.decoded;
      next->key_at = key.at;
      next->key_size = key.size;
      if (key.decoded) [[unlikely]] {
        // Spelled with escapes, it may be any other key: the object's keys are all compared.
        top->repeats = true;
      } else {
        // An empty key takes the quotes around it.
        const char* k = begin_ + key.at;
        const size_t h = static_cast<unsigned char>(k[0]) +
                         2 * static_cast<size_t>(static_cast<unsigned char>(k[static_cast<ptrdiff_t>(key.size) - 1])) +
                         4 * key.size;
        const uint64_t bit = uint64_t{1} << (h & 63);
        if (top->key_bits & bit) [[unlikely]] top->repeats = true;
        top->key_bits |= bit;
      }
    }
  }
}

bool Parser::make(const Token*& t, Texts texts, Value& v, Fill& opened) {
  const Token& token = *t++;
  switch (token.kind) {
    case Tok::kNull: break;
    case Tok::kTrue:
      v.kind_ = Kind::kBool;
      v.bool_ = true;
      break;
    case Tok::kFalse:
      v.kind_ = Kind::kBool;
      v.bool_ = false;
      break;
    case Tok::kNumber:
      v.kind_ = Kind::kNumber;
      assignBytes(*std::construct_at(&v.text_), texts.raw + token.at, token.size, texts.end);
      break;
    case Tok::kString:
      v.kind_ = Kind::kString;
      if (token.decoded) [[unlikely]] {
        std::construct_at(&v.text_, std::move(texts.decoded[token.at]));
      } else {
        assignBytes(*std::construct_at(&v.text_), texts.raw + token.at, token.size, texts.end);
      }
      break;
    case Tok::kArray: {
      v.kind_ = Kind::kArray;
      Array& array = *std::construct_at(&v.array_);
      if (token.size == 0) break;
      array.resize(token.size);
      opened = Fill{array.data(), nullptr, nullptr, token.size, false};
      return true;
    }
    case Tok::kObject: {
      v.kind_ = Kind::kObject;
      Object& object = *std::construct_at(&v.object_);
      if (token.size == 0) break;
      object.members.resize(token.size);
      opened = Fill{nullptr, object.members.data(), &object, token.size, token.repeats};
      return true;
    }
    default: std::unreachable();  // every kind is above: the jump needs no range test
  }
  return false;
}

// Builds the tree from the tokens in reading order: a container is made at its size and filled
// before the values after it, so no value is ever moved. The container being filled lives in
// locals; the ones around it wait on fills_, which has a place for every level that frames_ had.
Value Parser::build() {
  const Texts texts{begin_, end_, decoded_.data()};
  const Token* t = tokens_.data();
  Value root;
  Fill fill;
  if (!make(t, texts, root, fill)) return root;
  if (fills_.size() < frames_.size()) fills_.resize(frames_.size());
  Fill* const outermost = fills_.data();
  Fill* waiting = outermost;
  for (;;) {
    // Values go into this container until it is full or a nested one opens.
    Fill nested;
    bool opened = false;
    if (fill.value == nullptr) {
      while (fill.left != 0 && !opened) {
        --fill.left;
        Object::Member& m = *fill.member++;
        const Token& member = *t;
        if (member.key_decoded) [[unlikely]] {
          m.first = Key(texts.decoded[member.key_at]);
        } else {
          m.first.assignFrom(texts.raw + member.key_at, member.key_size, texts.end);
        }
        opened = make(t, texts, m.second, nested);
      }
    } else {
      while (fill.left != 0 && !opened) {
        --fill.left;
        opened = make(t, texts, *fill.value++, nested);
      }
    }
    if (opened) {
      *waiting++ = fill;
      fill = nested;
      continue;
    }
    if (fill.repeats) dropDuplicateKeys(*fill.object);
    if (waiting == outermost) return root;
    fill = *--waiting;
  }
}

Result<Value> Parse(std::string_view text, const ParseOptions& options) {
  return Parser(text, options).Run();
}

}  // namespace tavoro::base::json
