/*
 * Checks the exact page addresses, the data carried by the navigation script, and the verdicts on
 * navigations, bridge messages and origins. kConsole is the common console address, and several
 * cases differ from it in one part, such as port 4101 instead of 4100, to show that this part
 * decides. Main frame and subframe have separate navigation tables, because the same address can
 * get a different verdict in each.
 */
#include "appshell/console_page.h"

#include <gtest/gtest.h>

#include "internal/base/json.h"

namespace tavoro::appshell {
namespace {

// Without a trailing slash, since the page builders add it themselves.
constexpr std::string_view kConsole = "http://127.0.0.1:4100";

TEST(MainPageURL, QueryInOrderAndTabAsFragment) {
  // The unset chat_id, report_id and status leave no trace in the query.
  EXPECT_EQ(MainPageURL(kConsole, "tok", {.tab = "relay", .subtab = "received"}),
            "http://127.0.0.1:4100/?token=tok&subtab=received#relay");
  // With nothing to carry, neither '?' nor '#' is written.
  EXPECT_EQ(MainPageURL(kConsole, "", {}), "http://127.0.0.1:4100/");
  // The '&' inside chat_id becomes %26 and so cannot start a new item, and the space in the
  // fragment becomes %20.
  EXPECT_EQ(MainPageURL(kConsole, "t", {.tab = "a b", .chat_id = "c&d", .report_id = "r", .status = "s"}),
            "http://127.0.0.1:4100/?token=t&chat_id=c%26d&report_id=r&status=s#a%20b");
  EXPECT_EQ(MainPageURL("not a url", "t", {}), std::nullopt);
}

// The stamp appears in decimal exactly as passed in, and the colon of the session key is escaped
// as %3A.
TEST(ConsentPageURL, FreshStampEachTime) {
  EXPECT_EQ(ConsentPageURL(kConsole, "t", "claude:s1", 1700000000123),
            "http://127.0.0.1:4100/?token=t&view=consent&session_key=claude%3As1&t=1700000000123");
}

// The script's two literals must read back as exactly the values given.
TEST(NavigationScript, ValuesStayData) {
  // The tab mixes what could break out of a string literal: a quote, a backslash, a line feed, the
  // U+2028 line separator and a closing script tag.
  const NavigationTarget target{.tab = "x\"});alert(1);//\\\n\u2028</script>", .subtab = "s'", .status = "p"};
  const std::string script = NavigationScript(target);
  const std::string open = "var target=", mid = ";var tab=", close = ";if(";
  // These three markers cut out the object and tab literals. The tab value contains none of them,
  // so the first match of each is the script's own.
  const size_t a = script.find(open), b = script.find(mid), c = script.find(close);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  auto object = base::json::Parse(script.substr(a + open.size(), b - a - open.size()));
  auto tab = base::json::Parse(script.substr(b + mid.size(), c - b - mid.size()));
  ASSERT_TRUE(object.has_value());
  ASSERT_TRUE(tab.has_value());
  EXPECT_EQ(*object->GetString("tab"), target.tab);
  EXPECT_EQ(*object->GetString("subtab"), "s'");
  // An unset member is still written, as an empty string, so the page receives all five.
  EXPECT_EQ(*object->GetString("chat_id"), "");
  EXPECT_EQ(tab->AsString(), target.tab);
  // Nothing in the script text can end a literal or the script element.
  EXPECT_EQ(script.find('\n'), std::string::npos);
  // An HTML parser would end the script element at this text even inside a string literal.
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  // JSON permits a raw U+2028 in a string, but JavaScript before ES2019 treated it as a line end
  // there.
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
}

TEST(DecideNavigation, Table) {
  struct Case {
    std::string url;
    bool click;
    NavigationVerdict want;
  };
  // A clicked console link stays in the view, while another port on the same host counts as
  // elsewhere and goes out. The https address goes out on a click and is cancelled without one.
  // The file, smb and javascript schemes are cancelled even on a click.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4100/#settings", true, NavigationVerdict::kAllow},
      {"http://127.0.0.1:4100/api/x", false, NavigationVerdict::kAllow},
      {"https://x.example/", true, NavigationVerdict::kOpenExternally},
      {"http://x.example/", true, NavigationVerdict::kOpenExternally},
      {"mailto:a@b.example", true, NavigationVerdict::kOpenExternally},
      {"http://127.0.0.1:4101/", true, NavigationVerdict::kOpenExternally},
      {"https://x.example/", false, NavigationVerdict::kCancel},
      {"file:///x", true, NavigationVerdict::kCancel},
      {"file:///x", false, NavigationVerdict::kCancel},
      {"smb://x", true, NavigationVerdict::kCancel},
      {"javascript:alert(1)", true, NavigationVerdict::kCancel},
      {"about:blank", false, NavigationVerdict::kAllow},
      {"blob:http://127.0.0.1:4100/1", false, NavigationVerdict::kAllow},
      {"data:text/plain,x", false, NavigationVerdict::kAllow},
      {"", true, NavigationVerdict::kCancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideNavigation(kConsole, {.url = c.url, .link_click = c.click, .main_frame = true}), c.want) << c.url;
  }
}

// The blob and data kinds of address that a main frame may load are cancelled here, because a
// subframe is judged by origin alone.
TEST(DecideNavigation, SubframesLoadOnlyFromTheConsole) {
  struct Case {
    std::string url;
    NavigationVerdict want;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:4100/frame", NavigationVerdict::kAllow},
      {"http://127.0.0.1:4100/?token=t#x", NavigationVerdict::kAllow},
      // A data: document has an origin of its own, and the bridge could not tell it from the page.
      {"data:text/html,<script>x</script>", NavigationVerdict::kCancel},
      {"blob:http://127.0.0.1:4100/1", NavigationVerdict::kCancel},
      {"about:srcdoc", NavigationVerdict::kCancel},
      {"http://127.0.0.1:4101/", NavigationVerdict::kCancel},
      {"https://x.example/", NavigationVerdict::kCancel},
      {"", NavigationVerdict::kCancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideNavigation(kConsole, {.url = c.url, .link_click = false, .main_frame = false}), c.want) << c.url;
    // A click inside such a frame opens nothing either.
    EXPECT_NE(DecideNavigation(kConsole, {.url = c.url, .link_click = true, .main_frame = false}),
              NavigationVerdict::kOpenExternally)
        << c.url;
  }
  // Without a console address there is no origin to match, so even the usual one is cancelled.
  EXPECT_EQ(DecideNavigation("", {.url = "http://127.0.0.1:4100/", .main_frame = false}), NavigationVerdict::kCancel);
}

TEST(AcceptBridgeMessage, OnlyTheConsolesMainFrame) {
  // The body stays empty because AcceptBridgeMessage does not look at it.
  auto message = [](std::string handler, std::string frame, bool main) {
    return ScriptMessage{.handler = handler, .frame_url = frame, .main_frame = main, .body = {}};
  };
  // Path, query and fragment play no part in the origin. Each refusal below changes one condition:
  // frame, handler, host and scheme, port, or console address.
  EXPECT_TRUE(AcceptBridgeMessage(kConsole, message("tavoro", "http://127.0.0.1:4100/?token=t#x", true)));
  EXPECT_FALSE(AcceptBridgeMessage(kConsole, message("tavoro", "http://127.0.0.1:4100/", false)));
  EXPECT_FALSE(AcceptBridgeMessage(kConsole, message("other", "http://127.0.0.1:4100/", true)));
  EXPECT_FALSE(AcceptBridgeMessage(kConsole, message("tavoro", "https://evil.example/", true)));
  EXPECT_FALSE(AcceptBridgeMessage(kConsole, message("tavoro", "http://127.0.0.1:4101/", true)));
  EXPECT_FALSE(AcceptBridgeMessage("", message("tavoro", "http://127.0.0.1:4100/", true)));
}

TEST(SameOrigin, DefaultPorts) {
  // The host compares without regard to case, and the missing port of the first address becomes
  // 80.
  EXPECT_TRUE(SameOrigin("http://LOCALHOST/a", "http://localhost:80"));
  EXPECT_TRUE(SameOrigin("https://a.example:443/", "https://a.example"));
  // The hosts agree, but the schemes differ, and with them the default ports 80 and 443.
  EXPECT_FALSE(SameOrigin("http://a.example", "https://a.example"));
}

}  // namespace
}  // namespace tavoro::appshell
