/*
 * Table and example checks for recognising injected blocks and for flattening message content.
 * They call the functions directly on literal text or parsed JSON, with no fixture or files.
 */
#include "internal/parser/codex_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavoro::parser {
namespace {

TEST(IsCodexInjectedBoilerplate, RecognisesInjectedBlocksByTheirOpening) {
  struct Case {
    std::string text;
    bool want;
  };
  // The false rows are near misses: a known phrase in mid-sentence, a tag one letter short of its
  // prefix, and texts that are empty once trimmed.
  for (const Case& c : std::vector<Case>{
           {"  \n<ENVIRONMENT_CONTEXT>\n<cwd>/src</cwd>", true},
           {"# AGENTS.md instructions for /src\n...", true},
           {"<permissions instructions>x", true},
           {"<instructions>", true},
           {"<skills_instructions>", true},
           {"<S\u212AILLS_INSTRUCTIONS>", true},  // Unicode lower case: the Kelvin sign is a k
           {"<SKILLS_INSTRUCTIONS>", true},
           {"<collaboration_mode>plan", true},
           {"<app-context>", true},
           {"<user_instructions>", true},
           {"<turn_aborted>", true},
           {"Please read the AGENTS.md instructions first", false},
           {"<environment_contex", false},
           {"", false},
           {" \t ", false},
       }) {
    EXPECT_EQ(IsCodexInjectedBoilerplate(c.text), c.want) << c.text;
  }
}

TEST(ExtractCodexMessageText, JoinsObjectPartsAndSkipsTheRest) {
  // JSON that doesn't parse is reported here and passed on as nullptr, so the failed result is
  // never dereferenced.
  auto text = [](std::string_view json_text) {
    auto v = base::json::Parse(json_text);
    EXPECT_TRUE(v) << json_text;
    return ExtractCodexMessageText(v ? &*v : nullptr);
  };
  // The bare string and the number are not objects, and the blank text counts as empty, so two
  // pieces remain, each already trimmed before joining.
  EXPECT_EQ(text(R"([{"type":"output_text","text":" first "},"bare",{"output_text":"second"},{"text":"  "},7])"),
            "first\nsecond");
  EXPECT_EQ(text(R"("  plain  ")"), "plain");
  EXPECT_EQ(text(R"({"text":"an object"})"), "");
  EXPECT_EQ(text("[]"), "");
  EXPECT_EQ(ExtractCodexMessageText(nullptr), "");
}

}  // namespace
}  // namespace tavoro::parser
