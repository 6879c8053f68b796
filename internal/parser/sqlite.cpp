#include "internal/parser/sqlite.h"

#include <vector>

#include "internal/base/context.h"
#include "internal/base/process.h"
#include "internal/base/text.h"

namespace tavoro::parser {
namespace {

// "<what>" followed by sqlite3's own explanation when it gave one.
std::string withStderr(std::string what, std::string_view stderr_text) {
  std::string_view detail = base::TrimSpace(stderr_text);
  if (!detail.empty()) {
    what += ": ";
    what += detail;
  }
  return what;
}

}  // namespace

base::Result<std::string> runSQLiteQueryWithTimeout(std::string_view sqlite_path, std::string_view db_path,
                                                    std::string_view query, bool json_mode,
                                                    std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds::zero()) timeout = kSQLiteMetadataTimeout;
  if (db_path.empty() || db_path.find('\0') != std::string_view::npos) {
    return base::Fail(base::Errorf("sqlite3: invalid database path {}", base::Quote(db_path)));
  }
  // sqlite3 takes any argument that starts with "-" as an option and one that starts with "." as a
  // dot-command, so neither may begin a query.
  if (query.find('\0') != std::string_view::npos || query.starts_with("-") || query.starts_with(".")) {
    return base::Fail(base::Errorf("sqlite3: refused query {}", base::Quote(query.substr(0, 40))));
  }
  std::string db(db_path);
  if (db.starts_with("-")) db.insert(0, "./");

  base::ProcessOptions options;
  options.argv = {std::string(sqlite_path), "-init", "/dev/null", "-readonly"};
  if (json_mode) {
    options.argv.emplace_back("-json");
  } else {
    for (const char* arg : {"-list", "-noheader", "-separator", "\t"}) options.argv.emplace_back(arg);
  }
  options.argv.push_back(db);
  options.argv.emplace_back(query);
  options.timeout = timeout;

  auto run = base::RunProcess(options);
  if (!run) return base::Fail(base::Wrapf(run.error(), "sqlite3 {}", db));
  if (run->timed_out) {
    return base::Fail(base::Error::Tagged(
        base::ErrDeadlineExceeded(),
        withStderr(fmt::format("sqlite3 {}: killed after {} ms: {}", db, timeout.count(),
                               base::ErrDeadlineExceeded().message()),
                   run->err)));
  }
  if (run->term_signal != 0) {
    return base::Fail(base::Error(withStderr(fmt::format("sqlite3 {}: signal {}", db, run->term_signal), run->err)));
  }
  if (run->exit_code != 0) {
    return base::Fail(
        base::Error(withStderr(fmt::format("sqlite3 {}: exit status {}", db, run->exit_code), run->err)));
  }
  if (run->truncated) return base::Fail(base::Errorf("sqlite3 {}: output too large", db));
  return std::move(run->out);
}

base::Result<std::string> sqlQuote(std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return base::Fail(base::Error("sqlite3: value holds a NUL byte"));
  }
  std::string out = "'";
  for (char c : value) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

}  // namespace tavoro::parser
