/*
 * Runs a sqlite3 query, turns its JSON answer into row objects and reads their members by kind.
 * queryCodexRows fails as a whole on one bad row. CodexRow instead remembers a bad member in ok_,
 * which never returns to true, so a caller can read everything it needs and test ok() once at the
 * end.
 */
#include "internal/parser/codex_sqlite_rows.h"

#include "internal/base/text.h"
#include "internal/parser/sqlite.h"

namespace tavoro::parser {

namespace json = base::json;

base::Result<std::vector<json::Object>> queryCodexRows(std::string_view sqlite_path, std::string_view db_path,
                                                      std::string_view query, std::chrono::milliseconds timeout) {
  auto out = runSQLiteQueryWithTimeout(sqlite_path, db_path, query, true, timeout);
  if (!out) return base::Fail(out.error());
  std::string_view text = base::TrimSpace(*out);
  if (text.empty()) return std::vector<json::Object>{};
  auto value = json::Parse(text);
  if (!value) return base::Fail(base::Wrapf(value.error(), "sqlite3 {}: decode answer", db_path));
  if (!value->IsArray()) return base::Fail(base::Errorf("sqlite3 {}: answer is not a list of rows", db_path));
  std::vector<json::Object> rows;
  rows.reserve(value->AsArray().size());
  for (json::Value& row : value->AsArray()) {
    if (!row.IsObject()) return base::Fail(base::Errorf("sqlite3 {}: a row is not an object", db_path));
    rows.push_back(std::move(row.AsObject()));
  }
  return rows;
}

std::string CodexRow::text(std::string_view key) {
  const json::Value* v = row_.Find(key);
  if (v == nullptr || v->IsNull()) return "";
  if (!v->IsString()) {
    ok_ = false;
    return "";
  }
  return v->AsString();
}

int64_t CodexRow::integer(std::string_view key) {
  const json::Value* v = row_.Find(key);
  if (v == nullptr || v->IsNull()) return 0;
  // A number that does not fit, such as 1.5, has no Int64 value and is treated like text: the row
  // is marked and 0 returned.
  std::optional<int64_t> n = v->IsNumber() ? v->Int64() : std::nullopt;
  if (!n) {
    ok_ = false;
    return 0;
  }
  return *n;
}

}  // namespace tavoro::parser
