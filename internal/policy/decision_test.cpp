#include "internal/policy/decision.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/base/time.h"

namespace tavoro::policy {
namespace {

using namespace std::chrono_literals;

// The broad-parent test reads the user's home from the environment; pin it for every test here.
class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = getenv("HOME")) saved_home_ = home;
    setenv("HOME", "/Users/dev", 1);
  }
  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_home_;
};

const base::Time kNow = *base::ParseRFC3339("2026-05-01T12:00:00Z");

struct PolicyBuilder {
  Policy p;
  PolicyBuilder& managed(std::string mode) {
    p.FrontendEnabled = true;
    p.UploadMode = std::move(mode);
    return *this;
  }
  PolicyBuilder& unmanaged(std::string mode) {
    p.FrontendEnabled = false;
    p.UploadMode = std::move(mode);
    return *this;
  }
  PolicyBuilder& session(std::string key, std::string decision, bool deleted_remote = false) {
    p.SessionDecisions[key] = {key, "", "", "", "", std::move(decision), deleted_remote, ""};
    return *this;
  }
  PolicyBuilder& rule(std::string path, std::string decision, std::string key = "") {
    p.ProjectRules.push_back({std::move(path), std::move(key), "", std::move(decision), ""});
    return *this;
  }
  PolicyBuilder& pausedFor(std::chrono::seconds d) {
    p.PausedUntil = base::FormatRFC3339UTC(kNow + d);
    return *this;
  }
};

// The facts of one event; by default a Codex session in /work/app of a repository project.
struct Input {
  std::string agent = "codex";
  std::string session_id = "s1";
  std::string parent_id;
  std::string workspace = "/work/app";
  std::string project_key = "github.com/o/app";

  Input& agentIs(std::string v) {
    agent = std::move(v);
    return *this;
  }
  Input& session(std::string v) {
    session_id = std::move(v);
    return *this;
  }
  Input& parent(std::string v) {
    parent_id = std::move(v);
    return *this;
  }
  Input& in(std::string v) {
    workspace = std::move(v);
    return *this;
  }
  Input& key(std::string v) {
    project_key = std::move(v);
    return *this;
  }
};

Input event() { return Input(); }

struct DecisionCase {
  const char* name;
  Policy policy;
  Input input;
  std::string_view want;
};

TEST_F(DecisionTest, EvaluateHookWithParent) {
  const std::vector<DecisionCase> cases = {
      // Remembered decisions.
      {"own deny beats parent allow",
       PolicyBuilder().managed("auto").session("codex:s1", "deny").session("codex:p", "allow").p,
       event().parent("p"), kHookDeny},
      {"parent allow in ask mode", PolicyBuilder().managed("ask").session("codex:p", "allow").p,
       event().parent(" p "), kHookAllow},
      {"own unknown text falls to parent",
       PolicyBuilder().managed("auto").session("codex:s1", "Allow").session("codex:p", "deny").p,
       event().parent("p"), kHookDeny},
      {"unknown texts fall through to the mode",
       PolicyBuilder().managed("ask").session("codex:s1", "later").p, event(), kHookHoldPending},
      {"deleted remotely beats allow", PolicyBuilder().managed("auto").session("codex:s1", "allow", true).p,
       event(), kHookDeny},
      {"blank agent keys by session id", PolicyBuilder().managed("ask").session("s1", "allow").p,
       event().agentIs(" "), kHookAllow},
      {"other agent's decision does not apply",
       PolicyBuilder().managed("ask").session("cursor:s1", "allow").p, event(), kHookHoldPending},
      {"empty ids skip remembered decisions",
       PolicyBuilder().managed("auto").session("", "deny").session("codex", "deny").p,
       event().session("").parent(" "), kHookAllow},
      // Pause.
      {"pause denies even unmanaged", PolicyBuilder().unmanaged("auto").pausedFor(60s).p, event(), kHookDeny},
      {"pause keeps remembered allow",
       PolicyBuilder().managed("auto").pausedFor(60s).session("codex:s1", "allow").p, event(), kHookAllow},
      {"expired pause", PolicyBuilder().managed("auto").pausedFor(-1s).p, event(), kHookAllow},
      // Console management and manual mode.
      {"unmanaged allows despite manual and deny rule",
       PolicyBuilder().unmanaged("manual").rule("/work/app", "deny").p, event(), kHookAllow},
      {"manual before rules", PolicyBuilder().managed("manual").rule("/work/app", "allow").p, event(),
       kHookDeny},
      // Project rules by path.
      {"longest rule wins", PolicyBuilder().managed("ask").rule("/work", "allow").rule("/work/app", "deny").p,
       event().in("/work/app/sub"), kHookDeny},
      {"sibling with shared prefix",
       PolicyBuilder().managed("ask").rule("/work", "allow").rule("/work/app", "deny").p,
       event().in("/work/apple"), kHookAllow},
      {"first of duplicate rules",
       PolicyBuilder().managed("ask").rule("/work/x", "allow").rule("/work/x/", "deny").p,
       event().in("/work/x/y"), kHookAllow},
      {"home rule does not cover below", PolicyBuilder().managed("ask").rule("/Users/dev", "allow").p,
       event().in("/Users/dev/code"), kHookHoldPending},
      {"home rule covers the home", PolicyBuilder().managed("ask").rule("/Users/dev/", "allow").p,
       event().in("/Users/dev"), kHookAllow},
      {"below the home is not broad", PolicyBuilder().managed("ask").rule("/Users/dev/code", "allow").p,
       event().in("/Users/dev/code/app"), kHookAllow},
      {"other user folder is broad", PolicyBuilder().managed("ask").rule("/home/other", "deny").p,
       event().in("/home/other/app"), kHookHoldPending},
      {"one-level rule covers below", PolicyBuilder().managed("ask").rule("/opt", "allow").p,
       event().in("/opt/tools/app"), kHookAllow},
      {"root rule only covers the root", PolicyBuilder().managed("ask").rule("/", "allow").p,
       event().in("/srv"), kHookHoldPending},
      {"windows rule ignores case and separators", PolicyBuilder().managed("ask").rule("C:\\Work", "deny").p,
       event().in("c:/work/App"), kHookDeny},
      {"windows user folder is broad", PolicyBuilder().managed("ask").rule("C:\\Users\\dev", "deny").p,
       event().in("C:\\Users\\dev\\proj"), kHookHoldPending},
      {"unknown rule decision ignored", PolicyBuilder().managed("auto").rule("/work", "block").p, event(),
       kHookAllow},
      // Temporary and repository keys.
      {"temporary key needs the exact path",
       PolicyBuilder().managed("ask").rule("/work/app", "allow").rule("", "deny", "general").p,
       event().in("/work/app/sub").key("general"), kHookDeny},
      {"temporary key with the exact path",
       PolicyBuilder().managed("ask").rule("/work/app", "allow").rule("", "deny", "general").p,
       event().in("/work/app/").key("General"), kHookAllow},
      {"repository key rule",
       PolicyBuilder().managed("ask").rule("/other", "allow").rule("", "deny", "github.com/o/app").p,
       event().in("/elsewhere"), kHookDeny},
      {"key rule without workspace", PolicyBuilder().managed("ask").rule("", "allow", "github.com/o/app").p,
       event().in("").key(" github.com/o/app "), kHookAllow},
      // Upload mode.
      {"auto allows", PolicyBuilder().managed("auto").p, event(), kHookAllow},
      {"ask holds", PolicyBuilder().managed("ask").p, event(), kHookHoldPending},
      {"capitalised Auto holds", PolicyBuilder().managed("Auto").p, event(), kHookHoldPending},
      {"empty mode holds", PolicyBuilder().managed("").p, event(), kHookHoldPending},
      {"capitalised MANUAL holds", PolicyBuilder().managed("MANUAL").p, event(), kHookHoldPending},
  };
  for (const DecisionCase& c : cases) {
    const Input& in = c.input;
    EXPECT_EQ(EvaluateHookWithParent(in.agent, in.session_id, in.parent_id, in.workspace, c.policy,
                                     in.project_key, kNow),
              c.want)
        << c.name;
  }
}

TEST_F(DecisionTest, ZeroTimeIsNow) {
  Policy p = PolicyBuilder().managed("auto").p;
  p.PausedUntil = base::FormatRFC3339UTC(base::Now() + 1h);
  EXPECT_EQ(EvaluateHookWithParent("codex", "s", "", "/w", p, "", base::Time{}), kHookDeny);
}

TEST_F(DecisionTest, MatchProjectRuleReturnsTheCleanedPath) {
  Policy p = PolicyBuilder().rule(" /work//app/ ", "allow").rule("", "deny", " github.com/o/r ").p;
  p.ProjectRules[0].ProjectName = "App";
  auto by_path = MatchProjectRule(p, "/work/app/src", "");
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(*by_path, (ProjectRule{"/work/app", "", "App", "allow", ""}));

  auto by_key = MatchProjectRule(p, "/elsewhere", "github.com/o/r");
  ASSERT_TRUE(by_key.has_value());
  EXPECT_EQ(by_key->ProjectKey, " github.com/o/r ");  // as stored

  EXPECT_FALSE(MatchProjectRule(p, "/elsewhere", "  ").has_value());
  EXPECT_FALSE(MatchProjectRule(p, "", "").has_value());
  EXPECT_FALSE(MatchProjectRule(Policy{}, "/work/app", "k").has_value());
}

TEST_F(DecisionTest, BroadParentPaths) {
  for (const char* path : {"/", "/home", "/root", "/Users", "/users", "/home/x", "/Users/x/", "/users/x",
                           "/Users/dev", "C:", "c:\\", "C:\\Users", "c:/users/x", "D:\\USERS\\x\\"}) {
    EXPECT_TRUE(isBroadParentRulePath(path)) << path;
  }
  for (const char* path : {"", "/opt", "/root/x", "/home/x/y", "/Users/dev/code", "C:\\Work",
                           "C:\\Users\\x\\y", "/srv/users", "\\\\server\\share"}) {
    EXPECT_FALSE(isBroadParentRulePath(path)) << path;
  }
  unsetenv("HOME");
  EXPECT_FALSE(isBroadParentRulePath("/opt/dev"));
  setenv("HOME", "/opt/dev", 1);
  EXPECT_TRUE(isBroadParentRulePath("/opt/dev/"));
}

TEST_F(DecisionTest, SameOrChildPath) {
  struct Case {
    const char* path;
    const char* rule;
    bool want;
  };
  const Case cases[] = {
      {"/work/app", "/work/app/", true},
      {"/work/app/x", "/work/app", true},
      {"/work/apple", "/work/app", false},
      {"/work", "/work/app", false},
      {"/anything", "/", true},
      {"", "/", false},
      {"/x", "", false},
      {"C:\\Work\\App", "c:/work", true},
      {"c:\\workshop", "C:\\Work", false},
      {"C:\\Work", "c:\\work\\", true},
      {"/work/app", "/Work/App", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSameOrChildPath(c.path, c.rule), c.want) << c.path << " under " << c.rule;
}

}  // namespace
}  // namespace tavoro::policy
