// Number text helpers shared by the json reader, writer and value type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavoro::base::json {

// Where a JSON number starting at p stops. ok is false when the grammar breaks: then stop is the byte
// that broke it (end at the end of input) and what says which part of the number it was in.
struct NumberScan {
  const char* stop = nullptr;
  bool ok = false;
  const char* what = "";
};
NumberScan ScanNumberText(const char* p, const char* end);

// The end of the number starting at p, or nullptr when no valid number starts there.
inline const char* ScanNumber(const char* p, const char* end) {
  NumberScan s = ScanNumberText(p, end);
  return s.ok ? s.stop : nullptr;
}

// Go's encoding/json text of a finite float64: shortest round-trip digits, plain for
// 1e-6 <= |v| < 1e21, otherwise exponent form with "e-07" shortened to "e-7".
std::string FormatDouble(double v);

// The nearest double of a valid number text; 0 (signed) when too small, nullopt when too large.
std::optional<double> ParseDouble(std::string_view text);

}  // namespace tavoro::base::json
