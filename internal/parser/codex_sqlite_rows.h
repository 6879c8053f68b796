// The rows of a sqlite3 JSON-mode answer, read the strict way Codex's readers need: one member of the
// wrong kind makes the whole answer unusable, so a half-understood table never enters an index.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tavoro::parser {

// Runs the query in JSON mode and decodes its answer: an array of row objects. An empty answer (a
// query without rows) is an empty list.
base::Result<std::vector<base::json::Object>> queryCodexRows(std::string_view sqlite_path, std::string_view db_path,
                                                            std::string_view query,
                                                            std::chrono::milliseconds timeout);

// Reads members of one row. Missing and null members read as "" or 0; text where a number belongs,
// a fraction, a number outside int64 or any other kind marks the row as not decodable.
class CodexRow {
 public:
  explicit CodexRow(const base::json::Object& row) : row_(row) {}
  std::string text(std::string_view key);
  int64_t integer(std::string_view key);
  bool ok() const { return ok_; }

 private:
  const base::json::Object& row_;
  bool ok_ = true;
};

}  // namespace tavoro::parser
