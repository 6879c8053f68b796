#include "internal/project/project.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"

namespace tavoro::project {
namespace {

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/project_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ + "/home";
    ASSERT_TRUE(base::MkdirAll(home_));
  }
  void TearDown() override { (void)base::RemoveAll(root_); }

  // Writes content to root_/rel, creating parents.
  void write(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    ASSERT_TRUE(base::MkdirAll(base::Dir(path)));
    ASSERT_TRUE(base::WriteFileAtomic(path, content));
  }
  void mkdir(const std::string& rel) { ASSERT_TRUE(base::MkdirAll(root_ + "/" + rel)); }
  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  model::Project detect(const std::string& rel) { return detectWithHome(at(rel), home_); }

  void gitRepo(const std::string& rel, const std::string& config, const std::string& head) {
    write(rel + "/.git/config", config);
    write(rel + "/.git/HEAD", head);
  }

  std::string root_;
  std::string home_;
};

TEST(NormalizeGitURL, FormsOfOneRepositoryShareAKeyWithoutCredentials) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"https://h.example/o/r.git", "h.example/o/r"},
      {"git@h.example:o/r.git", "h.example/o/r"},
      {"https://user:pw@h.example/o/r", "h.example/o/r"},
      {"ssh://git@h.example/o/r.git", "h.example/o/r"},
      {"  user:pw@h.example:/o/r.git  ", "h.example/o/r"},
      {"https://h.example:8443/o/r", "h.example:8443/o/r"},
      {"https://h.example", "h.example"},
      {"h.example:", "h.example/"},
      {"/srv/git/r.git", "/srv/git/r"},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeGitURL(c.in), c.want) << c.in;
}

TEST(NormalizeGitURL, AddressesThatDoNotParseLoseTheirCredentials) {
  // Each of these fails URL parsing and reaches the fallback form.
  for (std::string in : {"https://user:pw@h.example/o/r%zz.git", "https://user:pw@h.example/o/\x7fr",
                         "user:pw@/o/r:x"}) {
    std::string got = normalizeGitURL(in);
    EXPECT_EQ(got.find("pw"), std::string::npos) << in << " -> " << got;
    EXPECT_EQ(got.find('@'), std::string::npos) << in << " -> " << got;
  }
}

TEST_F(ProjectTest, ClonesOfOneRepositoryShareTheKeyAndKeepNoCredentials) {
  int n = 0;
  for (std::string url : {"https://h.example/o/r.git", "git@h.example:o/r.git", "https://user:pw@h.example/o/r"}) {
    std::string dir = "clone" + std::to_string(n++);
    gitRepo(dir, "[remote \"origin\"]\n\turl = " + url + "\n", "ref: refs/heads/main\n");
    model::Project p = detect(dir);
    EXPECT_EQ(p.Key, "h.example/o/r") << url;
    EXPECT_EQ(p.GitRepo, "h.example/o/r") << url;
    EXPECT_EQ(p.Name, "r") << url;
  }
}

TEST_F(ProjectTest, BlankAndRootWorkspacesAreGeneral) {
  model::Project blank = detectWithHome("  ", home_);
  EXPECT_EQ(blank, (model::Project{"general", "general", "", "", ""}));
  model::Project root = detectWithHome("/", home_);
  EXPECT_EQ(root, (model::Project{"general", "general", "/", "", ""}));
}

TEST_F(ProjectTest, GitCloneGivesRepositoryKeyNameAndBranch) {
  gitRepo("src/app",
          "[core]\n\tbare = false\n[remote \"upstream\"]\n\turl = https://h.example/up/app.git\n"
          "[remote \"origin\"]\n\turl = https://h.example/team/app.git\n",
          "ref: refs/heads/feature/x\n");
  mkdir("src/app/pkg/deep");
  write("src/app/package.json", R"({"name":"other-name"})");

  model::Project p = detect("src/app/pkg/deep/");
  EXPECT_EQ(p.Key, "h.example/team/app");
  EXPECT_EQ(p.Name, "app");
  EXPECT_EQ(p.GitRepo, "h.example/team/app");
  EXPECT_EQ(p.GitBranch, "feature/x");
  EXPECT_EQ(p.WorkspacePath, at("src/app/pkg/deep"));
}

TEST_F(ProjectTest, OnlyAnotherRemoteIsUsedWhenThereIsNoOrigin) {
  gitRepo("r", "# comment\n; other\n[remote \"upstream\"]\nurl=git@h.example:up/lib.git\n", "ref: refs/heads/main");
  EXPECT_EQ(detect("r").GitRepo, "h.example/up/lib");
}

TEST_F(ProjectTest, WorktreeGitFileResolvesRelativeGitdirAndSharedConfig) {
  // The layout git makes for a linked worktree: HEAD of its own, the remotes in the common dir.
  gitRepo("main-repo", "[remote \"origin\"]\n url = https://h.example/o/wt-repo\n", "ref: refs/heads/main\n");
  write("main-repo/.git/worktrees/wt/HEAD", "ref: refs/heads/topic\n");
  write("main-repo/.git/worktrees/wt/commondir", "../..\n");
  write("checkouts/wt/.git", "gitdir: ../../main-repo/.git/worktrees/wt\n");
  model::Project p = detect("checkouts/wt");
  EXPECT_EQ(p.GitBranch, "topic");
  EXPECT_EQ(p.Key, "h.example/o/wt-repo");
  EXPECT_EQ(p.Name, "wt-repo");

  // A submodule's git dir holds its own config.
  write("super/.git/modules/sub/config", "[remote \"origin\"]\n url = git@h.example:o/sub.git\n");
  write("super/.git/modules/sub/HEAD", "ref: refs/heads/dev\n");
  write("super/sub/.git", "gitdir: ../.git/modules/sub");
  EXPECT_EQ(detect("super/sub").Key, "h.example/o/sub");
}

TEST_F(ProjectTest, AbsoluteGitdirAndDetachedOrTagHeads) {
  gitRepo("store/real", "[remote \"origin\"]\nurl = https://h.example/o/r\n",
          "0123456789abcdef0123456789abcdef01234567\n");
  write("wt/.git", "gitdir: " + at("store/real") + "/.git\n");
  EXPECT_EQ(detect("wt").GitBranch, "0123456789ab");

  gitRepo("tagged", "", "ref: refs/tags/v1.2\n");
  EXPECT_EQ(detect("tagged").GitBranch, "refs/tags/v1.2");
}

TEST_F(ProjectTest, ManifestNames) {
  struct Case {
    std::string file, content, want;
  };
  const std::vector<Case> cases = {
      {"package.json", R"({"name":" @scope/widget "})", "widget"},
      {"package.json", R"({"name":"@scope/"})", "@scope/"},
      {"go.mod", "// header\nmodule example.com/org/tool/v2 // trailing\n\ngo 1.22\n", "tool"},
      {"go.mod", "module \"example.com/x/plain\"\n", "plain"},
      {"go.mod", "module v3\n", "v3"},
      {"pyproject.toml", "[project]\nversion = \"1\"\n[tool.poetry]\nname = \"poetry-app\" # note\n", "poetry-app"},
      {"pyproject.toml", "[tool.other]\nname = \"nope\"\n", ""},
      {"Cargo.toml", "[workspace]\nname='ws'\n[package]\nname = 'crate-x'\n", "crate-x"},
      {"pom.xml", "<project><name>${project.artifactId}</name><artifactId> lib-a </artifactId></project>", "lib-a"},
      {"pom.xml", "<project><name>Lib B</name><artifactId>lib-b</artifactId></project>", "Lib B"},
      {"settings.gradle.kts", "rootProject.name = \"gradle-kts\"\ninclude(\":app\")\n", "gradle-kts"},
      {"settings.gradle", "rootProject.name='gradle-groovy'\n", "gradle-groovy"},
      {"package.json", "{not json", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = "m" + std::to_string(n++);
    write(dir + "/" + c.file, c.content);
    model::Project p = detect(dir);
    std::string want = c.want.empty() ? dir : c.want;
    EXPECT_EQ(p.Name, want) << c.file << ": " << c.content;
    EXPECT_EQ(p.Key, want) << c.file;
  }
}

TEST_F(ProjectTest, ManifestSearchStopsAtHomeAndAfterFourLevels) {
  write("home/package.json", R"({"name":"home-pkg"})");
  mkdir("home/code/proj");
  EXPECT_EQ(detect("home/code/proj").Name, "proj");

  write("far/package.json", R"({"name":"far-pkg"})");
  mkdir("far/a/b/c/d");
  EXPECT_EQ(detect("far/a/b/c/d").Name, "d");  // five levels up: never read
  EXPECT_EQ(detect("far/a/b/c").Name, "far-pkg");
}

TEST_F(ProjectTest, OverrideFiles) {
  gitRepo("o1", "[remote \"origin\"]\nurl = https://h.example/o/one.git\n", "ref: refs/heads/main\n");
  write("o1/.corvane.json", R"({"name":"Pretty One","extra":1})");
  mkdir("o1/sub");
  model::Project p1 = detect("o1/sub");
  EXPECT_EQ(p1.Key, "h.example/o/one");
  EXPECT_EQ(p1.Name, "Pretty One");

  write("o2/.corvane.json", R"({"project_key":"team/two","git_repo":"   ","git_branch":"release"})");
  gitRepo("o2", "[remote \"origin\"]\nurl = https://h.example/o/two.git\n", "ref: refs/heads/main\n");
  model::Project p2 = detect("o2");
  EXPECT_EQ(p2.Key, "team/two");
  EXPECT_EQ(p2.GitRepo, "");  // white space only clears the repository
  EXPECT_EQ(p2.GitBranch, "release");
  EXPECT_EQ(p2.Name, "o2");

  write("o3/.corvane.json", R"({"key":"outer","git_repo":"https://tok@h.example/o/three.git"})");
  write("o3/inner/.corvane.json", "{broken");
  write("o3/inner/x/.corvane.json", R"({"key": 5})");  // wrong member type: not an override
  mkdir("o3/inner/x");
  model::Project p3 = detect("o3/inner/x");
  EXPECT_EQ(p3.Key, "outer");
  EXPECT_EQ(p3.GitRepo, "h.example/o/three");
  EXPECT_EQ(p3.Name, "three");
}

TEST_F(ProjectTest, SpecialFilesAreNotReadAndDoNotBlock) {
  mkdir("fifo-ws");
  ASSERT_EQ(mkfifo(at("fifo-ws/package.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(at("fifo-ws/.corvane.json").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(at("fifo-ws/.git").c_str(), 0600), 0);
  model::Project p = detect("fifo-ws");
  EXPECT_EQ(p.Key, "fifo-ws");
  EXPECT_EQ(p.GitRepo, "");
}

TEST_F(ProjectTest, CacheGivesOneIdentityPerWorkspace) {
  write("c/package.json", R"({"name":"first"})");
  Cache cache(home_);
  std::vector<model::Project> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = cache.Detect("  " + at("c") + "//  "); });
  }
  for (auto& t : threads) t.join();
  for (const auto& p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0].Name, "first");

  write("c/package.json", R"({"name":"second"})");
  EXPECT_EQ(cache.Detect(at("c")).Name, "first");  // cached: not detected again
  EXPECT_EQ(detectWithHome(at("c"), home_).Name, "second");
}

}  // namespace
}  // namespace tavoro::project
