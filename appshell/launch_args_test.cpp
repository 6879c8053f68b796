/*
 * Checks the argument parser against a table of command lines and the LaunchArgs each must give.
 */
#include "appshell/launch_args.h"

#include <gtest/gtest.h>

namespace tavoro::appshell {
namespace {

struct Case {
  std::vector<std::string> args;
  LaunchArgs want;
};

TEST(ParseLaunchArguments, Table) {
  // The first word of each row stands for the program path, which the parser skips. A field left
  // out of the wanted value keeps its default, so the row also checks that the option did not set
  // it.
  const std::vector<Case> cases = {
      {{"Tavoro"}, {}},
      {{"Tavoro", "--silent", "--open"}, {.silent = false}},
      {{"Tavoro", "--open", "--silent"}, {.silent = true}},
      {{"Tavoro", "--url", "http://127.0.0.1:5/", "--token", " t\n"}, {.url = "http://127.0.0.1:5", .token = "t"}},
      {{"Tavoro", "--url", " http://127.0.0.1:5 "}, {.url = " http://127.0.0.1:5 "}},
      {{"Tavoro", "--open", "--tab", " settings "}, {.tab = "settings"}},
      {{"Tavoro", "--tab"}, {}},
      {{"Tavoro", "--TAB", "x", "-silent", "extra"}, {}},
      // A value is consumed even when it looks like an option.
      {{"Tavoro", "--tab", "--silent"}, {.tab = "--silent"}},
  };
  for (const Case& c : cases) {
    const LaunchArgs got = ParseLaunchArguments(c.args);
    // Names the row in a failure message, since the expectations below are shared by all rows.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(got.url, c.want.url);
    EXPECT_EQ(got.token, c.want.token);
    EXPECT_EQ(got.tab, c.want.tab);
    EXPECT_EQ(got.silent, c.want.silent);
  }
}

}  // namespace
}  // namespace tavoro::appshell
