#include "internal/capture/consent_dialog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/text.h"
#include "tests/support/scratch_home.h"

namespace tavoro::capture {
namespace {

class ConsentDialogTest : public tavoro::testing::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    i18n::SetPreference("en");
  }
  void TearDown() override {
    i18n::SetPreference("");
    unsetenv("FAKE_PRESS");
    ScratchHomeTest::TearDown();
  }

  static policy::PendingSession boundSession() {
    policy::PendingSession s;
    s.SessionKey = "claude-code:s1";
    s.AgentType = "claude-code";
    s.Title = "Title";
    s.ProjectKey = "proj";
    s.ProjectName = "Proj";
    s.WorkspacePath = "/w/proj";
    s.LatestPrompt = "say \"hi\"\r\nsecond line";
    return s;
  }

  // The arguments the fake osascript was started with.
  std::vector<std::string> osascriptArgs() {
    std::vector<std::string> args;
    auto data = base::ReadFile(bin_ + "/osascript.args");
    if (!data) return args;
    for (std::string_view part : base::Split(*data, std::string_view("\0", 1))) args.emplace_back(part);
    if (!args.empty() && args.back().empty()) args.pop_back();
    return args;
  }
};

TEST_F(ConsentDialogTest, ButtonsLeftToRight) {
  policy::PendingSession unbound = boundSession();
  unbound.ProjectKey = "General:tmp";
  policy::Policy box_on;
  policy::Policy box_off;
  box_off.DefaultAllowProjectBox = false;
  const std::vector<std::string> once_last = {"Later", "Ignore Project", "Sync & Allow Project", "Sync Once"};
  const std::vector<std::string> allow_last = {"Later", "Ignore Project", "Sync Once", "Sync & Allow Project"};
  EXPECT_EQ(buildConsentDialog(boundSession(), box_on).Buttons, allow_last);
  EXPECT_EQ(buildConsentDialog(boundSession(), box_off).Buttons, once_last);
  EXPECT_EQ(buildConsentDialog(unbound, box_on).Buttons, once_last);
}

TEST_F(ConsentDialogTest, MessageShowsTheTextsAsWritten) {
  const ConsentDialog dialog = buildConsentDialog(boundSession(), policy::Policy{});
  EXPECT_EQ(dialog.Title, "Tavoro · Session Sync Consent");
  EXPECT_EQ(dialog.Message,
            "AI Tool: claude-code\nProject Directory: Proj (/w/proj)\n\nPrompt Preview (Redacted):\nsay \"hi\"\nsecond line");

  i18n::SetPreference("zh-CN");
  const ConsentDialog chinese = buildConsentDialog(boundSession(), policy::Policy{});
  EXPECT_EQ(chinese.Title, "Tavoro · 会话同步确认");
  EXPECT_TRUE(chinese.Message.starts_with("AI 工具：claude-code\n项目目录：Proj (/w/proj)\n\n提示词预览（已脱敏）：\n"));
  EXPECT_EQ(chinese.Buttons, (std::vector<std::string>{"稍后决定", "忽略此项目", "仅同步本次", "同步并允许本项目"}));
}

TEST_F(ConsentDialogTest, PromptPreview) {
  policy::PendingSession s;
  EXPECT_EQ(resolveDialogPrompt(s), "(No prompt preview available)");
  s.Title = " title ";
  EXPECT_EQ(resolveDialogPrompt(s), "title");
  s.FirstPrompt = "first";
  EXPECT_EQ(resolveDialogPrompt(s), "first");
  s.LatestPrompt = "  ";
  EXPECT_EQ(resolveDialogPrompt(s), "first");
  std::string long_prompt;
  for (int i = 0; i < 500; ++i) long_prompt += "é";
  s.LatestPrompt = long_prompt;
  EXPECT_EQ(base::RuneCount(resolveDialogPrompt(s)), 180u);
  EXPECT_TRUE(long_prompt.starts_with(resolveDialogPrompt(s)));
}

TEST_F(ConsentDialogTest, ProjectText) {
  struct Case {
    const char* key;
    const char* name;
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"proj", " Proj ", "/w/proj", "Proj (/w/proj)"},
      {"proj", "", "/w/folder/", "folder (/w/folder/)"},
      {"proj", "", "", "proj"},
      {"general", "Name", "/w/proj", "Unbound Folder (Temporary Session)"},
      {"GENERAL:abc", "Name", "/w/proj", "Unbound Folder (Temporary Session)"},
      {"", "Name", "/w/proj", "Unbound Folder (Temporary Session)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    policy::PendingSession s;
    s.ProjectKey = c.key;
    s.ProjectName = c.name;
    s.WorkspacePath = c.path;
    EXPECT_EQ(formatDialogProject(s), c.text);
  }
}

TEST_F(ConsentDialogTest, AnswerByPressedButton) {
  EXPECT_EQ(consentAnswerFor("Sync & Allow Project\n"), kAnswerAllowProject);
  EXPECT_EQ(consentAnswerFor(" Sync Once "), kAnswerAllowOnce);
  EXPECT_EQ(consentAnswerFor("Ignore Project"), kAnswerDenyProject);
  EXPECT_EQ(consentAnswerFor("Later"), kAnswerLater);
  EXPECT_EQ(consentAnswerFor(""), kAnswerLater);
  EXPECT_EQ(consentAnswerFor("仅同步本次"), kAnswerLater);  // another language's text
  i18n::SetPreference("zh-CN");
  EXPECT_EQ(consentAnswerFor("仅同步本次"), kAnswerAllowOnce);
}

TEST_F(ConsentDialogTest, DialogTextsTravelAsArgumentsOnly) {
  writeProgram("osascript", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n"
                            "printf '%s\\n' \"$FAKE_PRESS\"\n");
  policy::PendingSession s = boundSession();
  s.LatestPrompt = "\" & (do shell script \"touch /tmp/x\") & \"";
  setenv("FAKE_PRESS", "Sync Once", 1);
  EXPECT_EQ(runDarwinDialog(s, policy::Policy{}), kAnswerAllowOnce);

  const std::vector<std::string> args = osascriptArgs();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "-e");
  EXPECT_NE(args[1].find("on run argv"), std::string::npos);
  EXPECT_EQ(args[1].find("do shell script"), std::string::npos);
  const ConsentDialog dialog = buildConsentDialog(s, policy::Policy{});
  EXPECT_EQ(args[2], dialog.Title);
  EXPECT_EQ(args[3], dialog.Message);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()), dialog.Buttons);

  // The script is the same whatever the session holds.
  s.LatestPrompt = "other";
  EXPECT_EQ(consentDialogArgv(buildConsentDialog(s, policy::Policy{}))[2], args[1]);
}

TEST_F(ConsentDialogTest, FailedDialogMeansLater) {
  EXPECT_EQ(runDarwinDialog(boundSession(), policy::Policy{}), kAnswerLater);  // no osascript at all
  writeProgram("osascript", "echo 'execution error: User canceled. (-128)' >&2\nexit 1\n");
  EXPECT_EQ(runDarwinDialog(boundSession(), policy::Policy{}), kAnswerLater);
  auto answer = runNativeConsentDialog(base::Context::Background(), boundSession(), policy::Policy{});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, kAnswerLater);
}

TEST_F(ConsentDialogTest, ZenityDialogAnswersEachButton) {
  // Like zenity: the default button exits 0 silently, a middle one prints its text and exits 1,
  // the cancel button exits 1 silently; one that cannot show the dialog exits otherwise.
  writeProgram("zenity", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n"
                         "[ -n \"$FAKE_PRESS\" ] && printf '%s\\n' \"$FAKE_PRESS\"\nexit \"$FAKE_EXIT\"\n");
  writeProgram("notify-send", "printf '%s\\n' \"$@\" > \"$0.log\"\n");
  const std::string notified = bin_ + "/notify-send.log";
  struct Case {
    const char* exit_code;
    const char* printed;
    std::string_view want;
    bool asked;  // a dialog was shown, so no notification stands in for it
  };
  for (const Case& c : {Case{"0", "", kAnswerAllowProject, true}, Case{"1", "Sync Once", kAnswerAllowOnce, true},
                        Case{"1", "Ignore Project", kAnswerDenyProject, true}, Case{"1", "", kAnswerLater, true},
                        Case{"5", "", kAnswerLater, false}, Case{"255", "", kAnswerLater, false}}) {
    (void)base::Remove(notified);
    setenv("FAKE_EXIT", c.exit_code, 1);
    setenv("FAKE_PRESS", c.printed, 1);
    EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), c.want) << c.exit_code << " " << c.printed;
    EXPECT_EQ(base::Exists(notified), !c.asked) << c.exit_code << " " << c.printed;
  }
  EXPECT_EQ(base::ReadFile(notified).value_or(""), "--app-name=Tavoro\n--\nTavoro\nproj\nTitle\n");
  unsetenv("FAKE_EXIT");
  ASSERT_TRUE(base::Remove(bin_ + "/zenity"));
  (void)base::Remove(notified);
  EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), kAnswerLater);  // no zenity at all
  EXPECT_TRUE(base::Exists(notified));
}

TEST_F(ConsentDialogTest, ZenityReadsItsTextsUnderAUTF8Locale) {
  // The title's "·" and every Chinese text are UTF-8: zenity must read its arguments so.
  writeProgram("zenity", "/usr/bin/locale charmap > \"$0.charmap\" 2>/dev/null\nprintf '%s' \"$LC_ALL\" > \"$0.lc_all\"\nexit 1\n");
  // Not UTF-8, or a UTF-8 locale that is not installed (whose programs fall back to ASCII).
  for (const char* locale : {"C", "POSIX", "xx_YY.UTF-8"}) {
    setenv("LC_ALL", locale, 1);
    EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), kAnswerLater);
    EXPECT_EQ(base::ReadFile(bin_ + "/zenity.charmap").value_or(""), "UTF-8\n") << locale;
  }
  // The user's own UTF-8 locale stays as it is.
  unsetenv("LC_ALL");
  setenv("LANG", "C.UTF-8", 1);
  EXPECT_TRUE(zenityEnvironment().empty());
  EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), kAnswerLater);
  EXPECT_EQ(base::ReadFile(bin_ + "/zenity.charmap").value_or(""), "UTF-8\n");
  EXPECT_EQ(base::ReadFile(bin_ + "/zenity.lc_all").value_or("<none>"), "");
}

TEST_F(ConsentDialogTest, ZenityGetsEachTextAsOneArgument) {
  policy::PendingSession s = boundSession();
  s.ProjectName = "it's \"$(touch /tmp/x)\" <b>";
  const ConsentDialog dialog = buildConsentDialog(s, policy::Policy{});
  const std::vector<std::string> argv = zenityConsentArgv(dialog);
  EXPECT_EQ(argv, (std::vector<std::string>{"zenity", "--question", "--no-markup", "--title=" + dialog.Title,
                                             "--text=" + dialog.Message, "--ok-label=Sync & Allow Project",
                                             "--cancel-label=Later", "--extra-button=Ignore Project",
                                             "--extra-button=Sync Once"}));
  EXPECT_NE(argv[4].find("it's \"$(touch /tmp/x)\" <b>"), std::string::npos);
}

}  // namespace
}  // namespace tavoro::capture
