/*
 * Runs a table's JSON query, checks the whole answer against the declared columns, and turns to
 * the TAB query only when the first run fails or its answer does not fit. Both forms become
 * TableRow values, whose accessors hide which one was read. A TableRow owns no text: it points
 * into the parsed JSON or the raw output, so a callback must copy whatever it keeps.
 */
#include "internal/parser/antigravity_sqlite.h"

#include <climits>
#include <optional>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/parser/sqlite.h"

namespace tavoro::parser {

namespace json = base::json;

namespace {

// The longest TAB line accepted, 65536 bytes without its line ending.
constexpr size_t kMaxTabLine = 64 * 1024;

bool columnFits(const json::Value* v, ColumnKind kind) {
  // A missing member passes like a null, and the accessors later read it as "", 0 or false.
  if (v == nullptr || v->IsNull()) return true;
  switch (kind) {
    case ColumnKind::kText: return v->IsString();
    case ColumnKind::kInteger: return v->IsNumber() && v->Int64().has_value();
    case ColumnKind::kFlag: return true;
  }
  return false;
}

// The rows of a JSON answer, or nothing when any row does not have the table's shape.
std::optional<std::vector<TableRow>> jsonRows(const json::Value& answer, const std::vector<SQLiteColumn>& columns) {
  if (!answer.IsArray()) return std::nullopt;
  std::vector<TableRow> rows;
  rows.reserve(answer.AsArray().size());
  for (const json::Value& row : answer.AsArray()) {
    if (!row.IsObject()) return std::nullopt;
    for (const SQLiteColumn& column : columns) {
      if (!columnFits(row.Get(column.name), column.kind)) return std::nullopt;
    }
    rows.push_back(TableRow::FromJSON(row.AsObject(), columns));
  }
  return rows;
}

// Splits at TAB into at most n fields, the last keeping any further TAB.
std::vector<std::string_view> splitFields(std::string_view line, size_t n) {
  std::vector<std::string_view> fields;
  // With n = 4, "b\tB\t2\t0\tmore" gives "b", "B", "2" and "0\tmore". A line with fewer TABs gives
  // fewer fields, which the caller checks.
  while (fields.size() + 1 < n) {
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) break;
    fields.push_back(line.substr(0, tab));
    line.remove_prefix(tab + 1);
  }
  fields.push_back(line);
  return fields;
}

void readTabAnswer(std::string_view out, size_t n, const TableRowFn& on_row) {
  while (!out.empty()) {
    size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    // A last line without a line feed is still read.
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An overlong line ends the reading, whereas a short one is only skipped; rows already
    // delivered stand.
    if (line.size() > kMaxTabLine) return;
    std::vector<std::string_view> fields = splitFields(line, n);
    if (fields.size() < n) continue;
    on_row(TableRow::FromFields(std::move(fields)));
  }
}

}  // namespace

TableRow TableRow::FromJSON(const json::Object& row, const std::vector<SQLiteColumn>& columns) {
  TableRow out;
  out.from_json_ = true;
  for (const SQLiteColumn& column : columns) out.json_.push_back(row.Find(column.name));
  return out;
}

TableRow TableRow::FromFields(std::vector<std::string_view> fields) {
  TableRow out;
  out.fields_ = std::move(fields);
  return out;
}

std::string_view TableRow::text(size_t column) const {
  if (!from_json_) return column < fields_.size() ? fields_[column] : std::string_view();
  const json::Value* v = column < json_.size() ? json_[column] : nullptr;
  return v != nullptr && v->IsString() ? std::string_view(v->AsString()) : std::string_view();
}

// A TAB field without a leading digit, such as "-3" or "", gives 0.
int64_t TableRow::leadingInteger(size_t column) const {
  if (from_json_) {
    const json::Value* v = column < json_.size() ? json_[column] : nullptr;
    return v != nullptr && v->IsNumber() ? v->Int64().value_or(0) : 0;
  }
  std::string_view field = base::TrimSpace(text(column));
  int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 a 7
    // still fits and gives INT64_MAX exactly, while an 8 returns here.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;  // a damaged row must not overflow
    value = value * 10 + digit;
  }
  return value;
}

bool TableRow::flag(size_t column) const {
  if (!from_json_) return base::TrimSpace(text(column)) == "1";
  const json::Value* v = column < json_.size() ? json_[column] : nullptr;
  if (v == nullptr) return false;
  if (v->IsBool()) return v->AsBool();
  // A number that has no double value counts as on.
  if (v->IsNumber()) return v->Double().value_or(1) != 0;
  if (v->IsString()) return base::TrimSpace(v->AsString()) == "1";
  return false;
}

void readSQLiteTable(std::string_view sqlite_path, std::string_view db_path, const SQLiteTable& table,
                     std::string_view where, const TableRowFn& on_row) {
  const std::string json_query = table.json_query + std::string(where);
  if (auto out = runSQLiteQueryWithTimeout(sqlite_path, db_path, json_query, true, kSQLiteMetadataTimeout)) {
    if (base::TrimSpace(*out).empty()) return;
    if (auto answer = json::Parse(base::TrimSpace(*out))) {
      if (auto rows = jsonRows(*answer, table.columns)) {
        // The rows are used up here, while the answer they point into is still in scope.
        for (const TableRow& row : *rows) on_row(row);
        return;
      }
    }
  }
  const std::string tab_query = table.tab_query + std::string(where);
  auto out = runSQLiteQueryWithTimeout(sqlite_path, db_path, tab_query, false, kSQLiteMetadataTimeout);
  if (!out) return;
  readTabAnswer(*out, table.columns.size(), on_row);
}

std::string tabSafeColumn(std::string_view column) {
  return fmt::format("replace(replace(replace(ifnull({},''), char(9), ' '), char(10), ' '), char(13), ' ')", column);
}

}  // namespace tavoro::parser
