#include "internal/parser/workbuddy_meta.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/path.h"
#include "internal/parser/antigravity_test_support.h"

namespace tavoro::parser {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::string_view kSchema =
    "CREATE TABLE spaces (id TEXT, name TEXT, primary_folder_path TEXT, create_folder_path TEXT);"
    "CREATE TABLE sessions (id TEXT, cwd TEXT, title TEXT, custom_title TEXT, model TEXT, is_playground INTEGER,"
    " space_id TEXT);";

class WorkBuddyMetaTest : public ::testing::Test {
 protected:
  std::string home() const { return dir_.at("home"); }
  std::string root(std::string_view name) const { return base::Join({home(), name}); }
  std::string workspace(std::string_view rel) const {
    std::string path = dir_.at(std::string("w/") + std::string(rel));
    EXPECT_TRUE(base::MkdirAll(path));
    return path;
  }
  void writeDisplayNames(std::string_view root_name, const std::string& json) {
    testing::WriteFile(base::Join({root(root_name), "workspace-display-names.json"}), json);
  }
  void writeDatabase(std::string_view root_name, std::string_view rows) {
    testing::CreateDatabase(base::Join({root(root_name), "workbuddy.db"}), std::string(kSchema) + std::string(rows));
  }

  TempDir dir_;
  ScopedEnv home_env_{"HOME", dir_.at("home")};
};

TEST_F(WorkBuddyMetaTest, RootsInOrderWithoutRepeats) {
  EXPECT_THAT(workBuddyConfigRoots("/h", {}), ElementsAre("/h/.workbuddy-ai", "/h/.workbuddy", "/h/.codebuddy"));
  EXPECT_THAT(workBuddyConfigRoots("/h", {"/H/.WorkBuddy/", " "}),
              ElementsAre("/H/.WorkBuddy", "/h/.workbuddy-ai", "/h/.codebuddy"));
  EXPECT_THAT(workBuddyConfigRoots("", {""}), IsEmpty());
}

TEST_F(WorkBuddyMetaTest, DisplayNamesKeepTheEarlierRoot) {
  writeDisplayNames(".workbuddy-ai", "\xEF\xBB\xBF" R"({"workspaces":{"k1":{"id":"1","path":"/w/app/","displayName":" App AI "},)"
                                      R"("/w/keyed":{"displayName":"From key"},"k3":{"path":"/w/blank","displayName":" "}}})");
  writeDisplayNames(".workbuddy", R"({"workspaces":{"k1":{"path":"/w/app","displayName":"App plain"},)"
                                  R"("k2":{"path":"/w/other","displayName":"Other"}}})");
  writeDisplayNames(".codebuddy", R"({"workspaces":)");
  WorkBuddyMetadata md = LoadWorkBuddyDisplayNames(home(), {});
  EXPECT_EQ(md.DisplayNamesByPath, (std::map<std::string, std::string, std::less<>>{
                                       {"/w/app", "App AI"}, {"/w/keyed", "From key"}, {"/w/other", "Other"}}));
  EXPECT_THAT(md.Sessions, IsEmpty());
}

TEST_F(WorkBuddyMetaTest, DatabasesLaterRootWins) {
  writeDatabase(".workbuddy-ai",
                "INSERT INTO spaces VALUES ('s1', 'Early', '/w/one', NULL), (NULL, 'nowhere', NULL, '  '),"
                " ('s2', 'Created', NULL, '/w/created/');"
                "INSERT INTO sessions VALUES ('a', '/w/one/', 'Early title', NULL, 'm1', 0, 's1');");
  writeDatabase(".codebuddy",
                "INSERT INTO spaces VALUES ('s1', 'Late', '/w/one', NULL);"
                "INSERT INTO sessions VALUES ('a', '/w/one', '  Plain   title ', '  ', ' m2 ', 1, 's1'),"
                " (' ', '/w/x', 'no id', NULL, NULL, 0, NULL);");
  WorkBuddyMetadata md = LoadWorkBuddyMetadata(home(), {});
  EXPECT_EQ(md.SpacesByID.at("s1"), (WorkBuddySpace{"s1", "Late", "/w/one"}));
  EXPECT_EQ(md.SpacesByID.at("s2").FolderPath, "/w/created");
  EXPECT_EQ(md.SpacesByPath.size(), 2u);
  EXPECT_EQ(md.Sessions.size(), 1u);
  EXPECT_EQ(md.Sessions.at("a"), (WorkBuddySessionMeta{"a", "/w/one", "Plain title", "m2", true, "s1"}));
}

TEST_F(WorkBuddyMetaTest, PlaygroundFolders) {
  struct Case {
    std::string path;
    bool playground;
  };
  for (const Case& c : std::vector<Case>{
           {"/Users/me/WorkBuddy/2026-01-02-03-04-05", true},
           {" /Users/me/workbuddy ai/2026-01-02-03-04-05/ ", true},
           {"/x/WORKBUDDY-AI/1999-12-31-23-59-59", true},
           {"/x/codebuddy/2026-01-02-03-04-05", true},
           {"/x/Other/2026-01-02-03-04-05", false},
           {"/x/WorkBuddy/2026-01-02-03-04", false},
           {"/x/WorkBuddy/2026-01-02-03-04-05/sub", false},
           {"/x/WorkBuddy/2026_01_02_03_04_05", false},
           {"/x/WorkBuddy/２026-01-02-03-04-05", false},
           {"2026-01-02-03-04-05", false},
           {"  ", false},
       }) {
    EXPECT_EQ(isWorkBuddyPlaygroundDir(c.path), c.playground) << c.path;
  }
}

TEST_F(WorkBuddyMetaTest, ResolveNamesSessionsFromTheirWorkspaces) {
  const std::string spaced = workspace("spaced");
  const std::string named = workspace("named");
  const std::string playground = workspace("WorkBuddy/2026-03-04-10-20-30");
  const std::string stamped_elsewhere = workspace("Downloads/2026-03-04-10-20-30");
  writeDisplayNames(".workbuddy", R"({"workspaces":{"a":{"path":")" + spaced + R"(","displayName":"Display"},)"
                                  R"("b":{"path":")" + named + R"(","displayName":"Only display"}}})");
  writeDatabase(".workbuddy",
                "INSERT INTO spaces VALUES ('sp', 'Space name', '" + spaced + "', NULL), ('other', 'Other space', "
                "'/w/elsewhere', NULL);"
                "INSERT INTO sessions VALUES ('in-space', '" + spaced + "', 'T', NULL, 'm', 0, NULL),"
                " ('in-named', '" + named + "', 'T', NULL, 'm', 0, 'other'),"
                " ('flagged', '" + named + "', 'Quick   try', NULL, 'm', 1, NULL),"
                " ('untitled', '', '', NULL, NULL, 0, NULL);");
  WorkBuddyMetadata md = LoadWorkBuddyMetadata(home(), {});

  struct Case {
    std::string name, session, cwd, fallback;
    std::string key, project_name, workspace;
  };
  for (const Case& c : std::vector<Case>{
           {"space under the folder beats display name", "in-space", "", "", "spaced", "Space name", spaced},
           {"display name beats the session's space", "in-named", "", "", "named", "Only display", named},
           {"playground flag", "flagged", "", "", "general", "临时会话 · Quick try", named},
           {"playground folder", "", playground, " Draft\n plan ", "general", "临时会话 · Draft plan", playground},
           {"playground folder without title", "", playground, "", "general", "临时会话", playground},
           {"stamp in another folder", "", stamped_elsewhere, "T", "2026-03-04-10-20-30", "2026-03-04-10-20-30",
            stamped_elsewhere},
           {"no folder, titled", "untitled", "", "Loose end", "general", "临时会话 · Loose end", ""},
           {"no folder, no title", "unknown", "", "", "general", "general", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto [p, session] = ResolveProject(&md, c.session, c.cwd, c.fallback);
    EXPECT_EQ(p.Key, c.key);
    EXPECT_EQ(p.Name, c.project_name);
    EXPECT_EQ(p.WorkspacePath, c.workspace);
  }

  // Without an index only detection and the temporary-session name apply.
  auto [bare, bare_session] = ResolveProject(nullptr, "in-space", spaced, "T");
  EXPECT_EQ(bare.Name, "spaced");
  auto [loose, loose_session] = ResolveProject(nullptr, "", "", "Title");
  EXPECT_EQ(loose.Name, "临时会话 · Title");
  EXPECT_EQ(loose_session.Title, "Title");
}

TEST_F(WorkBuddyMetaTest, MissingOrDamagedFilesGiveAnEmptyIndex) {
  testing::WriteFile(base::Join({root(".workbuddy"), "workbuddy.db"}), "not sqlite");
  writeDisplayNames(".codebuddy", R"({"workspaces":["not","an","object"]})");
  WorkBuddyMetadata md = LoadWorkBuddyMetadata(home(), {dir_.at("missing")});
  EXPECT_THAT(md.DisplayNamesByPath, IsEmpty());
  EXPECT_THAT(md.SpacesByID, IsEmpty());
  EXPECT_THAT(md.Sessions, IsEmpty());
}

}  // namespace
}  // namespace tavoro::parser
