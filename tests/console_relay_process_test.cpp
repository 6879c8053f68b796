// Relays, share links, artifact transfers, remote session deletions and the received-relay poller
// of a real `tavoro gui --headless` process against the fake remote server, reached over 127.0.0.1
// like the page reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/files.h"
#include "internal/base/http_client.h"
#include "internal/base/http_testing.h"
#include "internal/base/json.h"
#include "internal/policy/policy.h"
#include "tests/support/fake_server.h"
#include "tests/support/process_fixture.h"

namespace tavoro {
namespace {

namespace json = base::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WaitUntil;

// 50 MiB, that is 50 * 1024 * 1024. It is the largest upload expected to pass, so kLimit + 1 is
// the smallest one expected to fail.
constexpr int64_t kLimit = 52428800;
// Written to the config as the API key. It must stay distinctive, because api() searches each
// reply body for it to show that the console never hands the key to the page.
constexpr std::string_view kKey = "tvk_relay_process_key";

// Fixture that owns both ends of the relay: the fake server in this process and the console as a
// child process. A test writes the config, starts the console, then talks to it through api(),
// apiJSON() or uploadBytes(). These use the URL and token that startConsole() picked up from
// gui.json, so they work only after it.
class ConsoleRelayProcessTest : public testing::ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ASSERT_TRUE(base::MkdirAll(data_home_));
    ASSERT_TRUE(remote_.Start());
  }
  // The order matters: the console is asked to quit and its handle dropped while the fake server
  // still runs, so it does not lose its server midway. The quit request is skipped when the
  // process was never started or has already ended, since api() would record the refused
  // connection as a failure.
  void TearDown() override {
    if (console_ && !console_->Done()) (void)api("POST", "/api/local/quit");
    console_.reset();
    remote_.Stop();
    ProcessTest::TearDown();
  }
  // Must run before startConsole(), so that the process finds its server, key and a completed
  // onboarding when it comes up. Both files are written to data_home_, which SetUp() has created.
  void writeConfig(const std::string& server) {
    json::Object c;
    c.Set("server_url", server);
    c.Set("api_key", std::string(kKey));
    c.Set("initial_sync_at", "2026-01-01T00:00:00Z");
    ASSERT_TRUE(base::WriteFileAtomic(data_home_ + "/config.json", json::Write(json::Value(c))));
    policy::Policy p;
    p.FrontendEnabled = true;
    p.OnboardingCompleted = true;
    p.InitialConnectDone = true;
    ASSERT_TRUE(policy::Save(data_home_, p));
  }
  void startConsole() {
    base::ProcessOptions o =
        tavoroOptions({"gui", "--headless"}, testing::CleanEnvironment(home_, bin_, data_home_, "en"));
    o.timeout = std::chrono::seconds(300);
    console_ = std::make_unique<testing::BackgroundProcess>(std::move(o));
    // The && keeps api() from running with an empty URL before gui.json is complete. A wait that
    // runs out ends only this helper, not the calling test, because ASSERT returns from the
    // function it stands in.
    ASSERT_TRUE(WaitUntil([&] { return readDiscovery() && api("GET", "/api/local/ping").status == 200; }));
    // The pid is known only now, because it comes from the discovery file.
    console_->SetPID(static_cast<pid_t>(pid_));
  }
  // Called repeatedly while the console starts. A file that is missing, unparsable or without url
  // and token means "not yet" and returns false instead of failing the test.
  bool readDiscovery() {
    auto text = base::ReadFile(data_home_ + "/gui.json");
    if (!text) return false;
    auto value = json::Parse(*text);
    if (!value || !value->GetString("url") || !value->GetString("token")) return false;
    url_ = *value->GetString("url");
    token_ = *value->GetString("token");
    port_ = static_cast<int>(value->Get("port")->Int64().value_or(0));
    pid_ = value->Get("pid")->Int64().value_or(0);
    return true;
  }
  // Sends one authenticated request and returns whatever status comes back. When there is no reply
  // at all, it records a failure and returns a default response, so callers can go on to compare
  // the status without a check of their own.
  base::HttpResponse api(const std::string& method, const std::string& path, const std::string& body = "",
                         base::HeaderList headers = {}) {
    base::HttpRequest r;
    r.method = method;
    r.url = url_ + path;
    r.headers = {{"X-Local-Token", token_}};
    r.headers.insert(r.headers.end(), headers.begin(), headers.end());
    r.body = body;
    // A redirect would show up with its own status instead of being hidden behind the page it
    // leads to.
    r.follow_redirects = false;
    r.timeout = std::chrono::seconds(120);
    auto reply = base::DoHTTP(r);
    EXPECT_TRUE(reply.has_value()) << path << ": " << reply.error().message();
    if (reply) {
      EXPECT_THAT(reply->body, Not(HasSubstr(kKey)));
    }
    return reply ? *reply : base::HttpResponse{};
  }
  // Checks only that the body is JSON, not the status: an error reply in JSON passes here and has
  // to be caught by the caller's checks on its fields.
  json::Value apiJSON(const std::string& method, const std::string& path, const std::string& body = "") {
    auto reply = api(method, path, body, {{"Content-Type", "application/json"}});
    auto parsed = json::Parse(reply.body);
    EXPECT_TRUE(parsed.has_value()) << path << ": " << reply.status << " " << reply.body;
    return parsed ? *parsed : json::Value();
  }
  // An upload of `size` bytes streamed to the console, chunked when `declare` is false.
  base::HttpResponse uploadBytes(const std::string& path, int64_t size, bool declare) {
    base::HttpRequest r;
    r.method = "POST";
    r.url = url_ + path;
    r.headers = {{"X-Local-Token", token_}, {"Content-Type", "application/octet-stream"}};
    // The counter is held by pointer so that copies of the reader share one count, and so that the
    // lambda can lower it without being mutable.
    auto left = std::make_shared<int64_t>(size);
    r.body_reader = [left](std::span<char> buffer) -> base::Result<size_t> {
      // Hands out the smaller of what is left and what fits: with 1 byte left and a 16384-byte
      // buffer, n is 1. After that it returns 0, which ends the body when no length was declared.
      // No upload is ever held in memory whole on this side.
      const size_t n = static_cast<size_t>(std::min<int64_t>(*left, static_cast<int64_t>(buffer.size())));
      std::memset(buffer.data(), 'z', n);
      *left -= static_cast<int64_t>(n);
      return n;
    };
    r.body_length = declare ? size : -1;
    r.timeout = std::chrono::seconds(120);
    auto reply = base::DoHTTP(r);
    // An upload refused for its size must still produce a readable response. A connection that
    // merely drops fails here, before the caller can compare the status with 413.
    EXPECT_TRUE(reply.has_value()) << reply.error().message();
    return reply ? *reply : base::HttpResponse{};
  }

  testing::FakeServer remote_;
  std::unique_ptr<testing::BackgroundProcess> console_;
  std::string url_, token_;
  int port_ = 0;
  int64_t pid_ = 0;
};

TEST_F(ConsoleRelayProcessTest, RelaysLinksAndArtifactsThroughTheConsole) {
  writeConfig(remote_.URL());
  startConsole();

  json::Value created = apiJSON("POST", "/api/local/remote/shares", R"({"session_id":"s1","title":"Handoff"})");
  ASSERT_NE(created.Get("share"), nullptr);
  const std::string share_id = *created.Get("share")->GetString("id");
  EXPECT_THAT(*created.Get("share")->GetString("mcp_prompt"), HasSubstr(remote_.URL() + "/mcp"));
  json::Value listed = apiJSON("GET", "/api/local/remote/shares?box=sent");
  EXPECT_EQ(listed.Get("shares")->AsArray().size(), 1u);
  // The body is glued together from raw strings, so an id of shr_1 gives {"share_id":"shr_1"}. The
  // id is not escaped.
  EXPECT_TRUE(apiJSON("POST", "/api/local/remote/shares/ack", R"({"share_id":")" + share_id + R"("})")
                  .Get("ok")
                  ->AsBool());

  json::Value link = apiJSON("POST", "/api/local/remote/share-links", R"({"session_id":"s1"})");
  const std::string link_id = *link.Get("link")->GetString("id");
  EXPECT_EQ(api("DELETE", "/api/local/remote/share-links?id=" + link_id).status, 200);

  // Exactly 50 MiB passes; one byte more fails, declared or chunked.
  const std::string upload = "/api/local/remote/shares/artifacts?share_id=" + share_id + "&filename=big.bin";
  base::HttpResponse exact = uploadBytes(upload, kLimit, true);
  ASSERT_EQ(exact.status, 201) << exact.body;
  const std::string artifact_id = *json::Parse(exact.body)->Get("artifact")->GetString("id");
  // Looks at what the fake server stored, so a 201 from the console alone is not enough.
  EXPECT_EQ(remote_.ArtifactBody(artifact_id).size(), static_cast<size_t>(kLimit));
  // A declared length gives the size away before any of the body is read. The chunked upload that
  // follows can be found too long only by counting the bytes as they pass.
  EXPECT_EQ(uploadBytes(upload, kLimit + 1, true).status, 413);
  base::HttpResponse chunked = uploadBytes(upload, kLimit + 1, false);
  EXPECT_EQ(chunked.status, 413);
  EXPECT_THAT(chunked.body, HasSubstr("artifact exceeds 50MB limit"));

  base::HttpResponse download =
      api("GET", "/api/local/remote/shares/artifacts/download?share_id=" + share_id + "&artifact_id=" + artifact_id);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.body.size(), static_cast<size_t>(kLimit));
  // An artifact is content from someone else served from the console's own origin. These three
  // headers stop the browser from guessing a type, running it as a page there, or showing it
  // inline.
  EXPECT_EQ(*download.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(*download.Header("Content-Security-Policy"), "sandbox; default-src 'none'; frame-ancestors 'none'");
  EXPECT_THAT(*download.Header("Content-Disposition"), ::testing::StartsWith("attachment;"));

  // The artifact goes first, because its route names the share that is deleted next.
  EXPECT_EQ(api("DELETE", "/api/local/remote/shares/artifacts?share_id=" + share_id + "&artifact_id=" + artifact_id)
                .status,
            200);
  EXPECT_EQ(api("DELETE", "/api/local/remote/shares?share_id=" + share_id).status, 200);
}

// The browser must be able to tell a cut download from a whole one: the console passes the server's
// length on, breaks the connection when the server's body breaks, and puts no cap on what it relays.
TEST_F(ConsoleRelayProcessTest, DownloadsArriveWholeOrVisiblyBroken) {
  writeConfig(remote_.URL());
  startConsole();
  struct Case {
    std::string artifact_id;
    int64_t size;
    int64_t cut_after;  // -1: sent whole
    bool declared;      // the server sends a Content-Length
  };
  // The cut cases stop halfway, at 2097152 of 4194304 bytes. The last one is 65 MiB, above the 50
  // MiB upload limit, so an upload cap wrongly applied to downloads would show.
  const std::vector<Case> cases = {
      {"art_cut", int64_t{4} << 20, int64_t{2} << 20, true},
      // Without a length only the broken connection tells; a relayed end would make it look whole.
      {"art_cut_chunked", int64_t{4} << 20, int64_t{2} << 20, false},
      {"art_big", int64_t{65} << 20, -1, true},
  };
  for (const Case& c : cases) {
    testing::FakeReply reply{200, std::string(static_cast<size_t>(c.size), 'd'), {{"Content-Type", "application/pdf"}}};
    reply.cut_after = c.cut_after;
    reply.cut_unannounced = !c.declared;
    // The reply is planted directly on the server's download route, so the share shr_dl never has
    // to be created.
    remote_.SetReply("GET", "/api/v1/shares/shr_dl/artifacts/" + c.artifact_id + "/download", std::move(reply));

    base::HttpRequest r;
    r.url = url_ + "/api/local/remote/shares/artifacts/download?share_id=shr_dl&artifact_id=" + c.artifact_id;
    r.headers = {{"X-Local-Token", token_}};
    // The client must not cut the body itself, or the 65 MiB case would fall short of c.size.
    r.max_body = 0;
    r.timeout = std::chrono::seconds(120);
    int64_t received = 0;
    std::string length;
    // length stays empty when the header is absent, which is what the undeclared case expects.
    r.on_response = [&length](int, const base::HeaderList& headers) {
      if (const std::string* given = base::FindHeader(headers, "Content-Length")) length = *given;
      return true;
    };
    // Counting piece by piece keeps the number known even when DoHTTP ends in an error and returns
    // no response.
    r.on_body = [&received](std::string_view piece) -> base::Status {
      received += static_cast<int64_t>(piece.size());
      return {};
    };
    auto got = base::DoHTTP(r);
    // Checked for broken downloads too: art_cut must announce 4194304 although at most 2097152
    // bytes follow. That mismatch is what reveals the cut.
    EXPECT_EQ(length, c.declared ? std::to_string(c.size) : "") << c.artifact_id;
    if (c.cut_after >= 0) {
      EXPECT_FALSE(got.has_value()) << c.artifact_id << " looked whole with " << received << " bytes";
      // Only an upper bound, since bytes still in flight may be lost when the connection breaks.
      EXPECT_LE(received, c.cut_after) << c.artifact_id;
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->status, 200);
      EXPECT_EQ(received, c.size);
    }
  }
  // The console keeps serving after a broken download.
  EXPECT_EQ(api("GET", "/api/local/ping").status, 200);
}

TEST_F(ConsoleRelayProcessTest, RemoteSessionsListAndDeleteWithTheLocalMarks) {
  writeConfig(remote_.URL());
  for (const char* id : {"s1", "s2", "s3", "s4"}) {
    json::Object session;
    session.Set("session_id", id);
    session.Set("agent_type", "codex");
    session.Set("total_events", int64_t{2});
    remote_.AddSession(json::Value(std::move(session)));
  }
  startConsole();
  EXPECT_EQ(apiJSON("GET", "/api/local/remote/sessions").Get("total")->Int64(), 4);
  EXPECT_EQ(apiJSON("GET", "/api/local/remote/overview").Get("total_sessions")->Int64(), 4);

  json::Value deleted = apiJSON("DELETE", "/api/local/remote/sessions?session_id=s1");
  EXPECT_TRUE(deleted.Get("ok")->AsBool());
  // Read from disk by the test process, so the mark must already be saved when the delete is
  // answered. The request names only s1, yet the key is codex:s1, so the console has to supply the
  // agent type.
  const auto decisions = policy::LoadFrom(data_home_).policy.SessionDecisions;
  ASSERT_EQ(decisions.count("codex:s1"), 1u);
  EXPECT_EQ(decisions.at("codex:s1").Decision, "deny");
  EXPECT_TRUE(decisions.at("codex:s1").DeletedRemote);

  // s9 does not exist on the server. It still gets an entry in the results, but it neither counts
  // as deleted nor leaves a local mark: 3 results, 2 deletions.
  json::Value batch = apiJSON("POST", "/api/local/remote/sessions/batch-delete", R"({"session_ids":["s2","s3","s9"]})");
  ASSERT_EQ(batch.Get("results")->AsArray().size(), 3u);
  EXPECT_EQ(batch.Get("deleted_sessions")->Int64(), 2);
  const auto after = policy::LoadFrom(data_home_).policy.SessionDecisions;
  EXPECT_TRUE(after.at("codex:s2").DeletedRemote);
  EXPECT_TRUE(after.at("codex:s3").DeletedRemote);
  EXPECT_EQ(after.count("codex:s9"), 0u);
}

TEST_F(ConsoleRelayProcessTest, ANewRelayRaisesRelayReceivedAfterTheSeedingPoll) {
  writeConfig(remote_.URL());
  json::Object old_relay;
  old_relay.Set("id", "old");
  old_relay.Set("title", "Before the console");
  remote_.AddShare(json::Value(std::move(old_relay)));
  startConsole();
  // Nothing in this test asks for the shares, so this request is the poller's own. Adding the
  // second relay earlier could place it in the first poll, where it would count as already known.
  ASSERT_TRUE(WaitUntil([&] { return !remote_.RequestsTo("/api/v1/shares").empty(); }));
  // The event stream stays open, so a raw connection is read up to a marker instead of waiting for
  // the response to end.
  base::testing::RawClient stream(port_);
  ASSERT_TRUE(stream.Send("GET /api/local/events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Local-Token: " + token_ + "\r\n\r\n"));
  // The subscription must stand before the relay is added, or its event could go out with nobody
  // listening.
  ASSERT_TRUE(stream.ReadUntil(": connected\n\n"));

  json::Object relay;
  relay.Set("id", "new");
  relay.Set("title", "Review the login flow");
  relay.Set("shared_by_name", "Lee");
  remote_.AddShare(json::Value(std::move(relay)));
  // The poller asks every 20 s; the reader's own wait is shorter, so it is asked again.
  ASSERT_TRUE(WaitUntil([&] { return stream.ReadUntil("\"latest_from\":\"Lee\""); }));
  EXPECT_THAT(stream.received(), HasSubstr("\"latest_title\":\"Review the login flow\""));
  // The server now lists two relays, so a count of 1 shows that the one present at start was not
  // counted as new.
  EXPECT_THAT(stream.received(), HasSubstr("\"new_count\":1"));
  EXPECT_THAT(stream.received(), Not(HasSubstr("Before the console")));
}

}  // namespace
}  // namespace tavoro
