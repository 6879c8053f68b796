// Reading one table of an agent's SQLite database in two passes: the JSON answer of sqlite3 first,
// then, when that fails or does not decode, a TAB-separated answer with NULLs and line breaks
// neutralised. The Antigravity and WorkBuddy metadata readers read every table this way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"

namespace tavoro::parser {

enum class ColumnKind {
  kText,     // a JSON string or null
  kInteger,  // a JSON integer or null
  kFlag,     // any JSON value
};

struct SQLiteColumn {
  std::string name;  // the member name in the JSON answer
  ColumnKind kind = ColumnKind::kText;
};

struct SQLiteTable {
  std::string json_query;
  std::string tab_query;  // the same columns in the same order, each text column wrapped
  std::vector<SQLiteColumn> columns;
};

// One row of either answer. Column indexes follow SQLiteTable::columns.
class TableRow {
 public:
  static TableRow FromJSON(const base::json::Object& row, const std::vector<SQLiteColumn>& columns);
  static TableRow FromFields(std::vector<std::string_view> fields);

  // A text column as stored ("" for NULL), untrimmed.
  std::string_view text(size_t column) const;
  // A count: the JSON integer, or the value of the leading decimal digits of the trimmed field.
  int64_t leadingInteger(size_t column) const;
  // A switch: a non-zero JSON number (or true), or a trimmed field that is exactly "1".
  bool flag(size_t column) const;

 private:
  std::vector<const base::json::Value*> json_;  // by column, nullptr for a missing member
  std::vector<std::string_view> fields_;
  bool from_json_ = false;
};

using TableRowFn = std::function<void(const TableRow&)>;

// Hands every row, in order, to on_row. `where` is appended to both queries as it is (the caller
// quotes any value in it). A table that cannot be read in either form yields no rows; nothing is
// reported. An empty JSON answer is a table without rows and is not asked again.
void readSQLiteTable(std::string_view sqlite_path, std::string_view db_path, const SQLiteTable& table,
                     std::string_view where, const TableRowFn& on_row);

// "replace(replace(replace(ifnull(<column>,''), char(9), ' '), char(10), ' '), char(13), ' ')": a NULL
// reads as "" and TAB, line feed and carriage return as spaces, so a row stays one line of fields.
std::string tabSafeColumn(std::string_view column);

}  // namespace tavoro::parser
