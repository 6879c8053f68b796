// The update routes against the fake remote server's downloads area, served in memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "internal/base/crypto.h"
#include "internal/base/files.h"
#include "internal/base/http_testing.h"
#include "internal/gui/console_testing.h"
#include "tests/support/fake_server.h"
#include "tests/support/patch_encoder.h"

namespace tavoro::gui {
namespace {

namespace json = base::json;

// A Linux program file two releases behind; the next one records how it was relaunched.
class UpdateRoutesTest : public testing::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);  // the relaunch runs sh and sleep
    ASSERT_TRUE(remote_.Start());
    program_ = root_ + "/app/tavoro";
    std::string v = "#!/bin/sh\n";
    for (int i = 0; i < 2000; ++i) v += "# line " + std::to_string(i * 17 % 911) + "\n";
    releases_ = {v, v + "# 0.2.0\n",
                 v + "# 0.2.0\necho \"$@\" > \"$(dirname \"$0\")/relaunched\"\n"};
    ASSERT_TRUE(base::MkdirAll(root_ + "/app", 0755));
    ASSERT_TRUE(base::WriteFileAtomic(program_, releases_[0], {.mode = 0755}));
    writeSettings(remote_.URL());
    ServerOptions options = noPersist();
    options.UpdateProgramPath = program_;
    options.OnQuit = [this] { quits_++; };
    options.OpenBrowser = [this](const std::string& url) -> base::Status {
      std::lock_guard lock(mu_);
      opened_.push_back(url);
      return {};
    };
    server_ = startServer(options);
    ASSERT_NE(server_, nullptr);
    stream_ = server_->Events().Subscribe(false);
  }
  void TearDown() override {
    remote_.Stop();
    ConsoleTest::TearDown();
  }
  void writeSettings(const std::string& url) {
    ASSERT_TRUE(base::MkdirAll(home_, 0700));
    ASSERT_TRUE(base::WriteFileAtomic(home_ + "/config.json", "{\"server_url\": \"" + url + "\"}\n"));
  }
  json::Value patch(int from, int to) {
    const std::string bytes = tavoro::testing::MakePatch(releases_[from], releases_[to]);
    const std::string name = fmt::format("{}-{}.tvpatch", from, to);
    remote_.SetDownload("/downloads/patches/" + name, bytes);
    json::Object p;
    p.Set("from_sha256", json::Value(base::Sha256Hex(releases_[from])));
    p.Set("to_sha256", json::Value(base::Sha256Hex(releases_[to])));
    p.Set("filename", json::Value(name));
    p.Set("size", json::Value(static_cast<int64_t>(bytes.size())));
    p.Set("sha256", json::Value(base::Sha256Hex(bytes)));
    return json::Value(std::move(p));
  }
  void publish() {
    remote_.SetDownload("/downloads/tavoro-linux-amd64", releases_[2]);
    json::Array chain;
    chain.push_back(patch(0, 1));
    chain.push_back(patch(1, 2));
    json::Object patches;
    patches.Set("linux-amd64", json::Value(std::move(chain)));
    remote_.SetManifest(json::Value(json::Object{{{"version", json::Value("1.5.0")},
                                                  {"binaries", json::Value(json::Object{{{"linux-amd64", json::Value(json::Object{{
                                                      {"filename", json::Value("tavoro-linux-amd64")},
                                                      {"size", json::Value(static_cast<int64_t>(releases_[2].size()))},
                                                      {"sha256", json::Value(base::Sha256Hex(releases_[2]))}}})}}})},
                                                  {"patches", json::Value(std::move(patches))}}}));
  }
  std::vector<json::Value> progressEvents() {
    std::vector<json::Value> out;
    for (const sseMessage& m : drain(stream_)) {
      if (m.Event == "app_update_progress") out.push_back(json::Parse(m.Data).value_or(json::Value()));
    }
    return out;
  }
  testing::Reply post(std::string path, std::string body) { return serve(*server_, "POST", std::move(path), std::move(body)); }
  testing::Reply get(std::string target) { return serve(*server_, "GET", std::move(target)); }
  bool idle() { return get("/api/local/update/check").json.Get("in_progress")->AsBool() == false; }

  tavoro::testing::FakeServer remote_;
  std::string program_;
  std::vector<std::string> releases_;
  std::atomic<int> quits_{0};
  std::mutex mu_;
  std::vector<std::string> opened_;
  std::shared_ptr<Server> server_;
  std::shared_ptr<sseClient> stream_;
};

// The console's start clears downloads an update killed with an earlier console left behind, once
// they are an hour old (an update running from another console keeps its fresh files).
TEST_F(UpdateRoutesTest, ConsoleStartRemovesOldDownloads) {
  const std::string updates = home_ + "/updates";
  ASSERT_TRUE(base::MkdirAll(updates, 0700));
  const struct {
    std::string name;
    std::chrono::seconds age;
    bool kept;
  } files[] = {
      {"tavoro-linux-amd64.1.tmp", std::chrono::hours(3), false},
      {".tv-reconstructed-1a", std::chrono::hours(3), false},
      {"tavoro-linux-amd64.2.tmp", std::chrono::minutes(5), true},
  };
  const base::Time now = base::Now();
  for (const auto& f : files) {
    ASSERT_TRUE(base::WriteFileAtomic(updates + "/" + f.name, "left"));
    const int64_t at = base::Unix(now) - f.age.count();
    const timespec times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (updates + "/" + f.name).c_str(), times, 0), 0);
  }
  ServerOptions options = noPersist();
  options.Now = [now] { return now; };
  ASSERT_NE(startServer(options), nullptr);
  for (const auto& f : files) EXPECT_EQ(base::Exists(updates + "/" + f.name), f.kept) << f.name;
}

TEST_F(UpdateRoutesTest, CheckReturnsTheDeltaPlanAndTheReleaseNote) {
  publish();
  remote_.SetReply("GET", "/api/release-notes",
                   tavoro::testing::FakeReply{200, R"({"releases":[{"version":"","tag":"V1.5.0","summary":"Faster sync"}]})", {}});
  testing::Reply check = get("/api/local/update/check");
  ASSERT_EQ(check.status, 200) << check.body;
  const json::Value* c = check.json.Get("check");
  EXPECT_EQ(*c->GetString("platform"), "linux-amd64");  // a blank system is this build's own
  EXPECT_EQ(*c->GetString("remote_version"), "1.5.0");
  EXPECT_TRUE(c->Get("has_update")->AsBool());
  EXPECT_EQ(*c->GetString("update_mode"), "delta");
  EXPECT_EQ(c->Get("delta_hops")->Int64(), 2);
  EXPECT_EQ(*check.json.Get("release_notes")->GetString("summary"), "Faster sync");
  EXPECT_EQ(*check.json.Get("progress")->GetString("status"), "idle");
  EXPECT_FALSE(check.json.Get("in_progress")->AsBool());
  EXPECT_EQ(remote_.RequestsTo("/api/release-notes")[0].Header("Accept"), "application/json");

  EXPECT_EQ(get("/api/local/update/apply").status, 405);
  EXPECT_EQ(get("/api/local/update/apply").json, json::Parse(R"({"error":"method not allowed"})").value());
}

TEST_F(UpdateRoutesTest, CheckWithoutAManifestIs502) {
  testing::Reply check = get("/api/local/update/check");
  EXPECT_EQ(check.status, 502);
  EXPECT_EQ(*check.json.GetString("error"), "server version manifest is unavailable (/downloads/manifest.json)");
}

TEST_F(UpdateRoutesTest, ApplyWalksTheChainReplacesTheProgramAndQuits) {
  publish();
  testing::Reply started = post("/api/local/update/apply", "{}");
  ASSERT_EQ(started.status, 200);
  EXPECT_TRUE(started.json.Get("started")->AsBool());
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return quits_.load() == 1; }));
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[2]);
  EXPECT_EQ(base::Stat(program_)->mode, 0755u);
  std::vector<std::string> statuses;
  for (const json::Value& e : progressEvents()) {
    const std::string status = *e.GetString("status");
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    if (status == "downloading") {
      EXPECT_LE(*e.Get("percent")->Int64(), 88);
    }
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"checking", "downloading", "verifying", "installing", "restarting"}));
  EXPECT_TRUE(remote_.RequestsTo("/downloads/tavoro-linux-amd64").empty());
  EXPECT_TRUE(idle());
  EXPECT_EQ(*get("/api/local/update/check").json.Get("progress")->GetString("status"), "restarting");
  // The relaunch runs the new program with its console on the settings view.
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return base::Exists(root_ + "/app/relaunched"); }));
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return base::ReadFile(root_ + "/app/relaunched").value_or("") != ""; }));
  EXPECT_EQ(base::ReadFile(root_ + "/app/relaunched").value(), "gui --open --tab settings\n");
}

TEST_F(UpdateRoutesTest, OneUpdateAtATime) {
  // A manifest that waits until the test lets it go keeps the first update running.
  base::testing::Gate release;
  base::HttpServer slow;
  auto port = slow.Start({}, [&](const base::HttpServerRequest&, base::ResponseWriter& w) {
    release.Wait();
    w.SetStatus(404);
  });
  ASSERT_TRUE(port);
  writeSettings("http://127.0.0.1:" + std::to_string(*port));
  ASSERT_TRUE(post("/api/local/update/apply", "").json.Get("started")->AsBool());
  testing::Reply second = post("/api/local/update/apply", "{\"force\": true}");
  EXPECT_FALSE(second.json.Get("started")->AsBool());
  EXPECT_TRUE(second.json.Get("in_progress")->AsBool());
  EXPECT_EQ(*second.json.Get("progress")->GetString("status"), "checking");
  release.Open();
  // Each read drains the stream, so the errors are counted over every read.
  int64_t errors = 0;
  ASSERT_TRUE(tavoro::testing::WaitUntil([&] {
    auto events = progressEvents();
    errors += std::count_if(events.begin(), events.end(),
                            [](const json::Value& e) { return *e.GetString("status") == "error"; });
    return errors >= 2;
  }));
  EXPECT_EQ(errors, 2);
  (void)slow.Shutdown();
  EXPECT_EQ(quits_.load(), 0);
  EXPECT_EQ(base::ReadFile(program_).value(), releases_[0]);
}

TEST_F(UpdateRoutesTest, OpenDownloadOpensOnlyWebAddresses) {
  publish();
  ASSERT_EQ(get("/api/local/update/check").status, 200);
  testing::Reply last = post("/api/local/update/open-download", "");
  ASSERT_EQ(last.status, 200) << last.body;
  EXPECT_EQ(*last.json.GetString("url"), remote_.URL() + "/downloads/tavoro-linux-amd64");
  EXPECT_EQ(post("/api/local/update/open-download", R"({"url":"file:///x"})").status, 400);
  EXPECT_EQ(post("/api/local/update/open-download", R"({"url":"https://downloads.example/x"})").status, 200);
  std::lock_guard lock(mu_);
  EXPECT_EQ(opened_, (std::vector<std::string>{remote_.URL() + "/downloads/tavoro-linux-amd64",
                                                "https://downloads.example/x"}));
}

}  // namespace
}  // namespace tavoro::gui
