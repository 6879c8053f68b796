// Reading an agent's SQLite database through the sqlite3 program: read-only, no start-up file of the
// user, no shell, under a deadline.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tavoro::parser {

inline constexpr std::chrono::milliseconds kSQLiteMetadataTimeout{5000};
inline constexpr std::chrono::milliseconds kSQLiteHistoryTimeout{15000};

// Runs one query and returns what sqlite3 wrote to standard output: JSON rows with json_mode, else
// TAB-separated rows without a header. A timeout of zero or less means kSQLiteMetadataTimeout. A
// failure to start, a non-zero exit or the deadline (the program is then killed; the error Is
// base::ErrDeadlineExceeded()) is an error that carries sqlite3's standard error text.
base::Result<std::string> runSQLiteQueryWithTimeout(std::string_view sqlite_path, std::string_view db_path,
                                                    std::string_view query, bool json_mode,
                                                    std::chrono::milliseconds timeout);

// A SQL string literal: single quotes around the value, quotes inside doubled. sqlite3 cannot bind
// parameters from its command line, so identifiers from agents' files reach a query only this way;
// a value holding NUL is refused.
base::Result<std::string> sqlQuote(std::string_view value);

}  // namespace tavoro::parser
