#include "internal/installer/hook_entries.h"

#include <gtest/gtest.h>

#include "internal/installer/hook_command_line.h"

namespace tavoro::installer {
namespace {

namespace json = base::json;

json::Array parseList(std::string_view text) {
  auto value = json::Parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value->AsArray() : json::Array{};
}

std::string compact(const json::Array& list) { return json::Write(json::Value(list)); }

const std::string kNew = formatHookCommand("/new/tavoro", "claude-code", "Stop");
const std::string kOld = formatHookCommand("/old/tavoro", "claude-code", "Stop");

TEST(UpsertMatcherHook, CasesInOneTable) {
  struct Case {
    std::string name, target, list, want;
    bool changed;
  };
  const std::string own = "{\"type\":\"command\",\"command\":\"" + kNew + "\"}";
  const std::string old = "{\"type\":\"command\",\"command\":\"" + kOld + "\",\"timeout\":5}";
  const std::string codex_cmd = formatHookCommand("/new/tavoro", "codex", "Stop");
  const std::string codex_own = "{\"type\":\"command\",\"command\":\"" + codex_cmd + "\"}";
  const std::string other = "{\"matcher\":\"*\",\"hooks\":[{\"type\":\"command\",\"command\":\"lint\"}]}";
  const Case cases[] = {
      {"empty list gains a group", "claude-code", "[]", "[{\"hooks\":[" + own + "],\"matcher\":\"\"}]", true},
      {"foreign group stays first", "claude-code", "[" + other + "]",
       "[" + other + ",{\"hooks\":[" + own + "],\"matcher\":\"\"}]", true},
      {"current entry is left alone", "claude-code", "[{\"matcher\":\"\",\"hooks\":[" + own + "]}]",
       "[{\"matcher\":\"\",\"hooks\":[" + own + "]}]", false},
      {"old executable rewritten in place, other members kept", "claude-code",
       "[{\"matcher\":\"x\",\"hooks\":[{\"command\":\"lint\"}," + old + "]}]",
       "[{\"matcher\":\"x\",\"hooks\":[{\"command\":\"lint\"},{\"type\":\"command\",\"command\":\"" + kNew +
           "\",\"timeout\":5}]}]",
       true},
      {"type shell repaired", "claude-code",
       "[{\"matcher\":\"\",\"hooks\":[{\"type\":\"shell\",\"command\":\"" + kNew + "\"}]}]",
       "[{\"matcher\":\"\",\"hooks\":[" + own + "]}]", true},
      {"second copy and its emptied group dropped", "claude-code",
       "[{\"matcher\":\"\",\"hooks\":[" + own + "]},{\"matcher\":\"\",\"hooks\":[" + old + "]}]",
       "[{\"matcher\":\"\",\"hooks\":[" + own + "]}]", true},
      {"non-groups pass through", "claude-code", "[1,\"x\",{\"hooks\":5}]",
       "[1,\"x\",{\"hooks\":5},{\"hooks\":[" + own + "],\"matcher\":\"\"}]", true},
      {"codex new group has no matcher", "codex", "[]", "[{\"hooks\":[" + codex_own + "]}]", true},
      {"codex blank matcher dropped once the entry is met", "codex",
       "[{\"matcher\":\"\",\"hooks\":[{\"command\":\"lint\"}]},{\"matcher\":\"  \",\"hooks\":[" + codex_own + "]}]",
       "[{\"matcher\":\"\",\"hooks\":[{\"command\":\"lint\"}]},{\"hooks\":[" + codex_own + "]}]", true},
  };
  for (const Case& c : cases) {
    const std::string command = c.target == "codex" ? codex_cmd : kNew;
    const json::Array input = parseList(c.list);
    const ListEdit edit = upsertMatcherHook(input, c.target, "Stop", command);
    EXPECT_EQ(compact(edit.list), compact(parseList(c.want))) << c.name;
    EXPECT_EQ(edit.changed, c.changed) << c.name;
    EXPECT_EQ(compact(input), compact(parseList(c.list))) << c.name << ": input must stay as it was";
  }
}

TEST(RemoveMatcherHook, DropsOnlyOwnEntriesForThatEvent) {
  const std::string prompt = formatHookCommand("/x/tavoro", "claude-code", "UserPromptSubmit");
  const json::Array list = parseList("[{\"matcher\":\"m\",\"hooks\":[{\"command\":\"lint\"},{\"command\":\"" + kOld +
                                     "\"}]},{\"matcher\":\"\",\"hooks\":[{\"command\":\"" + kNew +
                                     "\"}]},{\"hooks\":[{\"command\":\"" + prompt + "\"}]}]");
  const ListEdit edit = removeMatcherHook(list, "claude-code", "Stop");
  EXPECT_TRUE(edit.changed);
  EXPECT_EQ(compact(edit.list), compact(parseList("[{\"matcher\":\"m\",\"hooks\":[{\"command\":\"lint\"}]},{\"hooks\":[{"
                                                  "\"command\":\"" + prompt + "\"}]}]")));
  EXPECT_FALSE(removeMatcherHook(edit.list, "claude-code", "Stop").changed);
  EXPECT_EQ(findMatcherHookCommand(list, "claude-code", "Stop"), kOld);
  EXPECT_EQ(findMatcherHookCommand(edit.list, "claude-code", "Stop"), "");
}

TEST(FlatHooks, UpsertWithAndWithoutType) {
  const std::string cmd = formatHookCommand("/new/tavoro", "cursor", "stop");
  const json::Array shell = parseList("[{\"command\":\"other\"},{\"type\":\"shell\",\"command\":\"" + cmd + "\"}]");
  const ListEdit cursor = upsertFlatHook(shell, "cursor", "stop", cmd, false);
  EXPECT_FALSE(cursor.changed) << "Cursor entries need no type";
  const ListEdit typed = upsertFlatHook(shell, "cursor", "stop", cmd, true);
  EXPECT_TRUE(typed.changed);
  EXPECT_EQ(compact(typed.list),
            compact(parseList("[{\"command\":\"other\"},{\"type\":\"command\",\"command\":\"" + cmd + "\"}]")));

  const ListEdit added = upsertFlatHook(parseList("[]"), "cursor", "stop", cmd, false);
  EXPECT_EQ(compact(added.list), compact(parseList("[{\"command\":\"" + cmd + "\"}]")));
  const ListEdit removed = removeFlatHook(typed.list, "cursor", "stop");
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(compact(removed.list), "[{\"command\":\"other\"}]");
  EXPECT_EQ(findFlatHookCommand(typed.list, "cursor", "stop"), cmd);
}

TEST(CursorVersion, ValidOnlyForNumbersOfAtLeastOne) {
  struct Case {
    std::string config;
    bool valid;
  };
  const Case cases[] = {{"{}", false},          {"{\"version\":null}", false}, {"{\"version\":0}", false},
                        {"{\"version\":\"1\"}", false}, {"{\"version\":0.5}", false}, {"{\"version\":true}", false},
                        {"{\"version\":1}", true},  {"{\"version\":2}", true},     {"{\"version\":1.5}", true},
                        {"{\"version\":1.0}", true}};
  for (const Case& c : cases) {
    json::Object config = json::Parse(c.config)->AsObject();
    EXPECT_EQ(hasValidCursorVersion(config), c.valid) << c.config;
    EXPECT_EQ(ensureCursorVersion(config), !c.valid) << c.config;
    EXPECT_TRUE(hasValidCursorVersion(config)) << c.config;
  }
}

TEST(Fields, ObjectAndArrayShapes) {
  const json::Object config = json::Parse("{\"h\":{\"a\":1},\"n\":null,\"s\":\"x\",\"l\":[1]}")->AsObject();
  EXPECT_EQ(ensureObjectField(config, "h")->size(), 1u);
  EXPECT_TRUE(ensureObjectField(config, "n")->empty());
  EXPECT_TRUE(ensureObjectField(config, "missing")->empty());
  EXPECT_EQ(ensureObjectField(config, "s").error().message(), "expected \"s\" to be a JSON object");
  EXPECT_EQ(getSliceField(config, "l")->size(), 1u);
  EXPECT_TRUE(getSliceField(config, "n")->empty());
  EXPECT_EQ(getSliceField(config, "s").error().message(), "expected JSON array");
}

TEST(MissingBinaryPaths, OnlyPathsThatCannotBeFound) {
  EXPECT_EQ(missingBinaryPaths({"tavoro", "", "/bin/sh", "/no/such/tavoro", "C:\\no\\t.exe"}),
            (std::vector<std::string>{"/no/such/tavoro", "C:\\no\\t.exe"}));
}

}  // namespace
}  // namespace tavoro::installer
