// The writer: the bytes Go's encoding/json produces (HTML-safe escapes, U+2028/9 escaped, bad UTF-8
// as \ufffd), compact or indented by two spaces.
#include <algorithm>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/json_scan.h"

namespace tavoro::base::json {

namespace {

// Bytes a string's plain run ends at: those escaped, and non-ASCII (checked as UTF-8).
uint64_t writeStops(uint64_t x) {
  // Marks the same bytes as isWriteStop, eight at a time. The two sets have to agree, or the same
  // character would be escaped or not depending on where in the string it falls.
  return BytesEqual(x, '"') | BytesEqual(x, '\\') | BytesEqual(x, '<') | BytesEqual(x, '>') |
         BytesEqual(x, '&') | ControlOrHighBytes(x);
}

bool isWriteStop(unsigned char c) {
  return c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c < 0x20 || c >= 0x80;
}

// Returns the first byte that needs a decision, or end. The word step runs only while eight bytes
// remain, so the load stays inside the text: 13 plain bytes take one step of eight and then five
// single ones.
const char* scanPlain(const char* p, const char* end) {
  while (end - p >= 8) {
    if (uint64_t stops = writeStops(Load8(p))) return p + FirstMarked(stops);
    p += 8;
  }
  while (p < end && !isWriteStop(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// U+2028 and U+2029 end lines in JavaScript; `n` is the length of the valid sequence at p.
bool isLineSeparator(const char* p, int n) {
  // The length test comes first so that p[1] and p[2] are known to exist. The two separators end
  // in A8 and A9, which differ in the lowest bit alone, so masking with 0xFE matches both.
  return n == 3 && static_cast<unsigned char>(p[0]) == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
         (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8;
}

void appendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

// Walks a value depth first, with value, array and object calling one another, and appends to the
// caller's string. It keeps references only, so the string and the options must outlive it. The
// depth passed along is that of the container itself; its elements are written at depth + 1.
class Writer {
 public:
  Writer(std::string& out, const WriteOptions& options) : out_(out), options_(options) {}

  void value(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kNull: out_ += "null"; return;
      case Kind::kBool: out_ += v.AsBool() ? "true" : "false"; return;
      case Kind::kNumber: out_ += v.NumberText(); return;
      case Kind::kString: AppendString(out_, v.AsString()); return;
      case Kind::kArray: array(v.AsArray(), depth); return;
      case Kind::kObject: object(v.AsObject(), depth); return;
    }
  }

 private:
  void newline(int depth) {
    if (!options_.indent) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  void array(const Array& arr, int depth) {
    if (arr.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < arr.size(); ++i) {
      if (i > 0) out_ += ',';
      newline(depth + 1);
      value(arr[i], depth + 1);
    }
    // The closing bracket goes back to the container's own depth. Empty containers have returned
    // before this, so they stay "[]" on one line even when indenting.
    newline(depth);
    out_ += ']';
  }

  void member(const Object::Member& m, bool first, int depth) {
    if (!first) out_ += ',';
    newline(depth + 1);
    AppendString(out_, m.first);
    out_ += options_.indent ? ": " : ":";
    value(m.second, depth + 1);
  }

  void object(const Object& obj, int depth) {
    if (obj.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    if (options_.sort_keys && obj.size() > 1) {
      // Pointers are sorted, so no member is copied and the const object keeps its order. The sort
      // is stable: members with equal keys would stay in their stored order.
      std::vector<const Object::Member*> sorted;
      sorted.reserve(obj.size());
      for (const auto& m : obj.members) sorted.push_back(&m);
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
      for (size_t i = 0; i < sorted.size(); ++i) member(*sorted[i], i == 0, depth);
    } else {
      for (size_t i = 0; i < obj.members.size(); ++i) member(obj.members[i], i == 0, depth);
    }
    newline(depth);
    out_ += '}';
  }

  std::string& out_;
  const WriteOptions& options_;
};

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  // Bytes from run to p are accepted but not yet copied. A branch that writes an escape must first
  // append that stretch and then move run past the replaced bytes, or text would be lost or
  // written twice.
  const char* run = p;  // start of bytes copied as they are
  while (p < end) {
    p = scanPlain(p, end);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out.append(run, p);
      appendEscape(out, c);
      run = ++p;
      continue;
    }
    int n = Utf8Length(p, end);
    if (n == 0) {
      out.append(run, p);
      out += "\\ufffd";
      // Only one byte is given up, and scanning resumes at the next, so two bad bytes in a row
      // give two escapes.
      run = ++p;
      continue;
    }
    if (isLineSeparator(p, n)) {
      out.append(run, p);
      out += static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
      p += 3;
      run = p;
      continue;
    }
    p += n;
    // Text in another script is a run of such sequences: they stay in the run without a look for
    // ASCII stops in between.
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      n = Utf8Length(p, end);
      // p stays at the start of the odd sequence. The outer loop stops on it again at once and
      // writes the escape there.
      if (n == 0 || isLineSeparator(p, n)) break;
      p += n;
    }
  }
  out.append(run, end);
  out += '"';
}

std::string Write(const Value& value, const WriteOptions& options) {
  std::string out;
  Writer(out, options).value(value, 0);
  return out;
}

}  // namespace tavoro::base::json
