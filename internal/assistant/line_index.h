// One engine output line checked as JSON and indexed in a single pass, without building a value:
// the stream parser reads only a few members of each line, and a line can hold a whole answer.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavoro::assistant {

class LineIndex {
 public:
  enum class Kind : uint8_t { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject };
  static constexpr uint32_t kNone = UINT32_MAX;
  // Deeper lines are left to the full reader, as are lines of 4 GiB or more.
  static constexpr int kMaxDepth = 64;
  // A string this long is kept for the next lines (its bytes, and its text when it needs decoding):
  // an engine that repeats its whole answer on every line then costs a comparison and the scan and
  // decoding of what is new.
  static constexpr size_t kReuseMin = 1024;

  // True when text is exactly one JSON value the full reader accepts (whitespace around it allowed)
  // and this index can hold it; false leaves the line to the full reader. Value 0 is the root.
  // A line that repeats the last one read except inside some strings takes its structure: only
  // those strings are scanned again (and the bytes up to the first difference compared).
  bool Read(std::string_view text) {
    // An engine that sends the same line again (a repeated delta) costs one comparison.
    if (haveLast_ && text == std::string_view(last_)) {
      startLine(text);
      return true;
    }
    return readChanged(text);
  }
  // Whether the last Read took the line before's structure; then Changed() lists the strings whose
  // bytes differ (none for the same line), in order.
  bool Reused() const { return reused_; }
  std::span<const uint32_t> Changed() const { return changed_; }

  Kind kind(uint32_t i) const { return entries_[i].kind; }
  // The value after value i and everything inside it. An object's entries are key, value, key,
  // value...; an array's are its elements.
  uint32_t next(uint32_t i) const { return entries_[i].next; }
  // Whether value i is an object's key.
  bool IsKey(uint32_t i) const { return entries_[i].key; }
  // A string's text as the full reader decodes it; bytes that need no decoding are not copied. Valid
  // until the next Read.
  std::string_view text(uint32_t i) const {
    const Entry& e = entries_[i];
    return e.plain ? std::string_view(line_.data() + e.begin, e.end - e.begin) : decode(e);
  }

 private:
  struct Entry {
    Kind kind;
    bool plain;      // a string whose bytes are its text (no escape, valid UTF-8)
    bool key;
    uint32_t begin;  // a string's first byte after the quote
    uint32_t end;    // a string's closing quote
    uint32_t next;
  };
  // A changed string this near its start is scanned again whole.
  static constexpr size_t kRescanWhole = 64;

  void startLine(std::string_view text) {
    line_ = text;
    if (!decoded_.empty()) decoded_.clear();
    reusedThisLine_ = false;
    changed_.clear();
    reused_ = true;
  }
  bool readChanged(std::string_view text);
  bool readAll(std::string_view text);
  // With the first byte where text and last_ differ.
  bool reuse(std::string_view text, size_t first);
  bool readString(const char*& p, const char* end);
  std::string_view decode(const Entry& e) const;

  std::string_view line_;
  // The last line read, while entries_ index it; with the strings that differ from the one before.
  std::string last_;
  bool haveLast_ = false;
  bool reused_ = false;
  std::vector<uint32_t> changed_;
  // The bytes of the last long string read, escaped or valid UTF-8, for the next line to skip.
  std::string scannedRaw_;
  bool scannedEscaped_ = false;
  std::vector<Entry> entries_;
  mutable std::deque<std::string> decoded_;
  // One long string of an earlier line or of this one: its bytes as written and its text.
  mutable std::string reuseRaw_;
  mutable std::string reuseText_;
  mutable bool reusedThisLine_ = false;  // a view of the text above may be out: it stays as it is
};

}  // namespace tavoro::assistant
