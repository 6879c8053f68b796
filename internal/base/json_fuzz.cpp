// libFuzzer target: any bytes either fail to parse or survive Write -> Parse unchanged, and writing
// the re-read value gives the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace json = tavoro::base::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks the options, so the fuzzer explores all of them.
  json::ParseOptions parse_options;
  json::WriteOptions write_options;
  if (!text.empty()) {
    unsigned char flags = static_cast<unsigned char>(text.front());
    parse_options.allow_bom = flags & 1;
    parse_options.allow_trailing = flags & 2;
    write_options.indent = flags & 4;
    write_options.sort_keys = flags & 8;
    text.remove_prefix(1);
  }
  auto value = json::Parse(text, parse_options);
  if (!value) return 0;

  json::Value expected = *value;
  check(expected == *value);
  if (write_options.sort_keys) json::SortKeysDeep(expected);

  std::string written = json::Write(*value, write_options);
  auto again = json::Parse(written);
  check(again.has_value());
  check(*again == expected);
  check(json::Write(*again, write_options) == written);

  // The record helpers accept whatever the reader gives.
  std::string s;
  int64_t n = 0;
  bool b = false;
  std::vector<std::string> list;
  (void)json::ObjectReader(*value, "record").String("a", s).Int64("b", n).Bool("c", b).StringList("d", list).status();
  if (value->IsNumber()) {
    (void)value->Int64();
    (void)value->Double();
  }
  return 0;
}
