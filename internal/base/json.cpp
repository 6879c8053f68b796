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

void Object::Set(std::string key, Value value) {
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members.emplace_back(std::move(key), std::move(value));
}

bool Object::Erase(std::string_view key) {
  auto it = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.first == key; });
  if (it == members.end()) return false;
  members.erase(it);
  return true;
}

bool operator==(const Object& a, const Object& b) { return a.members == b.members; }

Value::NumberLit Value::signedNumber(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return NumberLit{std::string(buf, res.ptr)};
}

Value::NumberLit Value::unsignedNumber(uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return NumberLit{std::string(buf, res.ptr)};
}

Value::Value(double v) {
  if (std::isfinite(v)) v_ = NumberLit{FormatDouble(v)};
}

Value Value::Number(std::string literal) {
  Value out;
  if (ScanNumber(literal.data(), literal.data() + literal.size()) == literal.data() + literal.size() &&
      !literal.empty()) {
    out.v_ = NumberLit{std::move(literal)};
  }
  return out;
}

namespace {

// Empty values handed out by const accessors called for another kind.
const std::string kEmptyString;
const Array kEmptyArray;
const Object kEmptyObject;

}  // namespace

bool Value::AsBool() const {
  assert(IsBool());
  const bool* b = std::get_if<bool>(&v_);
  return b != nullptr && *b;
}

const std::string& Value::AsString() const {
  assert(IsString());
  const std::string* s = std::get_if<std::string>(&v_);
  return s != nullptr ? *s : kEmptyString;
}

std::string& Value::AsString() {
  assert(IsString());
  if (!IsString()) v_.emplace<std::string>();
  return std::get<std::string>(v_);
}

const Array& Value::AsArray() const {
  assert(IsArray());
  const Array* a = std::get_if<Array>(&v_);
  return a != nullptr ? *a : kEmptyArray;
}

Array& Value::AsArray() {
  assert(IsArray());
  if (!IsArray()) v_.emplace<Array>();
  return std::get<Array>(v_);
}

const Object& Value::AsObject() const {
  assert(IsObject());
  const Object* o = std::get_if<Object>(&v_);
  return o != nullptr ? *o : kEmptyObject;
}

Object& Value::AsObject() {
  assert(IsObject());
  if (!IsObject()) v_.emplace<Object>();
  return std::get<Object>(v_);
}

const std::string& Value::NumberText() const {
  assert(IsNumber());
  const NumberLit* n = std::get_if<NumberLit>(&v_);
  return n != nullptr ? n->text : kEmptyString;
}

std::optional<int64_t> Value::Int64() const {
  const NumberLit* n = std::get_if<NumberLit>(&v_);
  if (n == nullptr) return std::nullopt;
  const std::string& t = n->text;
  if (t.find_first_of(".eE") != std::string::npos) return std::nullopt;
  int64_t v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> Value::Double() const {
  const NumberLit* n = std::get_if<NumberLit>(&v_);
  if (n == nullptr) return std::nullopt;
  return ParseDouble(n->text);
}

const Value* Value::Get(std::string_view key) const {
  const Object* o = std::get_if<Object>(&v_);
  return o != nullptr ? o->Find(key) : nullptr;
}

const std::string* Value::GetString(std::string_view key) const {
  const Value* v = Get(key);
  return v != nullptr ? std::get_if<std::string>(&v->v_) : nullptr;
}

namespace {

// The child values of an array or object, for the tree walks below.
template <class V, class F>
void forEachChild(V& v, F&& f) {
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

// Shallow values are destroyed by plain recursion; past kRecursiveDepth levels every nested
// container is moved out to a worklist first, so destruction never recurses deeper than that.
void Value::releaseChildren() {
  constexpr int kRecursiveDepth = 64;
  thread_local int depth = 0;
  if (depth >= kRecursiveDepth) {
    bool nested = false;
    forEachChild(*this, [&](const Value& c) { nested = nested || isNonEmptyContainer(c); });
    if (nested) {
      std::vector<Value> pending;
      auto take = [&pending](Value& c) {
        if (isNonEmptyContainer(c)) pending.push_back(std::move(c));
      };
      forEachChild(*this, take);
      while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        forEachChild(v, take);
      }
    }
  }
  ++depth;
  v_.emplace<std::monostate>();
  --depth;
}

Value::Value(const Value& other) {
  if (!other.IsArray() && !other.IsObject()) {
    v_ = other.v_;
    return;
  }
  std::vector<std::pair<Value*, const Value*>> work{{this, &other}};
  while (!work.empty()) {
    auto [to, from] = work.back();
    work.pop_back();
    if (const Array* arr = std::get_if<Array>(&from->v_)) {
      Array& out = to->v_.emplace<Array>(arr->size());
      for (size_t i = 0; i < arr->size(); ++i) work.emplace_back(&out[i], &(*arr)[i]);
    } else if (const Object* obj = std::get_if<Object>(&from->v_)) {
      Object& out = to->v_.emplace<Object>();
      out.members.reserve(obj->members.size());
      for (const auto& m : obj->members) out.members.emplace_back(m.first, Value());
      for (size_t i = 0; i < obj->members.size(); ++i) {
        work.emplace_back(&out.members[i].second, &obj->members[i].second);
      }
    } else {
      to->v_ = from->v_;
    }
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  if (!IsArray() && !IsObject()) {
    v_ = std::move(other.v_);
  } else {
    Value taken(std::move(other));  // other may be a child of this value
    v_ = std::move(taken.v_);
  }
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->v_.index() != y->v_.index()) return false;
    if (const Array* xa = std::get_if<Array>(&x->v_)) {
      const Array& ya = *std::get_if<Array>(&y->v_);
      if (xa->size() != ya.size()) return false;
      for (size_t i = 0; i < xa->size(); ++i) work.emplace_back(&(*xa)[i], &ya[i]);
    } else if (const Object* xo = std::get_if<Object>(&x->v_)) {
      const Object& yo = *std::get_if<Object>(&y->v_);
      if (xo->size() != yo.size()) return false;
      for (size_t i = 0; i < xo->size(); ++i) {
        if (xo->members[i].first != yo.members[i].first) return false;
        work.emplace_back(&xo->members[i].second, &yo.members[i].second);
      }
    } else if (x->v_ != y->v_) {
      return false;
    }
  }
  return true;
}

void SortKeysDeep(Value& value) {
  if (value.IsArray()) {
    for (Value& v : value.AsArray()) SortKeysDeep(v);
  } else if (value.IsObject()) {
    auto& members = value.AsObject().members;
    std::stable_sort(members.begin(), members.end(),
                     [](const Object::Member& a, const Object::Member& b) { return a.first < b.first; });
    for (auto& m : members) SortKeysDeep(m.second);
  }
}

}  // namespace tavoro::base::json
