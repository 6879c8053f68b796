// Record helpers: decoding an object's members into fields and building one in field order.
#include <fmt/format.h>

#include "internal/base/json.h"

namespace tavoro::base::json {

namespace {

// The JSON kind as Go's decode errors name it.
const char* kindName(const Value& v) {
  // A kind that none of the cases names ends at the return below, so the error text still gets a
  // word.
  switch (v.kind()) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

// `found` is a kind name or, for a number that does not fit, "number " and its text. For a string
// under "count" the result is "json: cannot unmarshal string into field count of type int64".
Error mismatch(std::string_view found, std::string_view key, std::string_view type) {
  return Errorf("json: cannot unmarshal {} into field {} of type {}", found, key, type);
}

}  // namespace

// null is taken as an object without members: neither obj_ nor error_ is set, and the field calls
// find nothing. obj_ points into `value`, which must therefore outlive the calls on the reader.
ObjectReader::ObjectReader(const Value& value, std::string_view what) : what_(what) {
  if (value.IsObject()) {
    obj_ = &value.AsObject();
  } else if (!value.IsNull()) {
    error_ = Errorf("json: cannot unmarshal {} into {}", kindName(value), what_);
  }
}

// A missing key and a null member both come back as nullptr, so in either case the caller's field
// keeps what it held.
const Value* ObjectReader::member(std::string_view key) const {
  if (obj_ == nullptr) return nullptr;
  const Value* v = obj_->Find(key);
  return v != nullptr && !v->IsNull() ? v : nullptr;
}

// The first error wins. Field calls go on after it, so status() reports the earliest failure in
// call order, not in document order.
void ObjectReader::fail(Error e) {
  if (!error_) error_ = std::move(e);
}

Status ObjectReader::status() const {
  if (error_) return Fail(*error_);
  return {};
}

ObjectReader& ObjectReader::String(std::string_view key, std::string& out) {
  if (const Value* v = member(key)) {
    if (v->IsString()) {
      out = v->AsString();
    } else {
      fail(mismatch(kindName(*v), key, "string"));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::Int64(std::string_view key, int64_t& out) {
  if (const Value* v = member(key)) {
    if (!v->IsNumber()) {
      fail(mismatch(kindName(*v), key, "int64"));
    } else if (auto n = v->Int64()) {
      out = *n;
    } else {
      // A number that is not an int64, such as 1.5 or 99999999999999999999, is named with its
      // text, because "number" alone would not say what is wrong with it.
      fail(mismatch("number " + v->NumberText(), key, "int64"));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::Bool(std::string_view key, bool& out) {
  if (const Value* v = member(key)) {
    if (v->IsBool()) {
      out = v->AsBool();
    } else {
      fail(mismatch(kindName(*v), key, "bool"));
    }
  }
  return *this;
}

ObjectReader& ObjectReader::StringList(std::string_view key, std::vector<std::string>& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  if (!v->IsArray()) {
    fail(mismatch(kindName(*v), key, "[]string"));
    return *this;
  }
  // Filled aside and moved in at the end, so old entries of `out` are replaced, not added to. An
  // element of the wrong kind records an error and leaves an empty string in its place; null does
  // the same without an error. ["a",1,null,"b"] gives "a", "", "", "b".
  std::vector<std::string> list;
  list.reserve(v->AsArray().size());
  for (const Value& item : v->AsArray()) {
    if (item.IsString()) {
      list.push_back(item.AsString());
      continue;
    }
    if (!item.IsNull()) fail(mismatch(kindName(item), key, "string"));
    list.emplace_back();
  }
  out = std::move(list);
  return *this;
}

ObjectReader& ObjectReader::StringList(std::string_view key, std::optional<std::vector<std::string>>& out) {
  const Value* v = member(key);
  if (v == nullptr) return *this;
  // Tested here as well, because the inner call returns on a non-array with `list` empty, and
  // `out` would then hold an empty list instead of staying as it was.
  if (!v->IsArray()) {
    fail(mismatch(kindName(*v), key, "[]string"));
    return *this;
  }
  std::vector<std::string> list;
  StringList(key, list);
  out = std::move(list);
  return *this;
}

ObjectReader& ObjectReader::Raw(std::string_view key, std::optional<Value>& out) {
  if (const Value* v = member(key)) out = *v;
  return *this;
}

// Appends without looking for the key, so a key passed twice gives two members.
ObjectWriter& ObjectWriter::Field(std::string key, Value v) {
  obj_.members.emplace_back(std::move(key), std::move(v));
  return *this;
}

ObjectWriter& ObjectWriter::String(std::string key, const std::string& s, bool omit_empty) {
  if (omit_empty && s.empty()) return *this;
  return Field(std::move(key), Value(s));
}

ObjectWriter& ObjectWriter::Int64(std::string key, int64_t v, bool omit_zero) {
  if (omit_zero && v == 0) return *this;
  return Field(std::move(key), Value(v));
}

ObjectWriter& ObjectWriter::Bool(std::string key, bool v, bool omit_false) {
  if (omit_false && !v) return *this;
  return Field(std::move(key), Value(v));
}

ObjectWriter& ObjectWriter::StringList(std::string key, const std::optional<std::vector<std::string>>& list) {
  // No list is written as null, an empty one as [].
  if (!list) return Field(std::move(key), Value());
  Array items;
  items.reserve(list->size());
  for (const std::string& s : *list) items.emplace_back(s);
  return Field(std::move(key), Value(std::move(items)));
}

Value ObjectWriter::Build() {
  // The members are moved out and obj_ is set afresh, so the writer can start on another object.
  Value out(std::move(obj_));
  obj_ = Object();
  return out;
}

}  // namespace tavoro::base::json
