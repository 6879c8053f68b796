// Field-by-field JSON codec for the remote server's records. Each record is described once, as a list
// of (key, member, empty rule) in its wire order; the same description drives the encoder and the
// tolerant decoder, so the two cannot drift apart. Nested records go through their public
// ToJSON/FromJSON overloads, found by argument-dependent lookup.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"

namespace tavoro::remote::codec {

namespace json = base::json;

// Whether an empty member is still written: kKeep always writes it (an absent optional or list as
// null), kOmit leaves out an empty text, zero, false, empty list or absent optional.
enum Empty { kKeep, kOmit };

// `S` is the record type `T`, const or not: one description serves reading and writing.
template <class S, class T>
concept RecordOf = std::same_as<std::remove_const_t<S>, T>;

template <class R>
concept Encodable = requires(const R& r) {
  { ToJSON(r) } -> std::same_as<json::Value>;
};

template <class R>
concept Decodable = requires(const json::Value& v, R& r) {
  { FromJSON(v, r) } -> std::same_as<base::Status>;
};

class Writer {
 public:
  void operator()(std::string_view key, const std::string& v, Empty e = kKeep) {
    if (e == kKeep || !v.empty()) set(key, v);
  }
  void operator()(std::string_view key, int64_t v, Empty e = kKeep) {
    if (e == kKeep || v != 0) set(key, v);
  }
  void operator()(std::string_view key, bool v, Empty e = kKeep) {
    if (e == kKeep || v) set(key, v);
  }
  void operator()(std::string_view key, double v, Empty e = kKeep) {
    if (e == kKeep || v != 0) set(key, v);
  }
  // Optionals: absent is left out under kOmit, null under kKeep; present is always written.
  void operator()(std::string_view key, const std::optional<std::string>& v, Empty e = kKeep) {
    if (v) {
      set(key, *v);
    } else if (e == kKeep) {
      set(key, nullptr);
    }
  }
  void operator()(std::string_view key, const std::optional<int64_t>& v, Empty e = kKeep) {
    if (v) {
      set(key, *v);
    } else if (e == kKeep) {
      set(key, nullptr);
    }
  }
  void operator()(std::string_view key, const std::vector<std::string>& v, Empty e = kKeep) {
    if (e == kOmit && v.empty()) return;
    json::Array items(v.begin(), v.end());
    set(key, std::move(items));
  }
  void operator()(std::string_view key, const std::optional<std::vector<std::string>>& v, Empty e = kKeep) {
    if (v) {
      (*this)(key, *v, e);
    } else if (e == kKeep) {
      set(key, nullptr);
    }
  }
  void operator()(std::string_view key, const std::vector<int64_t>& v, Empty e = kKeep) {
    if (e == kOmit && v.empty()) return;
    json::Array items(v.begin(), v.end());
    set(key, std::move(items));
  }
  // A free-form object, written with its keys sorted as a map is.
  void operator()(std::string_view key, const std::optional<json::Object>& v, Empty e = kKeep) {
    if (v && !(e == kOmit && v->empty())) {
      json::Value value(*v);
      json::SortKeysDeep(value);
      set(key, std::move(value));
    } else if (!v && e == kKeep) {
      set(key, nullptr);
    }
  }
  // A list of free-form objects (null entries kept), each written with sorted keys.
  void operator()(std::string_view key, const std::optional<std::vector<json::Value>>& v, Empty e = kKeep) {
    if (v && !(e == kOmit && v->empty())) {
      json::Value value(json::Array(v->begin(), v->end()));
      json::SortKeysDeep(value);
      set(key, std::move(value));
    } else if (!v && e == kKeep) {
      set(key, nullptr);
    }
  }
  // A nested record is always written as an object.
  template <Encodable R>
  void operator()(std::string_view key, const R& r, Empty = kKeep) {
    set(key, ToJSON(r));
  }
  template <Encodable R>
  void operator()(std::string_view key, const std::optional<R>& r, Empty e = kKeep) {
    if (r) {
      set(key, ToJSON(*r));
    } else if (e == kKeep) {
      set(key, nullptr);
    }
  }
  template <Encodable R>
  void operator()(std::string_view key, const std::vector<R>& list, Empty e = kKeep) {
    if (e == kOmit && list.empty()) return;
    json::Array items;
    items.reserve(list.size());
    for (const R& r : list) items.push_back(ToJSON(r));
    set(key, std::move(items));
  }
  template <Encodable R>
  void operator()(std::string_view key, const std::optional<std::vector<R>>& list, Empty e = kKeep) {
    if (list) {
      (*this)(key, *list, e);
    } else if (e == kKeep) {
      set(key, nullptr);
    }
  }

  json::Value Build() { return json::Value(std::move(obj_)); }

 private:
  void set(std::string_view key, json::Value v) { obj_.members.emplace_back(std::string(key), std::move(v)); }
  json::Object obj_;
};

// Unknown members are ignored, missing and null ones leave the member as it is, and a type mismatch
// is recorded (the first one is the status) while the other members still fill.
class Reader {
 public:
  Reader(const json::Value& value, std::string_view what) : r_(value, what) {}

  void operator()(std::string_view key, std::string& out, Empty = kKeep) { r_.String(key, out); }
  void operator()(std::string_view key, int64_t& out, Empty = kKeep) { r_.Int64(key, out); }
  void operator()(std::string_view key, bool& out, Empty = kKeep) { r_.Bool(key, out); }
  void operator()(std::string_view key, double& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) {
      std::optional<double> d = v->IsNumber() ? v->Double() : std::nullopt;
      if (d) {
        out = *d;
      } else {
        mismatch(*v, key, "float64");
      }
    }
  }
  void operator()(std::string_view key, std::optional<std::string>& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) {
      std::string s;
      r_.String(key, s);
      if (v->IsString()) out = std::move(s);
    }
  }
  void operator()(std::string_view key, std::optional<int64_t>& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) {
      int64_t n = 0;
      r_.Int64(key, n);
      if (v->IsNumber() && v->Int64()) out = n;
    }
  }
  void operator()(std::string_view key, std::vector<std::string>& out, Empty = kKeep) { r_.StringList(key, out); }
  void operator()(std::string_view key, std::optional<std::vector<std::string>>& out, Empty = kKeep) {
    r_.StringList(key, out);
  }
  void operator()(std::string_view key, std::vector<int64_t>& out, Empty = kKeep) {
    const json::Value* v = r_.member(key);
    if (v == nullptr) return;
    if (!v->IsArray()) return mismatch(*v, key, "[]int64");
    std::vector<int64_t> list;
    for (const json::Value& item : v->AsArray()) {
      std::optional<int64_t> n = item.IsNumber() ? item.Int64() : std::nullopt;
      if (!n && !item.IsNull()) mismatch(item, key, "int64");
      list.push_back(n.value_or(0));
    }
    out = std::move(list);
  }
  void operator()(std::string_view key, std::optional<json::Object>& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) {
      if (!v->IsObject()) return mismatch(*v, key, "map[string]interface {}");
      out = v->AsObject();
    }
  }
  void operator()(std::string_view key, std::optional<std::vector<json::Value>>& out, Empty = kKeep) {
    const json::Value* v = r_.member(key);
    if (v == nullptr) return;
    if (!v->IsArray()) return mismatch(*v, key, "[]map[string]interface {}");
    std::vector<json::Value> list;
    for (const json::Value& item : v->AsArray()) {
      if (item.IsObject() || item.IsNull()) {
        list.push_back(item);
      } else {
        mismatch(item, key, "map[string]interface {}");
        list.emplace_back();
      }
    }
    out = std::move(list);
  }
  template <Decodable R>
  void operator()(std::string_view key, R& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) nested(*v, out);
  }
  template <Decodable R>
  void operator()(std::string_view key, std::optional<R>& out, Empty = kKeep) {
    if (const json::Value* v = r_.member(key)) {
      R r{};
      nested(*v, r);
      out = std::move(r);
    }
  }
  template <Decodable R>
  void operator()(std::string_view key, std::vector<R>& out, Empty = kKeep) {
    std::optional<std::vector<R>> list;
    (*this)(key, list);
    if (list) out = std::move(*list);
  }
  template <Decodable R>
  void operator()(std::string_view key, std::optional<std::vector<R>>& out, Empty = kKeep) {
    const json::Value* v = r_.member(key);
    if (v == nullptr) return;
    if (!v->IsArray()) return mismatch(*v, key, "array");
    std::vector<R> list(v->AsArray().size());
    for (size_t i = 0; i < list.size(); ++i) nested(v->AsArray()[i], list[i]);
    out = std::move(list);
  }

  base::Status status() const { return r_.status(); }

 private:
  template <class R>
  void nested(const json::Value& v, R& out) {
    if (auto st = FromJSON(v, out); !st) r_.fail(st.error());
  }
  void mismatch(const json::Value& v, std::string_view key, std::string_view type);

  json::ObjectReader r_;
};

// A 2xx reply body decoded into a record; a blank body leaves the record empty.
template <class T>
base::Result<T> decodeBody(std::string_view body) {
  T out{};
  if (base::TrimSpace(body).empty()) return out;
  auto parsed = json::Parse(body);
  if (!parsed) return base::Fail(parsed.error());
  if (auto st = FromJSON(*parsed, out); !st) return base::Fail(st.error());
  return out;
}

}  // namespace tavoro::remote::codec

// Defines ToJSON and FromJSON of record T from its `describe` overload.
#define TAVORO_REMOTE_RECORD_JSON(T)                                                     \
  ::tavoro::base::json::Value ToJSON(const T& record) {                                  \
    ::tavoro::remote::codec::Writer writer;                                              \
    describe(writer, record);                                                            \
    return writer.Build();                                                               \
  }                                                                                      \
  ::tavoro::base::Status FromJSON(const ::tavoro::base::json::Value& value, T& record) { \
    ::tavoro::remote::codec::Reader reader(value, #T);                                   \
    describe(reader, record);                                                            \
    return reader.status();                                                              \
  }
