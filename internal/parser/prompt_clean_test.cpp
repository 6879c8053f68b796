#include "internal/parser/prompt_clean.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavoro::parser {
namespace {

struct Case {
  std::string in, want;
};

TEST(CleanClaudePrompt, DropsScaffoldingKeepsTypedText) {
  const std::vector<Case> cases = {
      {"", ""},
      {"  plain question  ", "plain question"},
      {" \n\t ", ""},
      {"if a > b then  \n", "if a > b then"},
      {" use <div> for <system-reminder> ", "use <div> for <system-reminder>"},
      {"<system-reminder>\nstale todo\n</system-reminder>\nfix the test", "fix the test"},
      {"<SYSTEM-REMINDER kind=\"x\">a</System-Reminder>b<local-command-stdout>out</local-command-stdout>", "b"},
      {"<command-name>/clear</command-name>\n<command-message>clear</command-message>\n<command-args></command-args>",
       ""},
      {"<command-name>/review</command-name><command-args>pr 12</command-args> and also check docs",
       "<command-name>/review</command-name><command-args>pr 12</command-args> and also check docs"},
      {"<local-command-caveat>caveat</local-command-caveat><command-name>/x</command-name>", ""},
      {"<system-reminder>only</system-reminder>", ""},
      {"<system-reminder>unclosed tail", "<system-reminder>unclosed tail"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanClaudePrompt(c.in), c.want) << c.in;
}

TEST(CleanAntigravityPrompt, FirstUserRequest) {
  const std::vector<Case> cases = {
      {"<USER_REQUEST>\n  first  \n</USER_REQUEST><USER_REQUEST>second</USER_REQUEST>", "first"},
      {"<ADDITIONAL_METADATA>cursor at 3</ADDITIONAL_METADATA>\n<user_request>do it</user_request>", "do it"},
      {"<ADDITIONAL_METADATA>x</ADDITIONAL_METADATA> stray </USER_REQUEST> text", "stray  text"},
      {"no tags", "no tags"},
      {"\n  a > b  \n", "a > b"},
      {"  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanAntigravityPrompt(c.in), c.want) << c.in;
}

TEST(CleanWorkBuddyPrompt, FirstUserQuery) {
  const std::vector<Case> cases = {
      {"<system_instruction>rules</system_instruction><user_query id=\"1\">\n 重构这个函数 \n</user_query>",
       "重构这个函数"},
      {"<cb_summary>old</cb_summary><system-reminder>r</system-reminder>ask <user_query>x", "ask x"},
      {"<User_Query a=1>", ""},
      {"  no tags > here ", "no tags > here"},
      {"\t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanWorkBuddyPrompt(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavoro::parser
