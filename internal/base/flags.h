// Command options in the manner of Go's flag package: one or two dashes, a value as the next argument
// or after "=", switches by bare name or "=true"/"=false", parsing stops at the first non-option or
// after "--". Problems are reported with Go's texts, naming the option as it was typed, and the option
// list. A word left after the options is refused unless the set accepts plain arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/text_io.h"

namespace tavoro::base {

// The error Parse returns for -h, -help or --help (the option list has been written, no complaint).
const Error& ErrHelp();

class FlagSet {
 public:
  // `name` heads the option list ("Usage of <name>:").
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Each definition stores the default in *target at once; Parse overwrites it when the option is given.
  void String(std::string name, std::string* target, std::string default_value, std::string usage);
  void Int(std::string name, int64_t* target, int64_t default_value, std::string usage);
  void Bool(std::string name, bool* target, bool default_value, std::string usage);
  // An Int that refuses a negative value.
  void Count(std::string name, int64_t* target, int64_t default_value, std::string usage);

  // Words after the options are kept in Args() instead of being refused.
  void AcceptArgs() { accept_args_ = true; }

  // On an undefined option, a bad or missing value or a help request, writes the complaint (none for
  // help) and the option list to `err` and returns the error.
  Status Parse(const std::vector<std::string>& args, base::Output& err);

  // The arguments after the options.
  const std::vector<std::string>& Args() const { return rest_; }

  // Every option in name order: "  --name type\n    \thelp (default X)\n".
  void PrintDefaults(base::Output& out) const;

 private:
  using Target = std::variant<std::string*, int64_t*, bool*>;
  struct Flag {
    std::string usage;
    std::string default_text;  // as the option list shows it
    Target target;
    bool non_negative = false;
  };
  void define(std::string name, std::string usage, std::string default_text, Target target);
  // Writes the complaint and the option list.
  Error fail(std::string message, base::Output& err) const;
  void printUsage(base::Output& err) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;  // ordered by name, as the option list shows them
  std::vector<std::string> rest_;
  bool accept_args_ = false;
};

}  // namespace tavoro::base
