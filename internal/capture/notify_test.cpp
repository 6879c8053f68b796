/*
 * Runs the notice against an HTTP server on loopback and a launcher that only records its calls.
 * Tests write a gui.json, call tryNotifyRunningGUI or NotifyHookConsent, then compare the return
 * value with what the server received, since a false result alone does not tell a refused notice
 * from one that was never sent. The fixture swaps the launcher in SetUp and puts the previous one
 * back in TearDown.
 */
#include "internal/capture/notify.h"

#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/http_server.h"
#include "tests/support/scratch_home.h"

namespace tavoro::capture {
namespace {

// A console on 127.0.0.1 that records what reaches it and answers as told.
class FakeConsole {
 public:
  FakeConsole() {
    auto port = server_.Start({}, [this](const base::HttpServerRequest& request, base::ResponseWriter& writer) {
      int status;
      std::chrono::milliseconds delay;
      {
        // The request is recorded before the delay, so a notice the caller gave up on still
        // counts, and the lock is released before the sleep so that Requests() can be polled
        // meanwhile.
        std::lock_guard lock(mu_);
        requests_.push_back(request);
        status = status_;
        delay = delay_;
      }
      std::this_thread::sleep_for(delay);
      // A redirect leads to a page that would accept the notice.
      if (status == 302 && request.target == "/elsewhere") status = 200;
      writer.SetStatus(status);
      if (status == 302) writer.SetHeader("Location", "/elsewhere");
      writer.Write(R"({"ok":true})");
    });
    port_ = port.value_or(0);
  }
  // The server is shut down while the members its handler uses still exist; mu_ and requests_ are
  // declared after server_ and would otherwise be destroyed before it.
  ~FakeConsole() { (void)server_.Shutdown(); }

  void Answer(int status, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mu_);
    status_ = status;
    delay_ = delay;
  }
  std::vector<base::HttpServerRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  base::HttpServer server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<base::HttpServerRequest> requests_;
  int status_ = 200;
  std::chrono::milliseconds delay_{0};
};

class NotifyTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    ASSERT_TRUE(base::MkdirAll(home_));
    previous_ = SetPromptSessionLauncher([this](const std::string& home, const std::string& key) {
      launched_.push_back(home + "|" + key);
      return base::Status{};
    });
  }
  void TearDown() override {
    // The installed lambda captures this, so it must not outlive the fixture.
    SetPromptSessionLauncher(previous_);
    ScratchHomeTest::TearDown();
  }
  void writeDiscovery(const std::string& text) { ASSERT_TRUE(base::WriteFileAtomic(home_ + "/gui.json", text)); }
  // The default pid is the test's own process, which is certain to be alive. The port field is a
  // dummy: the notice goes to the address in url.
  void discover(const std::string& url, const std::string& token = "tok-1", pid_t pid = getpid()) {
    writeDiscovery(R"({"pid":)" + std::to_string(pid) + R"(,"port":1,"url":")" + url + R"(","token":")" + token +
                   R"(","started_at":"2026-01-01T00:00:00Z"})");
  }

  FakeConsole console_;
  PromptSessionLauncher previous_;
  std::vector<std::string> launched_;
};

TEST_F(NotifyTest, RunningConsoleGetsTheNotice) {
  discover(console_.URL() + "/");
  EXPECT_TRUE(tryNotifyRunningGUI(home_, "claude-code:s1", "Fix <it> & ship", "/work/proj"));
  auto requests = console_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/local/notify/consent");
  EXPECT_EQ(requests[0].Header("X-Local-Token"), "tok-1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"project_path":"/work/proj","session_key":"claude-code:s1","title":"Fix \u003cit\u003e \u0026 ship"})");
}

TEST_F(NotifyTest, ConsoleThatDoesNotAcceptCountsAsAbsent) {
  struct Case {
    const char* name;
    int status;
    std::chrono::milliseconds delay;
  };
  // Followed, the 302 would end in a 200 from /elsewhere and a second recorded request. The 300 ms
  // delay is well beyond the 80 ms the caller waits.
  for (const Case& c : {Case{"token refused", 401, {}}, Case{"server error", 500, {}},
                        Case{"redirect is not followed", 302, {}}, Case{"too slow", 200, std::chrono::milliseconds(300)}}) {
    SCOPED_TRACE(c.name);
    discover(console_.URL());
    console_.Answer(c.status, c.delay);
    const size_t before = console_.Requests().size();
    EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
    // The slow console may still be reading it, so wait for its record.
    ASSERT_TRUE(tavoro::testing::WaitUntil([&] { return console_.Requests().size() > before; }));
    EXPECT_EQ(console_.Requests().size(), before + 1);
  }
}

TEST_F(NotifyTest, UnusableDiscoveryFileSendsNothing) {
  // Not JSON, a blank token, a URL that trims down to nothing, and a pid that is not a number.
  for (const std::string& text : {std::string("not json"), R"({"url":")" + console_.URL() + R"(","token":"  "})",
                                  std::string(R"({"url":" / ","token":"t"})"), R"({"url":")" + console_.URL() +
                                  R"(","token":"t","pid":"one"})"}) {
    SCOPED_TRACE(text);
    writeDiscovery(text);
    EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
  }
  (void)base::Remove(home_ + "/gui.json");
  EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
  EXPECT_TRUE(console_.Requests().empty());
}

// A console that died without removing gui.json: the notice is not even tried.
TEST_F(NotifyTest, ADeadConsoleProcessGetsNoNotice) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Until it is reaped, an exited child is a zombie that kill(pid, 0) still finds, so the wait
  // must come before the notice.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  // Pid 0 would make kill() test the caller's own process group and succeed, so processAlive has
  // to reject it by value.
  for (pid_t pid : {child, pid_t{0}}) {
    SCOPED_TRACE(pid);
    discover(console_.URL(), "tok-1", pid);
    EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
  }
  EXPECT_TRUE(console_.Requests().empty());
  EXPECT_TRUE(NotifyHookConsent(home_, "claude-code:s1", "t", "p"));
  EXPECT_EQ(launched_, std::vector<std::string>{home_ + "|claude-code:s1"});
}

// A token from the file cannot add lines to the request.
TEST_F(NotifyTest, ATokenThatWouldSplitTheRequestIsNotSent) {
  // The doubled backslashes put JSON escapes in the file, which stand for a real CR and LF inside
  // the token.
  discover(console_.URL(), "tok\\r\\nX-Injected: 1");
  EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
  EXPECT_TRUE(console_.Requests().empty());
}

TEST_F(NotifyTest, TokenNeverLeavesLoopbackHTTP) {
  // The same console, but named by an address the token must not be sent to.
  discover("https://127.0.0.1:" + console_.URL().substr(console_.URL().rfind(':') + 1));
  // Host and port are those of the listening console, so the https scheme alone decides here.
  EXPECT_FALSE(tryNotifyRunningGUI(home_, "k", "t", "p"));
  EXPECT_TRUE(console_.Requests().empty());
}

TEST_F(NotifyTest, DialogOnlyWhenNoConsoleTakesTheNotice) {
  EXPECT_TRUE(NotifyHookConsent(home_, "  ", "t", "p"));
  EXPECT_TRUE(launched_.empty());

  discover(console_.URL());
  EXPECT_TRUE(NotifyHookConsent(home_, " claude-code:s1 ", "t", "p"));
  EXPECT_TRUE(launched_.empty());

  // The console still receives this notice, but its 401 sends the call on to the launcher with the
  // trimmed key.
  console_.Answer(401);
  EXPECT_TRUE(NotifyHookConsent(home_, " claude-code:s1 ", "t", "p"));
  EXPECT_EQ(launched_, std::vector<std::string>{home_ + "|claude-code:s1"});
  EXPECT_EQ(console_.Requests().back().body, R"({"project_path":"p","session_key":"claude-code:s1","title":"t"})");
}

}  // namespace
}  // namespace tavoro::capture
