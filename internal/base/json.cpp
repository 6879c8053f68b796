// The value type: construction, accessors, numbers and comparison.
#include "internal/base/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "internal/base/json_number.h"

namespace tavoro::base::json {

// Returns the first match. The pointer aims into members, so an append that reallocates or an
// Erase can leave it dangling.
const Value* Object::Find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Object::Find(std::string_view key) {
  for (Member& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// An existing key keeps its position and only its value changes; a new key goes at the end.
void Object::Set(Key key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members.emplace_back(std::move(key), std::move(value));
}

bool Object::Erase(std::string_view key) {
  // Only the first match is removed; the members after it move down one place, so order is kept.
  auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.first == key; });
  if (it == members.end()) return false;
  members.erase(it);
  return true;
}

// Order counts: {"a":1,"b":2} and {"b":2,"a":1} are unequal.
bool operator==(const Object& a, const Object& b) { return a.members == b.members; }

Value Value::signedNumber(int64_t v) {
  // The longest int64 text, -9223372036854775808, has 20 characters, so 24 always suffice.
  // to_chars writes no terminator; res.ptr marks the end.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return Value(Kind::kNumber, std::string(buf, res.ptr));
}

Value Value::unsignedNumber(uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return Value(Kind::kNumber, std::string(buf, res.ptr));
}

Value::Value(double v) {
  // For NaN and infinities nothing is built and kind_ stays at its default, kNull.
  if (std::isfinite(v)) {
    std::construct_at(&text_, FormatDouble(v));
    kind_ = Kind::kNumber;
  }
}

Value Value::Number(std::string literal) {
  // The scan must reach the very end, so a valid number followed by other text is refused. Empty
  // text needs its own test because its begin and end are the same pointer.
  if (ScanNumber(literal.data(), literal.data() + literal.size()) == literal.data() + literal.size() &&
      !literal.empty()) {
    return Value(Kind::kNumber, std::move(literal));
  }
  return Value();
}

namespace {

// Empty values handed out by const accessors called for another kind.
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;

}  // namespace

bool Value::AsBool() const {
  assert(IsBool());
  return IsBool() && bool_;
}

const std::string& Value::AsString() const {
  assert(IsString());
  return IsString() ? text_ : kEmptyString;
}

std::string& Value::AsString() {
  assert(IsString());
  // Without asserts, a value of another kind loses its content here, so the returned reference
  // always names a live string.
  if (!IsString()) reset(Kind::kString);
  return text_;
}

const Array& Value::AsArray() const {
  assert(IsArray());
  return IsArray() ? array_ : kEmptyArray;
}

Array& Value::AsArray() {
  assert(IsArray());
  if (!IsArray()) reset(Kind::kArray);
  return array_;
}

const Object& Value::AsObject() const {
  assert(IsObject());
  return IsObject() ? object_ : kEmptyObject;
}

Object& Value::AsObject() {
  assert(IsObject());
  if (!IsObject()) reset(Kind::kObject);
  return object_;
}

const std::string& Value::NumberText() const {
  assert(IsNumber());
  return IsNumber() ? text_ : kEmptyString;
}

std::optional<int64_t> Value::Int64() const {
  if (!IsNumber()) return std::nullopt;
  const std::string& t = text_;
  if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // from_chars reports an error for 9223372036854775808, one past the int64 maximum, and the
  // pointer test demands that the whole text was used. "-0" passes and gives 0.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> Value::Double() const {
  if (!IsNumber()) return std::nullopt;
  return ParseDouble(text_);
}

const Value* Value::Get(std::string_view key) const { return IsObject() ? object_.Find(key) : nullptr; }

const std::string* Value::GetString(std::string_view key) const {
  const Value* v = Get(key);
  return v != nullptr && v->IsString() ? &v->text_ : nullptr;
}

namespace {

// The child values of an array or object, for the tree walks below.
template <class V, class F>
void forEachChild(V& v, F&& f) {
  // V deduces as const or non-const Value, so one walk serves both the read-only check and the
  // moving pass in flattenNested.
  if (v.IsArray()) {
    for (auto& child : v.AsArray()) f(child);
  } else if (v.IsObject()) {
    for (auto& m : v.AsObject().members) f(m.second);
  }
}

bool isNonEmptyContainer(const Value& v) {
  return (v.IsArray() && !v.AsArray().empty()) || (v.IsObject() && !v.AsObject().empty());
}

}  // namespace

namespace {

// Moves every nested container out of v to a worklist and destroys them from there, so that v's
// own destruction recurses no further. Kept apart from the everyday path below.
[[gnu::noinline]] void flattenNested(Value& v) noexcept {
  // This first pass lets a value without nested non-empty containers return before the worklist
  // allocates anything.
  bool nested = false;
  forEachChild(v, [&](const Value& c) { nested = nested || isNonEmptyContainer(c); });
  if (!nested) return;
  std::vector<Value> pending;
  auto take = [&pending](Value& c) {
    if (isNonEmptyContainer(c)) pending.push_back(std::move(c));
  };
  forEachChild(v, take);
  while (!pending.empty()) {
    // w is moved out before pop_back destroys its slot. Once take has run, w holds only scalars
    // and empty containers, so its destruction at the end of the pass goes no deeper.
    Value w = std::move(pending.back());
    pending.pop_back();
    forEachChild(w, take);
  }
}

}  // namespace

// Shallow values are destroyed by plain recursion; past kRecursiveDepth levels every nested
// container is moved out to a worklist first, so destruction never recurses deeper than that.
void Value::releaseChildren() noexcept {
  constexpr int kRecursiveDepth = 64;
  thread_local int depth = 0;
  // depth counts the releaseChildren calls now active on this thread. With 1000 nested arrays, the
  // calls at depth 0 to 63 recurse plainly; the one at 64 flattens what is left, and its children
  // are then scalars or empty containers, which destroy() ends without coming back here.
  if (depth >= kRecursiveDepth) [[unlikely]] flattenNested(*this);
  ++depth;
  if (IsArray()) {
    std::destroy_at(&array_);
  } else {
    std::destroy_at(&object_);
  }
  --depth;
}

// A copy of a value that is no container, made in this null value.
void Value::copyScalar(const Value& from) {
  switch (from.kind_) {
    case Kind::kNull: break;
    case Kind::kBool: bool_ = from.bool_; break;
    case Kind::kNumber:
    case Kind::kString: std::construct_at(&text_, from.text_); break;
    case Kind::kArray:
    case Kind::kObject: return;
  }
  // Set last: if copying the text throws, this value is still null and destroy() won't touch a
  // string that was never built.
  kind_ = from.kind_;
}

Value::Value(const Value& other) {
  if (!other.IsArray() && !other.IsObject()) {
    copyScalar(other);
    return;
  }
  // Every value in the copy is whole at every step: a failed allocation leaves a tree to destroy.
  try {
    // Each entry pairs a null target inside the new tree with its source. For [1,[2]] the outer
    // array is built with two nulls, then [2] is popped and built, then 2 and finally 1 are
    // copied.
    std::vector<std::pair<Value*, const Value*>> work{{this, &other}};
    while (!work.empty()) {
      auto [to, from] = work.back();
      work.pop_back();
      if (from->IsArray()) {
        const Array& arr = from->array_;
        // The array gets its full size at once and is never resized, so the element pointers put
        // on the worklist stay valid. The kind is set only after construction succeeds.
        Array& out = *std::construct_at(&to->array_, arr.size());
        to->kind_ = Kind::kArray;
        for (size_t i = 0; i < arr.size(); ++i) work.emplace_back(&out[i], &arr[i]);
      } else if (from->IsObject()) {
        const Object& obj = from->object_;
        to->emplaceEmpty(Kind::kObject);
        Object& out = to->object_;
        out.members.reserve(obj.members.size());
        // All members are appended before any pointer to them is taken, so no later append can
        // move a target.
        for (const auto& m : obj.members) out.members.emplace_back(m.first, Value());
        for (size_t i = 0; i < obj.members.size(); ++i) {
          work.emplace_back(&out.members[i].second, &obj.members[i].second);
        }
      } else {
        to->copyScalar(*from);
      }
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the partial tree is
    // released here.
    destroy();
    throw;
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old value is touched: a failed allocation leaves this value
  // unchanged, and other may live inside it.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  // A scalar has no children, so other can't lie inside it and the old value may be destroyed
  // first.
  if (!IsArray() && !IsObject()) {
    destroy();
    moveFrom(other);
  } else {
    Value taken(std::move(other));  // other may be a child of this value
    destroy();
    moveFrom(taken);
  }
  return *this;
}

// Pairs are compared from a worklist, sizes before children. Numbers compare by literal text, so 1
// and 1.0 are unequal, and object members must match in order.
bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->kind_ != y->kind_) return false;
    switch (x->kind_) {
      case Kind::kNull: break;
      case Kind::kBool:
        if (x->bool_ != y->bool_) return false;
        break;
      case Kind::kNumber:
      case Kind::kString:
        if (x->text_ != y->text_) return false;
        break;
      case Kind::kArray: {
        const Array& xa = x->array_;
        const Array& ya = y->array_;
        if (xa.size() != ya.size()) return false;
        for (size_t i = 0; i < xa.size(); ++i) work.emplace_back(&xa[i], &ya[i]);
        break;
      }
      case Kind::kObject: {
        const Object& xo = x->object_;
        const Object& yo = y->object_;
        if (xo.size() != yo.size()) return false;
        for (size_t i = 0; i < xo.size(); ++i) {
          // Keys are checked while the pairs are queued, so a differing key ends the comparison
          // before this object's values are looked at.
          if (xo.members[i].first != yo.members[i].first) return false;
          work.emplace_back(&xo.members[i].second, &yo.members[i].second);
        }
        break;
      }
    }
  }
  return true;
}

void SortKeysDeep(Value& value) {
  if (value.IsArray()) {
    for (Value& v : value.AsArray()) SortKeysDeep(v);
  } else if (value.IsObject()) {
    auto& members = value.AsObject().members;
    // The stable sort keeps members with equal keys in their relative order, so Find still returns
    // the same one of them afterwards.
    std::stable_sort(members.begin(), members.end(),
                     [](const Object::Member& a, const Object::Member& b) { return a.first < b.first; });
    for (auto& m : members) SortKeysDeep(m.second);
  }
}

}  // namespace tavoro::base::json
