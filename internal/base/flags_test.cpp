#include "internal/base/flags.h"

#include <gtest/gtest.h>

#include "internal/base/text_io.h"

namespace tavoro::base {
namespace {

// The options of an install-like command.
struct InstallOptions {
  std::string targets;
  std::string binary;
  bool dry_run = true;  // overwritten by the default at definition
  bool once = false;
  int64_t days = -1;
  FlagSet fs{"install"};

  InstallOptions() {
    fs.String("targets", &targets, "all", "comma-separated targets or 'all'");
    fs.String("binary", &binary, "", "path to tavoro binary");
    fs.Bool("dry-run", &dry_run, false, "preview changes without writing files");
    fs.Bool("once", &once, true, "flush queued events once and exit");
    fs.Int("days", &days, 30, "lookback days for automatic initial sync");
  }
};

constexpr const char* kInstallDefaults =
    "  --binary string\n"
    "    \tpath to tavoro binary\n"
    "  --days int\n"
    "    \tlookback days for automatic initial sync (default 30)\n"
    "  --dry-run\n"
    "    \tpreview changes without writing files\n"
    "  --once\n"
    "    \tflush queued events once and exit (default true)\n"
    "  --targets string\n"
    "    \tcomma-separated targets or 'all' (default \"all\")\n";

TEST(FlagSet, DefinitionsStoreDefaults) {
  InstallOptions o;
  EXPECT_EQ(o.targets, "all");
  EXPECT_EQ(o.binary, "");
  EXPECT_FALSE(o.dry_run);
  EXPECT_TRUE(o.once);
  EXPECT_EQ(o.days, 30);
}

TEST(FlagSet, ParsesValueFormsAndStops) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string targets;
    std::string binary;
    bool dry_run;
    bool once;
    int64_t days;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {"next argument and equals", {"-targets", "codex", "--binary=/b=c"}, "codex", "/b=c", false, true, 30, {}},
      {"switches", {"--dry-run", "-once=false"}, "all", "", true, false, 30, {}},
      {"switch forms", {"-dry-run=T", "--once=0"}, "all", "", true, false, 30, {}},
      {"value looks like option", {"--binary", "--dry-run"}, "all", "--dry-run", false, true, 30, {}},
      {"empty value after equals", {"--targets="}, "", "", false, true, 30, {}},
      {"stops at first non-option", {"-days", "7", "extra", "--dry-run"}, "all", "", false, true, 7, {"extra", "--dry-run"}},
      {"single dash is no option", {"-", "--dry-run"}, "all", "", false, true, 30, {"-", "--dry-run"}},
      {"double dash ends options", {"--dry-run", "--", "--once=false"}, "all", "", true, true, 30, {"--once=false"}},
      {"last one wins", {"-days", "1", "-days=2"}, "all", "", false, true, 2, {}},
      {"integer bases", {"-days=0x1F"}, "all", "", false, true, 31, {}},
      {"octal", {"-days", "010"}, "all", "", false, true, 8, {}},
      {"underscores and sign", {"-days", "-1_000"}, "all", "", false, true, -1000, {}},
      {"int64 minimum", {"-days", "-9223372036854775808"}, "all", "", false, true, INT64_MIN, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallOptions o;
    o.fs.AcceptArgs();
    base::StringOutput err;
    ASSERT_TRUE(o.fs.Parse(c.args, err).has_value()) << err.str();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(o.targets, c.targets);
    EXPECT_EQ(o.binary, c.binary);
    EXPECT_EQ(o.dry_run, c.dry_run);
    EXPECT_EQ(o.once, c.once);
    EXPECT_EQ(o.days, c.days);
    EXPECT_EQ(o.fs.Args(), c.rest);
  }
}

TEST(FlagSet, ComplaintsUseGoTextsFollowedByOptionList) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--targets", "a", "--nope=1"}, "flag provided but not defined: --nope"},
      {{"--bogus"}, "flag provided but not defined: --bogus"},
      {{"--days", "x"}, "invalid value \"x\" for flag --days: parse error"},
      {{"-days", "abc"}, "invalid value \"abc\" for flag -days: parse error"},
      {{"-days=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -days: value out of range"},
      {{"-days", "1__0"}, "invalid value \"1__0\" for flag -days: parse error"},
      {{"-days", "0x"}, "invalid value \"0x\" for flag -days: parse error"},
      {{"-days", ""}, "invalid value \"\" for flag -days: parse error"},
      {{"--binary"}, "flag needs an argument: --binary"},
      {{"-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error"},
      {{"--dry-run="}, "invalid boolean value \"\" for --dry-run: parse error"},
      {{"stray", "--dry-run"}, "unexpected argument 'stray'"},
      {{"--days", "7", "extra"}, "unexpected argument 'extra'"},
      {{"-", "--dry-run"}, "unexpected argument '-'"},
      {{"--dry-run", "--", "--once=false"}, "unexpected argument '--once=false'"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& [args, complaint] : cases) {
    SCOPED_TRACE(complaint);
    InstallOptions o;
    base::StringOutput err;
    auto st = o.fs.Parse(args, err);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), complaint);
    EXPECT_FALSE(Is(st.error(), ErrHelp()));
    EXPECT_EQ(err.str(), complaint + "\nUsage of install:\n" + kInstallDefaults);
  }
}

TEST(FlagSet, HelpRequestPrintsOnlyTheOptionList) {
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    SCOPED_TRACE(help);
    InstallOptions o;
    base::StringOutput err;
    auto st = o.fs.Parse({"--dry-run", help, "--once=false"}, err);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(Is(st.error(), ErrHelp()));
    EXPECT_EQ(err.str(), std::string("Usage of install:\n") + kInstallDefaults);
  }
}

TEST(FlagSet, OneLetterSwitchKeepsHelpOnItsLine) {
  bool verbose = false;
  std::string s;
  FlagSet fs("");
  fs.Bool("v", &verbose, false, "talk more\nand more");
  fs.String("s", &s, "x", "short text");
  base::StringOutput out;
  fs.PrintDefaults(out);
  EXPECT_EQ(out.str(),
            "  --s string\n    \tshort text (default \"x\")\n"
            "  --v\ttalk more\n    \tand more\n");

  base::StringOutput err;
  EXPECT_FALSE(fs.Parse({"-q"}, err).has_value());
  EXPECT_EQ(err.str().substr(0, err.str().find('\n', err.str().find('\n') + 1) + 1),
            "flag provided but not defined: -q\nUsage:\n");
}

TEST(FlagSet, CountRefusesNegativeValues) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;  // empty: accepted
    int64_t days;
  };
  const Case cases[] = {
      {{"--days=-5"}, "invalid value \"-5\" for flag --days: must not be negative", 0},
      {{"-days", "-1"}, "invalid value \"-1\" for flag -days: must not be negative", 0},
      {{"--days", "0"}, "", 0},
      {{"--days", "12"}, "", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    int64_t days = -1;
    FlagSet fs("sync");
    fs.Count("days", &days, 30, "lookback days");
    base::StringOutput err;
    auto st = fs.Parse(c.args, err);
    if (c.complaint.empty()) {
      ASSERT_TRUE(st.has_value()) << err.str();
      EXPECT_EQ(days, c.days);
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.complaint);
    EXPECT_EQ(err.str(), c.complaint + "\nUsage of sync:\n  --days int\n    \tlookback days (default 30)\n");
  }
}

}  // namespace
}  // namespace tavoro::base
