#include "internal/sync/record_time.h"

#include <array>
#include <string_view>

#include "internal/base/text.h"
#include "internal/parser/extract.h"

namespace tavoro::sync {

namespace {

constexpr std::array<std::string_view, 5> kTimeKeys = {"timestamp", "created_at", "createdAt", "time", "ts"};
constexpr int64_t kMillisFrom = 1'000'000'000'000;
constexpr int64_t kSecondsFrom = 1'000'000'000;

}  // namespace

base::Time parseTimestamp(const base::json::Object& record, base::Time fallback) {
  for (std::string_view key : kTimeKeys) {
    const base::json::Value* value = record.Find(key);
    if (value == nullptr) continue;
    if (value->IsString()) {
      std::string_view text = base::TrimSpace(value->AsString());
      if (text.empty()) continue;
      if (auto t = base::ParseRFC3339(text)) return *t;
      continue;
    }
    auto n = parser::Int64Val(*value);
    if (!n) continue;
    if (*n >= kMillisFrom) return base::FromUnixMilli(*n);
    if (*n >= kSecondsFrom) return base::FromUnix(*n);
  }
  return fallback;
}

}  // namespace tavoro::sync
