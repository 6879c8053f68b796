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
  // the cancel button exits 1 silently, a failure exits otherwise.
  writeProgram("zenity", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.args\"\n"
                         "[ -n \"$FAKE_PRESS\" ] && printf '%s\\n' \"$FAKE_PRESS\"\nexit \"$FAKE_EXIT\"\n");
  struct Case {
    const char* exit_code;
    const char* printed;
    std::string_view want;
  };
  for (const Case& c : {Case{"0", "", kAnswerAllowProject}, Case{"1", "Sync Once", kAnswerAllowOnce},
                        Case{"1", "Ignore Project", kAnswerDenyProject}, Case{"1", "", kAnswerLater},
                        Case{"5", "", kAnswerLater}, Case{"255", "", kAnswerLater}}) {
    setenv("FAKE_EXIT", c.exit_code, 1);
    setenv("FAKE_PRESS", c.printed, 1);
    EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), c.want) << c.exit_code << " " << c.printed;
  }
  unsetenv("FAKE_EXIT");
  ASSERT_TRUE(base::Remove(bin_ + "/zenity"));
  EXPECT_EQ(runZenityDialog(boundSession(), policy::Policy{}), kAnswerLater);  // no zenity at all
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
