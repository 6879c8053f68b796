// The artifact transfer routes, served in memory against the fake remote server.
#include <unistd.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/path.h"
#include "internal/config/config.h"
#include "internal/relay/artifact_discovery.h"
#include "internal/sync/scan_fixture.h"
#include "internal/gui/console_testing.h"
#include "tests/support/fake_server.h"

namespace tavoro::gui {
namespace {

namespace json = base::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ArtifactRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    ASSERT_TRUE(remote_.Start());
    config::Config settings;
    settings.ServerURL = remote_.URL();
    settings.APIKey = "tvk_artifact_key";
    ASSERT_TRUE(config::Save(home_, settings));
    server_ = startServer(noPersist());
    ASSERT_NE(server_, nullptr);
    workspace_ = user_home_ + "/ws";
    ASSERT_TRUE(base::MkdirAll(workspace_));
  }
  void TearDown() override {
    ConsoleTest::TearDown();
    remote_.Stop();
  }
  testing::Reply call(std::string method, std::string target, std::string body = "", base::HeaderList headers = {}) {
    return serve(*server_, std::move(method), std::move(target), std::move(body), std::move(headers));
  }
  std::string error(const testing::Reply& reply) {
    const std::string* e = reply.json.GetString("error");
    return e ? *e : "";
  }
  std::string write(const std::string& path, std::string_view data) {
    EXPECT_TRUE(base::MkdirAll(base::Dir(path)));
    EXPECT_TRUE(base::WriteFileAtomic(path, data));
    return path;
  }
  // The page first asks which files the session produced; only those may go up by path.
  testing::Reply discover() {
    return call("POST", "/api/local/sessions/artifacts", R"({"workspace_path":")" + workspace_ + R"("})");
  }
  testing::Reply fromPath(const std::string& path, std::string owner = R"("share_id":"shr_1")") {
    json::Object body;
    body.Set("path", path);
    return call("POST", "/api/local/remote/shares/artifacts/from-path",
                "{" + owner + "," + json::Write(json::Value(std::move(body))).substr(1));
  }

  tavoro::testing::FakeServer remote_;
  std::shared_ptr<Server> server_;
  std::string workspace_;
};

TEST_F(ArtifactRoutesTest, RawUploadsUseQueryThenHeaderAndAnswerWithThePrompt) {
  auto uploaded = call("POST", "/api/local/remote/shares/artifacts?share_id=shr_1&stage=%20dev%20&round_number=2x",
                       "hello", {{"X-Artifact-Filename", "notes.txt"}, {"Content-Type", "text/plain"}});
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  const std::string id = *uploaded.json.Get("artifact")->GetString("id");
  EXPECT_EQ(remote_.ArtifactBody(id), "hello");
  EXPECT_THAT(*uploaded.json.GetString("mcp_prompt"), StartsWith("[Tavoro MCP Configuration]"));
  const auto sent = remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").back();
  EXPECT_EQ(sent.Query("filename"), "notes.txt");
  EXPECT_EQ(sent.Query("mime_type"), "text/plain");
  EXPECT_EQ(sent.Query("stage"), "dev");
  EXPECT_FALSE(sent.HasQuery("round_number"));

  auto named = call("POST", "/api/local/remote/share-links/artifacts?link_id=lnk_1&filename=q.md&mime_type=text/markdown",
                    "x", {{"X-Artifact-Filename", "header.md"}});
  ASSERT_EQ(named.status, 201) << named.body;
  EXPECT_EQ(named.json.Get("mcp_prompt"), nullptr);
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/links/lnk_1/artifacts").back().Query("filename"), "q.md");
}

TEST_F(ArtifactRoutesTest, TheFiftyMebibyteLimitHoldsForDeclaredAndStreamedBodies) {
  const std::string exact(relay::kArtifactMaxBytes, 'a');
  auto ok = call("POST", "/api/local/remote/shares/artifacts?share_id=shr_1&filename=big.bin", exact,
                 {{"Content-Length", std::to_string(exact.size())}});
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(remote_.ArtifactBody(*ok.json.Get("artifact")->GetString("id")).size(), exact.size());
  const size_t uploads = remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").size();

  const std::string over = exact + "b";
  auto declared = call("POST", "/api/local/remote/shares/artifacts?share_id=shr_1&filename=big.bin", over,
                       {{"Content-Length", std::to_string(over.size())}});
  EXPECT_EQ(declared.status, 413);
  EXPECT_EQ(error(declared), "artifact exceeds 50MB limit");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").size(), uploads);  // nothing was sent

  auto chunked = call("POST", "/api/local/remote/share-links/artifacts?link_id=lnk_1&filename=big.bin", over,
                      {{"Transfer-Encoding", "chunked"}});
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(error(chunked), "artifact exceeds 50MB limit");
}

TEST_F(ArtifactRoutesTest, DownloadsAreAttachmentsWithNosniffAndASandbox) {
  auto html = call("POST", "/api/local/remote/shares/artifacts?share_id=shr_1&filename=..%2Fpage.html&mime_type=text/html",
                   "<script>alert(1)</script>");
  ASSERT_EQ(html.status, 201);
  const std::string html_id = *html.json.Get("artifact")->GetString("id");
  auto page = call("GET", "/api/local/remote/shares/artifacts/download?share_id=shr_1&artifact_id=" + html_id + "&inline=1");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<script>alert(1)</script>");
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page.Header("Content-Security-Policy"), "sandbox; default-src 'none'; frame-ancestors 'none'");
  EXPECT_EQ(page.Header("Content-Disposition"), "attachment; filename=\"page.html\"; filename*=UTF-8''page.html");

  remote_.SetReply("GET", "/api/v1/shares/shr_1/artifacts/a1/download",
                   tavoro::testing::FakeReply{200, "png", {{"Content-Type", "image/png"},
                                                           {"Content-Disposition", "inline; filename=\"图 1.png\""}}});
  auto image = call("GET", "/api/local/remote/shares/artifacts/download?share_id=shr_1&artifact_id=a1&inline=TRUE");
  EXPECT_EQ(image.Header("Content-Disposition"),
            "inline; filename=\"___ 1.png\"; filename*=UTF-8''%E5%9B%BE%201.png");

  remote_.SetReply("GET", "/api/v1/shares/shr_1/artifacts/a2/download", tavoro::testing::FakeReply{200, "raw", {{"Content-Type", " "}}});
  auto untyped = call("GET", "/api/local/remote/shares/artifacts/download?share_id=shr_1&artifact_id=a2");
  EXPECT_EQ(untyped.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(untyped.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_THAT(untyped.Header("Content-Disposition"), StartsWith("attachment; filename=\"artifact\""));

  auto missing = call("GET", "/api/local/remote/shares/artifacts/download?share_id=shr_1&artifact_id=nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(error(missing), "artifact not found");
  EXPECT_EQ(error(call("GET", "/api/local/remote/shares/artifacts/download?share_id=shr_1")),
            "share_id and artifact_id are required");
}

TEST_F(ArtifactRoutesTest, DeletesNeedBothIDs) {
  auto uploaded = call("POST", "/api/local/remote/share-links/artifacts?link_id=lnk_1&filename=f", "x");
  const std::string id = *uploaded.json.Get("artifact")->GetString("id");
  auto only_link = call("DELETE", "/api/local/remote/share-links/artifacts?link_id=lnk_1");
  EXPECT_EQ(only_link.status, 400);
  EXPECT_EQ(error(only_link), "link_id and artifact_id are required");
  auto deleted = call("DELETE", "/api/local/remote/share-links/artifacts?link_id=lnk_1&artifact_id=" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(deleted.json.Get("deleted")->AsBool());
  EXPECT_EQ(*deleted.json.GetString("artifact_id"), id);
  EXPECT_EQ(call("DELETE", "/api/local/remote/shares/artifacts?share_id=shr_1&artifact_id=" + id).status, 404);
  EXPECT_EQ(call("PUT", "/api/local/remote/shares/artifacts").status, 405);
  EXPECT_EQ(error(call("POST", "/api/local/remote/shares/artifacts?share_id=s")), "filename is required");
  EXPECT_EQ(error(call("POST", "/api/local/remote/shares/artifacts?filename=f")), "share_id is required");
}

TEST_F(ArtifactRoutesTest, LocalArtifactsListTheSessionsFilesAndGrantThemForUpload) {
  const std::string brain = user_home_ + "/.gemini/antigravity/brain/sess-9";
  write(brain + "/walkthrough.md", "# done");
  write(brain + "/walkthrough.md.metadata.json", "{}");
  write(brain + "/.draft.md", "x");
  auto listed = call("POST", "/api/local/sessions/artifacts", R"({"session_id":" sess-9 "})");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto& items = listed.json.Get("items")->AsArray();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(*items[0].GetString("rel_path"), "walkthrough.md");
  EXPECT_EQ(*items[0].GetString("source"), "session_artifact");

  auto blank = call("POST", "/api/local/sessions/artifacts", "");
  ASSERT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, "{\"workspace_path\":\"\",\"items\":[]}\n");
  EXPECT_EQ(call("POST", "/api/local/sessions/artifacts", "{x").status, 400);
  EXPECT_EQ(call("GET", "/api/local/sessions/artifacts").status, 405);

  auto uploaded = fromPath(brain + "/walkthrough.md");
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  const std::string id = *uploaded.json.Get("artifact")->GetString("id");
  EXPECT_EQ(remote_.ArtifactBody(id), "# done");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").back().Query("mime_type"), "text/markdown");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").back().Query("filename"), "walkthrough.md");
}

TEST_F(ArtifactRoutesTest, FromPathRefusesWhatIsNotTheUsersOwnWorkFile) {
  write(workspace_ + "/docs/prd.md", "requirements");
  write(workspace_ + "/.env", "TOKEN=1");
  write(workspace_ + "/empty.md", "");
  base::MkdirAll(workspace_ + "/folder");
  write(user_home_ + "/.ssh/id_rsa", "KEY");
  ASSERT_EQ(symlink((user_home_ + "/.ssh/id_rsa").c_str(), (workspace_ + "/key.txt").c_str()), 0);
  write(root_ + "/outside/notes.md", "not granted");
  ASSERT_EQ(symlink((root_ + "/outside/notes.md").c_str(), (workspace_ + "/escape.md").c_str()), 0);
  ASSERT_EQ(discover().status, 200);

  struct Case {
    std::string path;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"../../etc/hosts", 400, "path must be an absolute path"},
      {" ", 400, "path is required"},
      {workspace_ + "/key.txt", 403, "Blocked sensitive or restricted path"},
      {workspace_ + "/.env", 403, "Blocked sensitive or restricted path"},
      {home_ + "/config.json", 403, "Blocked sensitive or restricted path"},
      {workspace_ + "/escape.md", 403, "path is not inside the session's workspace or discovered artifacts"},
      {root_ + "/outside/notes.md", 403, "path is not inside the session's workspace or discovered artifacts"},
      {workspace_ + "/missing.md", 404, "artifact file does not exist"},
      {workspace_ + "/folder", 400, "path must refer to a regular file"},
      {workspace_ + "/empty.md", 400, "artifact file is empty"},
  };
  for (const Case& c : cases) {
    auto reply = fromPath(c.path);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
    EXPECT_EQ(error(reply), c.error) << c.path;
  }
  EXPECT_TRUE(remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").empty());

  auto ok = fromPath(workspace_ + "/docs/../docs/prd.md", R"("link_id":"lnk_1")");
  ASSERT_EQ(ok.status, 400) << ok.body;  // the link route takes link_id; this is the share route
  EXPECT_EQ(error(ok), "share_id is required");
  json::Object body;
  body.Set("link_id", "lnk_1");
  body.Set("path", workspace_ + "/docs/prd.md");
  body.Set("filename", " PRD.md ");
  auto link = call("POST", "/api/local/remote/share-links/artifacts/from-path", json::Write(json::Value(std::move(body))));
  ASSERT_EQ(link.status, 201) << link.body;
  EXPECT_EQ(remote_.ArtifactBody(*link.json.Get("artifact")->GetString("id")), "requirements");
  EXPECT_EQ(remote_.RequestsTo("/api/v1/shares/links/lnk_1/artifacts").back().Query("filename"), "PRD.md");
}

// Whichever way a session names the files it touched, only the user's work files inside the session's
// workspace are offered, and from-path refuses every other one.
TEST_F(ArtifactRoutesTest, OnlyWorkspaceFilesAreOfferedAndUploadedWhateverNamesThem) {
  const std::string outside = write(root_ + "/outside/notes.md", "not yours to hand on");
  write(workspace_ + "/docs/prd.md", "requirements");
  ASSERT_EQ(symlink(outside.c_str(), (workspace_ + "/escape.md").c_str()), 0);
  const std::string sibling = write(workspace_ + "-old/plan.md", "an older checkout");
  // A folder of the workspace that is a link out of it: only the real path tells.
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (workspace_ + "/linked").c_str()), 0);
  struct Row {
    std::string touched;  // as the session records it
    std::string path;     // the file it names
    bool offered;
  };
  const std::vector<Row> rows = {
      {"docs/prd.md", workspace_ + "/docs/prd.md", true},
      {outside, outside, false},
      {"../outside/notes.md", outside, false},
      {"escape.md", workspace_ + "/escape.md", false},
      {"linked/notes.md", workspace_ + "/linked/notes.md", false},
      {sibling, sibling, false},
      {".ssh/config", write(workspace_ + "/.ssh/config", "Host *"), false},
      {".codex/auth.json", write(workspace_ + "/.codex/auth.json", "{}"), false},
      {".claude/.credentials.json", write(workspace_ + "/.claude/.credentials.json", "{}"), false},
      {".claude/notes.md", write(workspace_ + "/.claude/notes.md", "agent settings"), false},
      {"tools/auth.json", write(workspace_ + "/tools/auth.json", "{}"), false},
      {".docker/config.json", write(workspace_ + "/.docker/config.json", "{}"), false},
      {".kube/config", write(workspace_ + "/.kube/config", "apiVersion: v1"), false},
      {".aws/config", write(workspace_ + "/.aws/config", "[default]"), false},
      {".azure/profile.json", write(workspace_ + "/.azure/profile.json", "{}"), false},
      {".config/gh/hosts.yml", write(workspace_ + "/.config/gh/hosts.yml", "token"), false},
      {".config/gcloud/creds.db", write(workspace_ + "/.config/gcloud/creds.db", "x"), false},
      {".netrc", write(workspace_ + "/.netrc", "machine x"), false},
      {".npmrc", write(workspace_ + "/.npmrc", "//r/:_authToken=x"), false},
      {".pypirc", write(workspace_ + "/.pypirc", "[pypi]"), false},
      {".git-credentials", write(workspace_ + "/.git-credentials", "https://u:p@h"), false},
      {".mcp.json", write(workspace_ + "/.mcp.json", "{}"), false},
      {".cursor/mcp.json", write(workspace_ + "/.cursor/mcp.json", "{}"), false},
      {".gemini/antigravity/mcp_config.json", write(workspace_ + "/.gemini/antigravity/mcp_config.json", "{}"), false},
      {".gemini/oauth_creds.json", write(workspace_ + "/.gemini/oauth_creds.json", "{}"), false},
      {home_ + "/config.json", home_ + "/config.json", false},
  };
  json::Array touched;
  json::Array remote_touched;
  for (const Row& row : rows) {
    touched.push_back(json::Value(row.touched));
    remote_touched.push_back(json::ObjectWriter().String("path", row.touched).Build());
  }
  json::Object record;
  record.Set("session", json::ObjectWriter().String("session_id", "r1").String("workspace_path", workspace_).Build());
  record.Set("files_touched", json::Value(std::move(remote_touched)));
  remote_.SetReply("GET", "/api/v1/sessions/r1", tavoro::testing::JSONReply(200, json::Value(std::move(record))));
  json::Object page;
  page.Set("workspace_path", workspace_);
  page.Set("files_touched", json::Value(std::move(touched)));

  struct Source {
    std::string name;
    std::string body;
  };
  const std::vector<Source> sources = {
      {"page body", json::Write(json::Value(std::move(page)))},
      {"server record", R"({"session_id":"r1"})"},
  };
  for (const Source& source : sources) {
    // A console of its own: grants of one source must not help the other.
    auto console = startServer(noPersist());
    ASSERT_NE(console, nullptr);
    auto listed = serve(*console, "POST", "/api/local/sessions/artifacts", source.body);
    ASSERT_EQ(listed.status, 200) << source.name << ": " << listed.body;
    std::set<std::string> offered;
    for (const json::Value& item : listed.json.Get("items")->AsArray()) offered.insert(*item.GetString("path"));
    for (const Row& row : rows) {
      EXPECT_EQ(offered.count(row.path), row.offered ? 1u : 0u) << source.name << ": " << row.touched;
      json::Object body;
      body.Set("share_id", "shr_1");
      body.Set("path", row.path);
      auto uploaded = serve(*console, "POST", "/api/local/remote/shares/artifacts/from-path",
                            json::Write(json::Value(std::move(body))));
      EXPECT_EQ(uploaded.status, row.offered ? 201 : 403) << source.name << ": " << row.touched << " " << uploaded.body;
    }
  }
}

// A workspace only the server (or the page, passing on what the server said) names may be any folder
// of this machine: it counts when a session recorded here worked in it, or inside the user's home.
TEST_F(ArtifactRoutesTest, AWorkspaceOnlyTheServerNamesMustBeTheUsersOwn) {
  const std::string other_home = root_ + "/other-user";
  write(other_home + "/notes.md", "someone else's");
  const std::string recorded = root_ + "/recorded-ws";
  write(recorded + "/report.md", "worked on here");
  write(sync::fixture::ClaudePath(user_home_, "-recorded-ws", "local-1"),
        sync::fixture::ClaudeTranscript("local-1", recorded, {{.time = "2026-03-01T10:00:00Z", .prompt = "p", .reply = "r"}}));
  const std::string project = user_home_ + "/src/app";
  write(project + "/plan.md", "the user's own");
  ASSERT_EQ(symlink("/etc", (user_home_ + "/etc-link").c_str()), 0);
  struct Row {
    std::string name, root;
    std::vector<std::string> files;  // absolute; each exists
    bool offered;
  };
  const std::vector<Row> rows = {
      {"system settings", "/etc", {"/etc/hostname", "/etc/passwd"}, false},
      {"shared system files", "/usr/share", {"/usr/share/common-licenses/GPL-3"}, false},
      {"a folder owned by root", "/usr/lib", {"/usr/lib/os-release"}, false},
      {"another user's home", other_home, {other_home + "/notes.md"}, false},
      {"a link in the home to /etc", user_home_ + "/etc-link", {user_home_ + "/etc-link/hostname"}, false},
      {"a folder in the home", project, {project + "/plan.md"}, true},
      {"a workspace recorded here", recorded, {recorded + "/report.md"}, true},
  };
  for (const Row& row : rows) {
    json::Array remote_touched;
    json::Array touched;
    for (const std::string& file : row.files) {
      remote_touched.push_back(json::ObjectWriter().String("path", file).Build());
      touched.push_back(json::Value(file));
    }
    json::Object record;
    record.Set("session", json::ObjectWriter().String("session_id", "r1").String("workspace_path", row.root).Build());
    record.Set("files_touched", json::Value(std::move(remote_touched)));
    remote_.SetReply("GET", "/api/v1/sessions/r1", tavoro::testing::JSONReply(200, json::Value(std::move(record))));
    json::Object page;
    page.Set("workspace_path", row.root);
    page.Set("files_touched", json::Value(std::move(touched)));
    for (const std::string& source : {std::string(R"({"session_id":"r1"})"), json::Write(json::Value(std::move(page)))}) {
      auto console = startServer(noPersist());
      ASSERT_NE(console, nullptr);
      auto listed = serve(*console, "POST", "/api/local/sessions/artifacts", source);
      ASSERT_EQ(listed.status, 200) << row.name << ": " << listed.body;
      EXPECT_EQ(listed.json.Get("items")->AsArray().size(), row.offered ? row.files.size() : 0u)
          << row.name << " from " << source << ": " << listed.body;
      EXPECT_EQ(*listed.json.GetString("workspace_path"), row.offered ? row.root : "") << row.name;
      for (const std::string& file : row.files) {
        json::Object body;
        body.Set("share_id", "shr_1");
        body.Set("path", file);
        auto uploaded = serve(*console, "POST", "/api/local/remote/shares/artifacts/from-path",
                              json::Write(json::Value(std::move(body))));
        EXPECT_EQ(uploaded.status, row.offered ? 201 : 403) << row.name << ": " << file << " " << uploaded.body;
      }
    }
  }
}

// "/" and the home folder hold everything the user keeps: neither makes its files offerable.
TEST_F(ArtifactRoutesTest, NoWorkspaceRootCoversTheWholeDiskOrTheHomeFolder) {
  const std::string notes = write(user_home_ + "/secret-notes.md", "private");
  for (const std::string& root : {std::string("/"), user_home_, user_home_ + "/", root_}) {
    auto console = startServer(noPersist());
    ASSERT_NE(console, nullptr);
    json::Object page;
    page.Set("workspace_path", root);
    page.Set("files_touched", json::Array{json::Value(notes), json::Value("secret-notes.md")});
    auto listed = serve(*console, "POST", "/api/local/sessions/artifacts", json::Write(json::Value(std::move(page))));
    ASSERT_EQ(listed.status, 200) << root;
    EXPECT_TRUE(listed.json.Get("items")->AsArray().empty()) << root << ": " << listed.body;
    json::Object body;
    body.Set("share_id", "shr_1");
    body.Set("path", notes);
    auto uploaded = serve(*console, "POST", "/api/local/remote/shares/artifacts/from-path",
                          json::Write(json::Value(std::move(body))));
    EXPECT_EQ(uploaded.status, 403) << root << ": " << uploaded.body;
  }
  EXPECT_TRUE(remote_.RequestsTo("/api/v1/shares/shr_1/artifacts").empty());
}

}  // namespace
}  // namespace tavoro::gui
