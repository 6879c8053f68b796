/*
 * These tests pin down how the policy is loaded, cleaned, changed and written back as policy.json,
 * and how its rules, keys and paths are compared. The file tests share a fixture that gives each
 * one its own temporary home. They mostly follow the same route: put text on disk, call one
 * operation, then check both its result and what the file now holds. One test starts this same
 * binary again as several child processes, which a global environment turns into writers before
 * any test runs in them. The remaining tests work on in-memory policies and plain strings.
 */
#include "internal/policy/policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/process.h"
#include "internal/base/time.h"

namespace tavoro::policy {
namespace {

using namespace std::chrono_literals;

// The home directory below the temporary root is not created by SetUp, so a test that never calls
// writeFile also covers a home that does not exist yet.
class PolicyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/policy_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/home";
    path_ = home_ + "/policy.json";
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  // A failed ASSERT in here returns from this helper only; the calling test is marked as failed
  // but keeps running.
  void writeFile(const std::string& content) {
    ASSERT_TRUE(base::MkdirAll(home_).has_value());
    ASSERT_TRUE(base::WriteFileAtomic(path_, content).has_value());
  }
  // The marker text lets a before-and-after comparison tell a file that does not exist from one
  // that exists and is empty.
  std::string readFile() {
    auto content = base::ReadFile(path_);
    return content ? *content : "<missing>";
  }

  std::string root_;
  std::string home_;
  std::string path_;
};

TEST_F(PolicyFileTest, MissingOrBlankFileOrEmptyObjectGivesDefaults) {
  // The null entry comes first, while no file has been written. It needs the cast because a braced
  // list must have one element type, and a bare nullptr has its own. White space counts as no
  // settings here, whereas a file of zero bytes is treated as damage in
  // DamagedFileIsReportedAndKept.
  for (const char* content : {static_cast<const char*>(nullptr), " \n\t", "{}", "null"}) {
    if (content != nullptr) writeFile(content);
    LoadResult loaded = LoadFrom(home_);
    ASSERT_TRUE(loaded.status.has_value()) << loaded.status.error().message();
    EXPECT_FALSE(loaded.policy.FrontendEnabled);
    EXPECT_EQ(loaded.policy.UploadMode, "auto");
    EXPECT_TRUE(loaded.policy.DefaultAllowProjectBox);
    EXPECT_TRUE(loaded.policy.NotificationsEnabled);
    EXPECT_TRUE(loaded.policy.ProjectRules.empty());
    EXPECT_TRUE(loaded.policy.SessionDecisions.empty());
  }
}

TEST_F(PolicyFileTest, LoadKeepsWhatTheFileSays) {
  // The input mixes unknown members with unknown values for known members. The first must not make
  // loading fail; the second ("ASK", "maybe") must come through unchanged.
  // default_allow_project_box is left out and so keeps its default of true.
  writeFile(R"({"frontend_enabled": true, "upload_mode": "ASK", "notifications_enabled": false,
    "unknown_member": [1, 2], "project_rules": [{"path": "/w", "decision": "maybe"}],
    "session_decisions": {"codex:1": {"session_key": "codex:1", "decision": "allow", "extra": 1}}})");
  LoadResult loaded = LoadFrom(home_);
  ASSERT_TRUE(loaded.status.has_value()) << loaded.status.error().message();
  EXPECT_TRUE(loaded.policy.FrontendEnabled);
  EXPECT_EQ(loaded.policy.UploadMode, "ASK");
  EXPECT_FALSE(loaded.policy.NotificationsEnabled);
  EXPECT_TRUE(loaded.policy.DefaultAllowProjectBox);
  // This has to be an ASSERT, because the next line indexes the first rule and would read past the
  // end of an empty vector.
  ASSERT_EQ(loaded.policy.ProjectRules.size(), 1u);
  EXPECT_EQ(loaded.policy.ProjectRules[0].Decision, "maybe");
  ASSERT_EQ(loaded.policy.SessionDecisions.count("codex:1"), 1u);
  EXPECT_EQ(loaded.policy.SessionDecisions.at("codex:1").Decision, "allow");

  // Unknown texts go back to the file as they were.
  ASSERT_TRUE(Save(home_, loaded.policy).has_value());
  // The second load reads what Save wrote, so a value normalized on either the way out or the way
  // in would show up here.
  LoadResult again = LoadFrom(home_);
  EXPECT_EQ(again.policy.UploadMode, "ASK");
  EXPECT_EQ(again.policy.ProjectRules[0].Decision, "maybe");
}

TEST_F(PolicyFileTest, EmptyUploadModeLoadsAsAuto) {
  // Only the empty text is replaced by the default; an unknown one such as "ASK" is kept, as the
  // test above shows.
  writeFile(R"({"upload_mode": ""})");
  EXPECT_EQ(LoadFrom(home_).policy.UploadMode, "auto");
}

// A damaged file is reported, the defaults apply, and no operation overwrites it.
TEST_F(PolicyFileTest, DamagedFileIsReportedAndKept) {
  const char* damaged[] = {
      "{\"frontend_enabled\": true, \"upload_mode\": \"manual\"",  // cut off
      "{\"frontend_enabled\": \"yes\", \"upload_mode\": \"manual\"}",
      "[\"not\", \"an\", \"object\"]",
      "{\"project_rules\": {\"path\": \"/w\"}}",
      "{\"session_decisions\": {\"k\": 5}}",
      "{\"disabled_agents\": \"codex\"}",
      "\x01\x02 binary",
      "",  // cut to nothing by a crash before its data reached the disk
  };
  for (const char* content : damaged) {
    writeFile(content);
    LoadResult loaded = LoadFrom(home_);
    EXPECT_FALSE(loaded.status.has_value()) << content;
    // The first two inputs carry readable members that differ from the defaults, frontend_enabled
    // or upload_mode "manual". Comparing with a fresh Policy proves that nothing parsed before or
    // beside the damage leaks into the result.
    EXPECT_EQ(loaded.policy, Policy{}) << content;

    EXPECT_FALSE(SanitizeAndSave(home_).has_value()) << content;
    EXPECT_FALSE(EnsureFrontendInitialized(home_).has_value()) << content;
    bool called = false;
    // The callback records that it ran. Update must fail on loading, before the change is applied,
    // or a change based on defaults would replace the user's file.
    auto updated = Update(home_, [&](Policy& p) {
      called = true;
      p.UploadMode = "auto";
      return base::Status{};
    });
    EXPECT_FALSE(updated.has_value()) << content;
    EXPECT_FALSE(called) << content;
    // The bytes are compared after all three writing operations have been tried, so one check
    // covers them together.
    EXPECT_EQ(readFile(), content);
  }
}

TEST_F(PolicyFileTest, UnreadableFileIsAnError) {
  ASSERT_TRUE(base::MkdirAll(path_).has_value());  // a directory where the file should be
  LoadResult loaded = LoadFrom(home_);
  EXPECT_FALSE(loaded.status.has_value());
  EXPECT_EQ(loaded.policy, Policy{});
  EXPECT_FALSE(Update(home_, [](Policy&) { return base::Status{}; }).has_value());
}

// The expected text fixes member order, indentation and the final newline. It also shows which
// members vanish when empty: a rule always writes "path", even as "", but drops an empty
// project_key, project_name or updated_at, and deleted_remote appears only when true.
TEST_F(PolicyFileTest, SaveWritesTheFileFormat) {
  Policy p;
  p.FrontendEnabled = true;
  p.UploadMode = "ask";
  p.PausedUntil = "2030-01-02T03:04:05Z";
  p.OnboardingCompleted = true;
  p.CustomRedactTerms = {"Acme", "re:<id>&"};
  p.ProjectRules = {{"/work/app/", "", "App", "allow", ""},
                    {"", "github.com/o/r", "", "deny", "2026-01-01T00:00:00Z"}};
  // "codex:b" is inserted before "codex:a", while the expected file lists a first: session
  // decisions are written in key order, not in order of insertion.
  p.SessionDecisions["codex:b"] = {"codex:b", "codex", "b", "", "", "deny", true, ""};
  p.SessionDecisions["codex:a"] = {"codex:a", "codex", "a",   "/w",
                                   "W",       "allow", false, "2026-01-01T00:00:00Z"};
  p.AgentOverrides["cursor"] = {"/Applications/Cursor.app", "", true, ""};
  p.DisabledAgents = {"workbuddy"};
  // With the mask cleared, the modes checked below can only come from the code under test; a mask
  // of 077 would hide a file created with 0666. The mask belongs to the whole process, so it is
  // restored before the first ASSERT can leave the test.
  const mode_t old_umask = umask(0);
  auto saved = Save(home_, p);
  umask(old_umask);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();

  EXPECT_EQ(readFile(), R"({
  "frontend_enabled": true,
  "upload_mode": "ask",
  "default_allow_project_box": true,
  "notifications_enabled": true,
  "paused_until": "2030-01-02T03:04:05Z",
  "auto_start": false,
  "onboarding_completed": true,
  "custom_redact_terms": [
    "Acme",
    "re:\u003cid\u003e\u0026"
  ],
  "project_rules": [
    {
      "path": "/work/app",
      "project_name": "App",
      "decision": "allow"
    },
    {
      "path": "",
      "project_key": "github.com/o/r",
      "decision": "deny",
      "updated_at": "2026-01-01T00:00:00Z"
    }
  ],
  "session_decisions": {
    "codex:a": {
      "session_key": "codex:a",
      "agent_type": "codex",
      "session_id": "a",
      "workspace_path": "/w",
      "project_name": "W",
      "decision": "allow",
      "updated_at": "2026-01-01T00:00:00Z"
    },
    "codex:b": {
      "session_key": "codex:b",
      "agent_type": "codex",
      "session_id": "b",
      "decision": "deny",
      "deleted_remote": true
    }
  },
  "agent_overrides": {
    "cursor": {
      "app_path": "/Applications/Cursor.app",
      "auto_scan": true
    }
  },
  "disabled_agents": [
    "workbuddy"
  ]
}
)");
  auto file = base::Stat(path_);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->mode, 0600u);
  auto dir = base::Stat(home_);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->mode, 0700u);

  LoadResult loaded = LoadFrom(home_);
  ASSERT_TRUE(loaded.status.has_value());
  // The loaded policy equals the saved one except for the first rule's path, which is stored
  // without its trailing separator: "/work/app/" becomes "/work/app".
  Policy want = p;
  want.ProjectRules[0].Path = "/work/app";
  EXPECT_EQ(loaded.policy, want);
}

TEST_F(PolicyFileTest, SaveReplacesAnOpenModeFileWithMode0600) {
  writeFile("{}");
  // The existing file is opened up to 0644 first, to show that Save does not carry the old mode
  // over to the new content.
  ASSERT_TRUE(base::Chmod(path_, 0644).has_value());
  ASSERT_TRUE(Save(home_, Policy{}).has_value());
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
  // Only the file and the lock stay behind: no temporary is left.
  auto entries = base::ListDir(home_);
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Vector comparison depends on order, so this also relies on the directory listing being sorted
  // by name.
  EXPECT_EQ(names, (std::vector<std::string>{"policy.json", "policy.lock"}));
}

TEST_F(PolicyFileTest, SanitizeAndSaveWritesOnlyWhenSomethingChanged) {
  // Each entry needs one kind of cleaning: a trailing separator, a temporary key on a rule that
  // has a path, agent names that differ only in case and spaces, an empty name, and overrides with
  // a blank agent or a blank path. One rule, one disabled agent and one override remain.
  writeFile(R"({"project_rules": [{"path": "/work/app/", "project_key": "general", "decision": "allow"}],
    "disabled_agents": [" Codex", "codex", ""],
    "agent_overrides": {"Cursor": {"app_path": "/Applications/Cursor.app/"}, " ": {"app_path": "/x"},
                        "codex": {"app_path": "  "}}})");
  auto written = SanitizeAndSave(home_);
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(*written);
  const Policy p = LoadFrom(home_).policy;
  ASSERT_EQ(p.ProjectRules.size(), 1u);
  EXPECT_EQ(p.ProjectRules[0].Path, "/work/app");
  EXPECT_EQ(p.ProjectRules[0].ProjectKey, "");
  // Loading turns both a missing and an empty key into "", so the raw text is searched to show
  // that the member itself is gone.
  EXPECT_EQ(readFile().find("project_key"), std::string::npos);
  EXPECT_EQ(p.DisabledAgents, std::vector<std::string>{"codex"});
  ASSERT_EQ(p.AgentOverrides.size(), 1u);
  EXPECT_EQ(p.AgentOverrides.at("cursor").AppPath, "/Applications/Cursor.app");

  // Cleaning must be stable: a second run over its own output finds nothing to do. The returned
  // flag matters here, since rewriting identical bytes would pass the text comparison.
  const std::string before = readFile();
  written = SanitizeAndSave(home_);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(*written);
  EXPECT_EQ(readFile(), before);
}

TEST_F(PolicyFileTest, SanitizeAndSaveWithoutFileWritesNothing) {
  // A missing file is a success with the answer false, not an error, and the defaults are not
  // written out.
  auto written = SanitizeAndSave(home_);
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(*written);
  EXPECT_FALSE(base::Exists(path_));
}

TEST_F(PolicyFileTest, EnsureFrontendInitialized) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    // Whether the file was written is judged by its text, so a file that appears where there was
    // none counts as written.
    bool want_written;
    const char* want_mode;
    bool want_auto_start;
  };
  // An upload mode is reset to "auto" only while frontend_enabled is not yet true; in the third
  // case it is, so "manual" stays and the file is untouched. In the last case
  // auto_start_configured protects the false auto_start, while "ask" and the disabled
  // notifications are still reset.
  const Case cases[] = {
      {"first start", nullptr, true, "auto", true},
      {"unmanaged manual becomes auto", R"({"upload_mode": "manual"})", true, "auto", true},
      {"managed manual kept", R"({"frontend_enabled": true, "upload_mode": "manual"})", false, "manual",
       false},
      {"start-at-login choice kept",
       R"({"upload_mode": "ask", "auto_start": false, "auto_start_configured": true, "notifications_enabled": false})",
       true, "auto", false},
  };
  // The home is removed in every round, or the first-start case would be the only one to begin
  // from a known state.
  for (const Case& c : cases) {
    (void)base::RemoveAll(home_);
    if (c.file != nullptr) writeFile(c.file);
    const std::string before = readFile();
    auto p = EnsureFrontendInitialized(home_);
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().message();
    EXPECT_TRUE(p->FrontendEnabled) << c.name;
    EXPECT_EQ(p->UploadMode, c.want_mode) << c.name;
    EXPECT_EQ(p->AutoStart, c.want_auto_start) << c.name;
    EXPECT_EQ(readFile() != before, c.want_written) << c.name;
    // The returned policy was checked above; this reload checks that the stored one agrees with
    // it.
    const Policy stored = LoadFrom(home_).policy;
    EXPECT_TRUE(stored.FrontendEnabled) << c.name;
    EXPECT_TRUE(stored.NotificationsEnabled) << c.name;
    EXPECT_EQ(stored.UploadMode, c.want_mode) << c.name;
  }
}

// The steps build on each other: the first two must leave no file behind, so the third starts from
// defaults and its single rule is at index 0.
TEST_F(PolicyFileTest, UpdateSavesOnlyChanges) {
  // A change that changes nothing creates no file.
  auto same = Update(home_, [](Policy&) { return base::Status{}; });
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(base::Exists(path_));

  // A failing change writes nothing.
  auto failed = Update(home_, [](Policy& p) {
    // The change is made to a policy in memory before the error is returned, so the test shows
    // that a half-finished edit is thrown away.
    p.UploadMode = "manual";
    return base::Status(base::Fail(base::Error("refused")));
  });
  ASSERT_FALSE(failed.has_value());
  // The callback's error reaches the caller with its message unaltered.
  EXPECT_EQ(failed.error().message(), "refused");
  EXPECT_FALSE(base::Exists(path_));

  auto changed = Update(home_, [](Policy& p) {
    UpsertProjectRule(p, {"/work/app/", "", "", "deny", ""});
    return base::Status{};
  });
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->ProjectRules.at(0).Path, "/work/app");
  // The rule was given no time, and UpsertProjectRule fills one in. Equality therefore also shows
  // that the returned policy carries the same time stamp that went to disk.
  EXPECT_EQ(LoadFrom(home_).policy, *changed);
}

// Each child process adds its own session decisions through Update while the others do the same.
constexpr int kWriters = 8;
// With 8 writers this makes 160 separate read-change-write cycles on one file.
constexpr int kDecisionsPerWriter = 20;

// Parent and children run in different processes and must arrive at the same keys, so both use
// this function. Writer "3" and index 7 give "codex:writer-3-7", and no two writers share a key.
std::string writerKey(const std::string& writer, int i) {
  return "codex:writer-" + writer + "-" + std::to_string(i);
}

// Polls every millisecond and gives up after 60 seconds. The steady clock keeps the limit correct
// when the system time is changed.
bool waitForFile(const std::string& path) {
  for (auto give_up = std::chrono::steady_clock::now() + 60s; !base::Exists(path);) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A child started by EightProcessesLoseNoDecision: adds its own decisions once all writers are ready,
// then ends the process before any test runs.
class PolicyWriterChild : public ::testing::Environment {
 public:
  void SetUp() override {
    // In an ordinary run the variable is unset and the environment does nothing.
    const std::string home = base::Getenv("TAVORO_POLICY_CHILD_HOME");
    if (home.empty()) return;
    const std::string writer = base::Getenv("TAVORO_POLICY_CHILD_ID");
    // Returning instead of exiting would let the child go on to the selected test and start eight
    // more processes. The exit code is what the parent checks.
    std::exit(addOwnDecisions(home, writer) ? 0 : 1);
  }

 private:
  static bool addOwnDecisions(const std::string& home, const std::string& writer) {
    // The ready file must be written before waiting, because the parent creates "go" only after
    // looking for all the ready files. An inverted order would leave both sides waiting until the
    // time limit.
    if (!base::WriteFileAtomic(home + "/ready-" + writer, "") || !waitForFile(home + "/go")) return false;
    for (int i = 0; i < kDecisionsPerWriter; ++i) {
      // One Update per decision, and not one for all twenty, gives the processes many chances to
      // interleave. An update based on a stale copy would drop another writer's entry.
      auto updated = Update(home, [&](Policy& p) {
        const std::string key = writerKey(writer, i);
        // The six characters of "codex:" are cut off to get the session id: "codex:writer-3-7"
        // becomes "writer-3-7".
        p.SessionDecisions[key] = {key, "codex", key.substr(6), "", "", "allow", false, ""};
        return base::Status{};
      });
      if (!updated) {
        // The parent captures this output and prints it if the exit code is not 0.
        std::fprintf(stderr, "update: %s\n", updated.error().message().c_str());
        return false;
      }
    }
    return true;
  }
};

// Initializing this variable registers the environment before main runs, as GoogleTest needs it
// before RUN_ALL_TESTS. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kPolicyWriterChild =
    ::testing::AddGlobalTestEnvironment(new PolicyWriterChild);

TEST_F(PolicyFileTest, EightProcessesLoseNoDecision) {
  // The children write their ready files straight into this directory and do not create it
  // themselves.
  ASSERT_TRUE(base::MkdirAll(home_).has_value());
  auto self = base::ExecutablePath();
  ASSERT_TRUE(self.has_value());
  // The vector gets its full size up front, so each thread writes only its own element and nothing
  // is reallocated while threads run.
  std::vector<base::Result<base::ProcessResult>> results(kWriters, base::Fail(base::Error("not run")));
  std::vector<std::thread> runners;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value because the loop changes it while threads start. The rest is
    // captured by reference and stays alive until the joins below.
    runners.emplace_back([&, w] {
      base::ProcessOptions options;
      // The filter only has to select a test, so that the environment that does the work is set up.
      options.argv = {*self, "--gtest_filter=PolicyFileTest.EightProcessesLoseNoDecision"};
      options.env_set = {"TAVORO_POLICY_CHILD_HOME=" + home_, "TAVORO_POLICY_CHILD_ID=" + std::to_string(w)};
      // Longer than the 60 seconds a child waits for "go", so a child that is never released can
      // report its own failure first.
      options.timeout = 120s;
      results[w] = base::RunProcess(options);
    });
  }
  // Release all writers at once so their updates overlap.
  bool all_ready = true;
  for (int w = 0; w < kWriters; ++w)
    all_ready = all_ready && waitForFile(home_ + "/ready-" + std::to_string(w));
  // "go" is written even when a writer did not show up, so that the others can finish and the
  // joins do not have to wait for their time limits.
  const bool released = base::WriteFileAtomic(home_ + "/go", "").has_value();
  // All threads are joined before the first ASSERT. Leaving the test with a joinable std::thread
  // would end the whole process through std::terminate.
  for (auto& t : runners) t.join();
  ASSERT_TRUE(all_ready);
  ASSERT_TRUE(released);
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(results[w].has_value()) << results[w].error().message();
    EXPECT_EQ(results[w]->exit_code, 0) << results[w]->out << results[w]->err;
  }

  LoadResult loaded = LoadFrom(home_);
  ASSERT_TRUE(loaded.status.has_value()) << loaded.status.error().message();
  // The total catches lost and surplus entries; the loop below then names the writer and index of
  // any that are missing.
  EXPECT_EQ(loaded.policy.SessionDecisions.size(), static_cast<size_t>(kWriters * kDecisionsPerWriter));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kDecisionsPerWriter; ++i) {
      EXPECT_EQ(loaded.policy.SessionDecisions.count(writerKey(std::to_string(w), i)), 1u) << w << "/" << i;
    }
  }
  EXPECT_EQ(base::Stat(path_)->mode, 0600u);
}

// --- editing operations and keys --------------------------------------------------------------

TEST(PolicyRules, UpsertProjectRule) {
  Policy p;
  // All texts are trimmed, and the key "general:tmp" is dropped because it is a temporary one on a
  // rule that has a path.
  UpsertProjectRule(p, {" /work/app/ ", " general:tmp ", " App ", "allow", "2026-01-01T00:00:00Z"});
  ASSERT_EQ(p.ProjectRules.size(), 1u);
  EXPECT_EQ(p.ProjectRules[0], (ProjectRule{"/work/app", "", "App", "allow", "2026-01-01T00:00:00Z"}));

  // The same path with a trailing separator replaces the rule.
  UpsertProjectRule(p, {"/work/app", "", "", "deny", ""});
  ASSERT_EQ(p.ProjectRules.size(), 1u);
  EXPECT_EQ(p.ProjectRules[0].Decision, "deny");
  // An empty update time is replaced by a generated one, so only its format can be checked.
  EXPECT_TRUE(base::ParseRFC3339(p.ProjectRules[0].UpdatedAt).has_value()) << p.ProjectRules[0].UpdatedAt;

  // Windows paths match regardless of case and separator direction.
  UpsertProjectRule(p, {"C:\\Work\\App\\", "", "", "allow", "t1"});
  UpsertProjectRule(p, {"c:/work/app", "", "", "deny", "t2"});
  ASSERT_EQ(p.ProjectRules.size(), 2u);
  // The rule is replaced in its old position and takes the new spelling, with forward slashes
  // turned into backslashes.
  EXPECT_EQ(p.ProjectRules[1], (ProjectRule{"c:\\work\\app", "", "", "deny", "t2"}));

  // Path-less rules are matched by their key; a sibling path is a new rule.
  UpsertProjectRule(p, {"", " github.com/o/r ", "R", "allow", "t3"});
  UpsertProjectRule(p, {"", "github.com/o/r", "R2", "deny", "t4"});
  // "/work/apple" begins with "/work/app" but is a different directory, so whole paths must be
  // compared, not prefixes.
  UpsertProjectRule(p, {"/work/apple", "", "", "allow", "t5"});
  UpsertProjectRule(p, {"", "", "", "allow", "t6"});  // no path, no key: appended
  ASSERT_EQ(p.ProjectRules.size(), 5u);
  EXPECT_EQ(p.ProjectRules[2], (ProjectRule{"", "github.com/o/r", "R2", "deny", "t4"}));
  EXPECT_EQ(p.ProjectRules[3].Path, "/work/apple");
}

TEST(PolicyRules, RemoveProjectRule) {
  Policy p;
  UpsertProjectRule(p, {"/work/app", "general", "", "allow", "t"});
  UpsertProjectRule(p, {"", "general", "", "deny", "t"});
  UpsertProjectRule(p, {"", "github.com/o/r", "", "deny", "t"});
  UpsertProjectRule(p, {"D:\\Src", "", "", "deny", "t"});
  EXPECT_FALSE(RemoveProjectRule(p, "  "));
  // The first rule lost its "general" key when it was added because it has a path. The key
  // therefore removes only the rule without a path.
  EXPECT_TRUE(RemoveProjectRule(p, " general "));
  ASSERT_EQ(p.ProjectRules.size(), 3u);
  EXPECT_EQ(p.ProjectRules[0].Path, "/work/app");
  EXPECT_TRUE(RemoveProjectRule(p, "/work/app/"));
  EXPECT_TRUE(RemoveProjectRule(p, "d:/src"));
  EXPECT_FALSE(RemoveProjectRule(p, "/work"));
  ASSERT_EQ(p.ProjectRules.size(), 1u);
  EXPECT_EQ(p.ProjectRules[0].ProjectKey, "github.com/o/r");
}

TEST(PolicyRules, MarkSessionsDeletedRemote) {
  Policy p;
  p.SessionDecisions["codex:1"] = {"codex:1", "codex", "1", "/w", "W", "allow", false, "old"};
  const base::Time now = *base::ParseRFC3339("2026-03-04T05:06:07.5+01:00");
  // The expected time is in UTC with the fraction cut off: 05:06:07.5+01:00 becomes 04:06:07Z.
  // Keys are split at the first colon, so "abc:def" stays whole as a session id, and "bare" yields
  // neither agent nor id. The blank key adds nothing.
  MarkSessionsDeletedRemote(p, {" codex:1 ", "claude-code:abc:def", "bare", "  "}, now);
  ASSERT_EQ(p.SessionDecisions.size(), 3u);
  EXPECT_EQ(p.SessionDecisions.at("codex:1"),
            (SessionDecision{"codex:1", "codex", "1", "/w", "W", "deny", true, "2026-03-04T04:06:07Z"}));
  EXPECT_EQ(p.SessionDecisions.at("claude-code:abc:def"),
            (SessionDecision{"claude-code:abc:def", "claude-code", "abc:def", "", "", "deny", true,
                             "2026-03-04T04:06:07Z"}));
  EXPECT_EQ(p.SessionDecisions.at("bare"),
            (SessionDecision{"bare", "", "", "", "", "deny", true, "2026-03-04T04:06:07Z"}));
}

TEST(PolicyRules, AgentOverrides) {
  Policy p;
  UpsertAgentOverride(p, "  ", {"/x", "", false, ""});
  EXPECT_TRUE(p.AgentOverrides.empty());
  // The agent name is trimmed and lowercased to form the map key. The paths are cleaned too, but
  // "~" is kept and not expanded.
  UpsertAgentOverride(p, " Cursor ", {"/Applications/Cursor.app/", " ~/.cursor//hooks.json ", true, "t1"});
  ASSERT_EQ(p.AgentOverrides.count("cursor"), 1u);
  EXPECT_EQ(p.AgentOverrides.at("cursor"),
            (AgentOverride{"/Applications/Cursor.app", "~/.cursor/hooks.json", true, "t1"}));
  UpsertAgentOverride(p, "codex", {"/opt/codex", "", false, ""});
  EXPECT_FALSE(p.AgentOverrides.at("codex").UpdatedAt.empty());
  // Both paths empty clears the agent's override.
  UpsertAgentOverride(p, "CURSOR", {" ", "", false, ""});
  EXPECT_EQ(p.AgentOverrides.count("cursor"), 0u);
  EXPECT_FALSE(RemoveAgentOverride(p, "cursor"));
  EXPECT_FALSE(RemoveAgentOverride(p, ""));
  EXPECT_TRUE(RemoveAgentOverride(p, " Codex"));
  EXPECT_TRUE(p.AgentOverrides.empty());
}

TEST(PolicyRules, DisabledAgents) {
  Policy p;
  p.DisabledAgents = {" Cursor", "codex"};
  EXPECT_TRUE(p.IsAgentDisabled("cursor"));
  EXPECT_TRUE(p.IsAgentDisabled(" CODEX "));
  EXPECT_FALSE(p.IsAgentDisabled(""));
  EXPECT_FALSE(p.IsAgentDisabled("antigravity"));
  // A blank name changes nothing at all: even the untidy " Cursor" stays as it was. The next call,
  // with a real name, cleans and sorts the whole list.
  SetAgentDisabled(p, "  ", true);
  EXPECT_EQ(p.DisabledAgents, (std::vector<std::string>{" Cursor", "codex"}));
  SetAgentDisabled(p, "Antigravity", true);
  EXPECT_EQ(p.DisabledAgents, (std::vector<std::string>{"antigravity", "codex", "cursor"}));
  SetAgentDisabled(p, "CODEX", false);
  SetAgentDisabled(p, "cursor", true);
  EXPECT_EQ(p.DisabledAgents, (std::vector<std::string>{"antigravity", "cursor"}));
}

TEST(PolicyKeys, SessionKey) {
  EXPECT_EQ(SessionKey("codex", ""), "");
  EXPECT_EQ(SessionKey("codex", "   "), "");
  // Without an agent the key is the session id alone, with no leading colon; without a session id
  // there is no key.
  EXPECT_EQ(SessionKey("", "abc"), "abc");
  EXPECT_EQ(SessionKey(" codex ", "\tabc "), "codex:abc");
}

TEST(PolicyKeys, TemporaryProjectKeys) {
  for (const char* key : {"", "  ", "general", "General", " GENERAL:tmp ", "general:"}) {
    EXPECT_TRUE(IsTemporaryProjectKey(key)) << key;
  }
  // "general" must be the whole key or be followed by a colon, so "generalize" and "general-x" are
  // ordinary keys.
  for (const char* key : {"generalize", "general-x", "github.com/o/r", "x:general"}) {
    EXPECT_FALSE(IsTemporaryProjectKey(key)) << key;
  }
  // The explicit variant differs for an empty key, which names no project but was not marked as
  // temporary either.
  EXPECT_FALSE(isExplicitTemporaryProjectKey(""));
  EXPECT_TRUE(isExplicitTemporaryProjectKey(" General:abc"));
}

TEST(PolicyKeys, IsPaused) {
  const base::Time now = *base::ParseRFC3339("2026-05-01T12:00:00Z");
  auto paused = [&](const char* until) {
    Policy p;
    p.PausedUntil = until;
    return IsPaused(p, now);
  };
  EXPECT_FALSE(paused(""));
  EXPECT_FALSE(paused("2026-05-01T11:59:59Z"));
  // The end time is exclusive: at exactly that moment the pause is over, while a quarter of a
  // second later, as in the next case, it is still on.
  EXPECT_FALSE(paused("2026-05-01T12:00:00Z"));
  EXPECT_TRUE(paused("2026-05-01T12:00:00.25Z"));
  EXPECT_TRUE(paused(" 2026-05-01T14:30:00+02:00 "));  // 12:30 UTC
  // Text that is not a time counts as not paused.
  EXPECT_FALSE(paused("tomorrow"));
  Policy future;
  future.PausedUntil = base::FormatRFC3339UTC(base::Now() + 1h);
  EXPECT_TRUE(IsPaused(future, base::Time{}));
}

TEST(PolicyPaths, CleanRulePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {" /work//app/./sub/../ ", "/work/app"},
      {"/", "/"},
      {"rel/../..", ".."},
      {"C:\\Users\\Dev\\", "C:\\Users\\Dev"},
      {"c:/work/../src", "c:\\src"},
      {"\\\\server\\share\\dir", "\\server\\share\\dir"},
      {"//server/share", "\\server\\share"},
  };
  // In "rel/../.." the first ".." cancels "rel" and the second has nothing left to cancel, so ".."
  // remains. A path that starts with two separators comes out with one.
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanRulePath(in), want) << in;
  // Cleaning leaves a network path with a single leading backslash, which no longer counts as a
  // Windows path. The check therefore has to be made on the text before it is cleaned.
  EXPECT_FALSE(isWindowsPath(cleanRulePath("\\\\server\\share")));
  EXPECT_TRUE(isWindowsPath("//server"));
  EXPECT_TRUE(isWindowsPath(" z:"));
  EXPECT_FALSE(isWindowsPath("/c:"));
  EXPECT_FALSE(isWindowsPath("c"));
}

TEST(PolicyPaths, EqualRulePath) {
  EXPECT_TRUE(equalRulePath("/work/app/", "/work/./app"));
  // Case matters for paths without a drive letter, but not for those with one, as the next line
  // shows.
  EXPECT_FALSE(equalRulePath("/Work/App", "/work/app"));
  EXPECT_TRUE(equalRulePath("C:\\Work\\App", "c:/work/app/"));
  EXPECT_TRUE(equalRulePath("", "  "));
  EXPECT_FALSE(equalRulePath("", "/"));
}

}  // namespace
}  // namespace tavoro::policy
