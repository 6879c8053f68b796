// The program's one JSON value type, reader and writer.
// Numbers keep their literal text; objects keep member order; invalid UTF-8 reads as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json_buffers.h"
#include "internal/base/json_key.h"

namespace tavoro::base::json {

class Value;
using Array = std::vector<Value>;

// Members in insertion order. Set replaces an existing key in place. Find and Set scan linearly:
// records and transcript objects are small.
class Object {
 public:
  using Member = std::pair<Key, Value>;
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  void Set(Key key, Value value);
  bool Erase(std::string_view key);
  bool empty() const;
  size_t size() const;
  std::vector<Member> members;
};

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

class Value {
 public:
  Value() noexcept {}  // null
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::kBool), bool_(b) {}
  // Any integer type (not bool), written in decimal.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v) : Value(integerNumber(v)) {}
  // Shortest round-trip text, as Go's encoding/json writes a float64. NaN and infinities have no JSON
  // form: they give null.
  Value(double v);
  Value(std::string s) noexcept : kind_(Kind::kString), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::kString), text_(s) {}
  Value(const char* s) : kind_(Kind::kString), text_(s) {}
  Value(Array a) noexcept : kind_(Kind::kArray), array_(std::move(a)) {}
  Value(Object o) noexcept : kind_(Kind::kObject), object_(std::move(o)) {}
  // Copying and comparing walk the tree with a heap worklist and destroying recurses a bounded
  // number of levels, so a deep value cannot overflow the stack.
  Value(const Value& other);
  // The moved-from value keeps its kind, emptied.
  Value(Value&& other) noexcept { moveFrom(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;  // also when other lives inside this value
  ~Value() { destroy(); }
  // A number from its literal text, written back unchanged. A text that is not a JSON number gives null.
  static Value Number(std::string literal);

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind() == Kind::kNull; }
  bool IsBool() const { return kind() == Kind::kBool; }
  bool IsNumber() const { return kind() == Kind::kNumber; }
  bool IsString() const { return kind() == Kind::kString; }
  bool IsArray() const { return kind() == Kind::kArray; }
  bool IsObject() const { return kind() == Kind::kObject; }

  // Accessors for the held kind; calling one for another kind is a programming error: it asserts in
  // debug builds; otherwise a const accessor returns an empty value and a mutable one resets the value
  // to an empty one of the asked kind.
  bool AsBool() const;
  const std::string& AsString() const;
  std::string& AsString();
  const Array& AsArray() const;
  Array& AsArray();
  const Object& AsObject() const;
  Object& AsObject();
  // The literal text of a number.
  const std::string& NumberText() const;
  // Exact value of a number written as an integer within int64; nullopt for anything else, including
  // "1.0", "1e3" and integers outside int64.
  std::optional<int64_t> Int64() const;
  // The nearest double; a number too small for a double is 0, one too large is nullopt.
  std::optional<double> Double() const;

  // Member of an object, or nullptr for a missing key or a non-object.
  const Value* Get(std::string_view key) const;
  // String member value, or nullptr when missing or not a string.
  const std::string* GetString(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  // The reader builds values in place inside their containers.
  friend class Parser;
  // Number text and string text share one member: the kind tells them apart.
  Value(Kind kind, std::string text) noexcept : kind_(kind), text_(std::move(text)) {}
  static Value signedNumber(int64_t v);
  static Value unsignedNumber(uint64_t v);
  template <class T>
  static Value integerNumber(T v) {
    if constexpr (std::is_signed_v<T>) {
      return signedNumber(static_cast<int64_t>(v));
    } else {
      return unsignedNumber(static_cast<uint64_t>(v));
    }
  }
  // Ends the held value's life; the storage is then raw until something is built in it.
  [[gnu::always_inline]] void destroy() noexcept {
    // Texts first: most values in a tree are.
    if (kind_ == Kind::kNumber || kind_ == Kind::kString) {
      std::destroy_at(&text_);
    } else if (kind_ == Kind::kArray) {
      if (array_.empty()) {
        std::destroy_at(&array_);
      } else {
        releaseChildren();
      }
    } else if (kind_ == Kind::kObject) {
      if (object_.members.empty()) {
        std::destroy_at(&object_);
      } else {
        releaseChildren();
      }
    }
  }
  // Destroys a non-empty container (see json.cpp).
  void releaseChildren() noexcept;
  // Builds other's value, moved, in this value's raw storage.
  void moveFrom(Value& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
      case Kind::kNull: break;
      case Kind::kBool: bool_ = other.bool_; break;
      case Kind::kNumber:
      case Kind::kString: std::construct_at(&text_, std::move(other.text_)); break;
      case Kind::kArray: std::construct_at(&array_, std::move(other.array_)); break;
      case Kind::kObject: std::construct_at(&object_, std::move(other.object_)); break;
    }
  }
  // Builds an empty value of the kind in raw storage.
  void emplaceEmpty(Kind kind) noexcept {
    kind_ = kind;
    switch (kind) {
      case Kind::kNull: break;
      case Kind::kBool: bool_ = false; break;
      case Kind::kNumber:
      case Kind::kString: std::construct_at(&text_); break;
      case Kind::kArray: std::construct_at(&array_); break;
      case Kind::kObject: std::construct_at(&object_); break;
    }
  }
  void copyScalar(const Value& from);  // see json.cpp
  // Replaces the held value with an empty one of the kind.
  void reset(Kind kind) noexcept {
    destroy();
    emplaceEmpty(kind);
  }

  Kind kind_ = Kind::kNull;
  union {
    bool bool_;
    std::string text_;  // a number's literal or a string
    Array array_;
    Object object_;
  };
};

// Defined once Value is complete: the member pair needs it.
inline bool Object::empty() const { return members.empty(); }
inline size_t Object::size() const { return members.size(); }

bool operator==(const Object& a, const Object& b);

struct ParseOptions {
  bool allow_bom = false;         // a leading UTF-8 byte order mark is skipped
  bool allow_trailing = false;    // text after the first value is ignored
  int max_depth = 1000;           // deeper nesting is an error, never a stack overflow; at most 1000
};

// Detail of a syntax error (base::As<SyntaxError>): the byte offset at which reading stopped.
struct SyntaxError {
  size_t offset = 0;
};

// Strict RFC 8259 text. Error texts are Go's ("unexpected end of JSON input", "invalid character 'x'
// looking for beginning of value"). A key that appears twice keeps its first position and its last
// value.
Result<Value> Parse(std::string_view text, const ParseOptions& options = {});

struct WriteOptions {
  bool indent = false;     // two spaces per level as Go's MarshalIndent(v, "", "  "), no final newline
  bool sort_keys = false;  // every object's keys sorted by bytes (map-like data)
};

// Never fails: invalid UTF-8 is written as \ufffd, one per bad byte. The bytes are Go's encoding/json
// output ("<", ">", "&", U+2028, U+2029 escaped), with \b and \f written as \u0008 and \u000c as
// Go wrote them before 1.22.
std::string Write(const Value& value, const WriteOptions& options = {});
void AppendString(std::string& out, std::string_view s);  // a quoted, escaped JSON string

// Sorts the keys of every object inside value by bytes (for maps written in key order).
void SortKeysDeep(Value& value);

// Decodes members of one object into record fields. Unknown members are ignored, missing or null
// ones leave the field untouched, a type mismatch records the first error and the rest still fill.
// Errors read like Go's: "json: cannot unmarshal number into field server_url of type string".
class ObjectReader {
 public:
  // `what` names the record in error texts. A value that is neither object nor null is an error.
  ObjectReader(const Value& value, std::string_view what);
  ObjectReader& String(std::string_view key, std::string& out);
  ObjectReader& Int64(std::string_view key, int64_t& out);
  ObjectReader& Bool(std::string_view key, bool& out);
  // A list element that is not a string is an error and reads as "" (null elements too, silently).
  ObjectReader& StringList(std::string_view key, std::optional<std::vector<std::string>>& out);
  ObjectReader& StringList(std::string_view key, std::vector<std::string>& out);
  // Any member value as it stands (null members are skipped).
  ObjectReader& Raw(std::string_view key, std::optional<Value>& out);
  // A nested member decoded by `decode(const Value&) -> Status` (null members are skipped).
  template <class F>
  ObjectReader& Nested(std::string_view key, F&& decode) {
    if (const Value* v = member(key)) {
      if (auto st = decode(*v); !st) fail(st.error());
    }
    return *this;
  }
  void fail(Error e);
  const Value* member(std::string_view key) const;  // nullptr for missing or null
  Status status() const;

 private:
  const Object* obj_ = nullptr;
  std::string what_;
  std::optional<Error> error_;
};

// Builds one object in field order with "omitted when empty" rules. Keys are appended as given: a
// record names each key once.
class ObjectWriter {
 public:
  ObjectWriter& Field(std::string key, Value v);
  ObjectWriter& String(std::string key, const std::string& s, bool omit_empty = false);
  ObjectWriter& Int64(std::string key, int64_t v, bool omit_zero = false);
  ObjectWriter& Bool(std::string key, bool v, bool omit_false = false);
  // null when absent
  ObjectWriter& StringList(std::string key, const std::optional<std::vector<std::string>>& list);
  // Moves the object out (the writer is empty afterwards); callable at the end of a chain.
  Value Build();

 private:
  Object obj_;
};

}  // namespace tavoro::base::json
