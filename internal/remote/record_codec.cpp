/*
 * Builds the type mismatch errors that Reader records, naming the JSON kind found, the key and the
 * type wanted.
 */
#include "internal/remote/record_codec.h"

#include <fmt/format.h>

namespace tavoro::remote::codec {

namespace {

const char* kindName(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull:
      return "null";
    case json::Kind::kBool:
      return "bool";
    case json::Kind::kNumber:
      return "number";
    case json::Kind::kString:
      return "string";
    case json::Kind::kArray:
      return "array";
    case json::Kind::kObject:
      return "object";
  }
  return "value";
}

}  // namespace

// Records the error and returns normally, so the caller leaves or defaults that value and the
// remaining members are still read.
void Reader::mismatch(const json::Value& v, std::string_view key, std::string_view type) {
  r_.fail(base::Errorf("json: cannot unmarshal {} into field {} of type {}", kindName(v), key, type));
}

}  // namespace tavoro::remote::codec
