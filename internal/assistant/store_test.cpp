/*
 * Runs the assistant's Store against a real temporary folder and checks both what its calls return
 * and what ends up on disk. Several tests write settings, chat or report files directly and then
 * call the store, which works because it keeps no records in memory. Others save through the store
 * and read the raw file to pin its layout, mode or name. The id rules are checked apart from the
 * fixture, as they need no folder.
 */
#include "internal/assistant/store.h"

#include <sys/time.h>

#include <ctime>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/files.h"
#include "internal/base/json.h"

namespace tavoro::assistant {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so a test starts with an empty home and a store
// whose reset flag is clear.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/assistant_store.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // The blanks and the trailing slash are deliberate: the tests build their paths from the plain
    // root_, so they find the store's files only if New cleans the path.
    store_ = std::move(Store::New(" " + root_ + "/ ").value());
  }
  void TearDown() override { (void)base::RemoveAll(root_); }
  // Goes around the store to plant any text, valid or not. The folder is made first because the
  // store may not have saved anything yet. A failed ASSERT here leaves this helper only; the
  // calling test runs on.
  void WriteSettings(std::string_view text) {
    ASSERT_TRUE(base::MkdirAll(root_ + "/assistant"));
    ASSERT_TRUE(base::WriteFileAtomic(root_ + "/assistant/config.json", text));
  }
  std::string root_;
  std::unique_ptr<Store> store_;
};

TEST_F(StoreTest, SettingsDefaultsAndOverlay) {
  auto [defaults, st] = store_->LoadSettings();
  ASSERT_TRUE(st);
  // Comparing the whole text pins the key order and what is left out: default_engine is empty and
  // therefore missing, while a weekday of 0 is present.
  EXPECT_EQ(base::json::Write(SettingsJSON(defaults)),
            R"({"default_permission":"read-only","auto_sync_mcp":true,"relay_auto_analyze_artifacts":false,)"
            R"("daily_report":{"enabled":false,"time":"18:00","workdays_only":true,"weekday":0},)"
            R"("weekly_report":{"enabled":false,"time":"17:30","workdays_only":false,"weekday":5}})");
  // Each schedule gives one key, so its other fields must come from the defaults. Weekday 9 lies
  // outside 0 to 6 and must fall back to the weekly default, 5.
  WriteSettings(R"({"daily_report":{"enabled":true},"weekly_report":{"weekday":9}})");
  auto [overlay, st2] = store_->LoadSettings();
  ASSERT_TRUE(st2);
  EXPECT_TRUE(overlay.DailyReport.Enabled);
  EXPECT_EQ(overlay.DailyReport.Time, "18:00");
  EXPECT_TRUE(overlay.DailyReport.WorkdaysOnly);
  EXPECT_EQ(overlay.WeeklyReport.Weekday, 5);
  // Zero is a real weekday, Sunday, and must not be mistaken for a missing value and turned back
  // into 5.
  auto sunday = store_->UpdateSettings([](AssistantSettings& s) { s.WeeklyReport.Weekday = 0; });
  ASSERT_TRUE(sunday);
  EXPECT_EQ(store_->LoadSettings().first.WeeklyReport.Weekday, 0);
  // The mode is compared whole, so a single group or other bit fails the test.
  EXPECT_EQ(base::Stat(root_ + "/assistant/config.json")->mode, 0600u);
  EXPECT_EQ(base::Stat(root_ + "/assistant")->mode, 0700u);
  EXPECT_TRUE(base::ReadFile(root_ + "/assistant/config.json")->ends_with("}\n"));
}

TEST_F(StoreTest, WorkdaysOnlyReadsBackAsSaved) {
  // The default is true, so a false must be written to survive the next load.
  for (const bool workdays : {false, true}) {
    // False goes first, so the second round starts from a saved false and true has to replace it.
    ASSERT_TRUE(store_->UpdateSettings([&](AssistantSettings& s) {
      s.DailyReport.Enabled = true;
      s.DailyReport.WorkdaysOnly = workdays;
    }));
    const std::string written = *base::ReadFile(root_ + "/assistant/config.json");
    // fmt prints a bool as true or false, the same words as JSON. The blank after the colon
    // belongs to the file's indented form; json::Write gives none.
    EXPECT_THAT(written, HasSubstr(fmt::format("\"workdays_only\": {}", workdays))) << written;
    EXPECT_EQ(store_->LoadSettings().first.DailyReport.WorkdaysOnly, workdays);
  }
}

// A damaged file would fail every save: it is kept aside, the defaults apply, the next save writes
// a new file, and the reset is told once.
TEST_F(StoreTest, ADamagedSettingsFileIsSetAsideAndTheDefaultsApply) {
  // The first text is no JSON at all; the second parses but has a text where a boolean belongs.
  // Its valid default_engine must not survive either: the defaults apply whole, not mixed with the
  // readable half.
  for (const char* damaged : {"{not json", R"({"auto_sync_mcp":"yes","default_engine":"codex"})"}) {
    SCOPED_TRACE(damaged);
    WriteSettings(damaged);
    auto [settings, st] = store_->LoadSettings();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(base::json::Write(SettingsJSON(settings)), base::json::Write(SettingsJSON(DefaultSettings())));
    EXPECT_FALSE(base::Exists(root_ + "/assistant/config.json"));
    std::vector<std::string> aside;
    const std::vector<base::DirEntry> entries = base::ListDir(root_ + "/assistant").value_or(std::vector<base::DirEntry>{});
    for (const base::DirEntry& e : entries) {
      // The name holds the time of the rename, so the file can be found by its ending only.
      if (e.name.ends_with(".corrupt")) aside.push_back(e.name);
    }
    ASSERT_EQ(aside.size(), 1u);
    // Nanoseconds since 1970 currently take 19 digits, so 20 means padding with a leading zero.
    // MatchesRegex has to match the full name.
    EXPECT_THAT(aside[0], MatchesRegex("config-[0-9]{20}\\.corrupt"));
    // The damaged text must be kept byte for byte, so that it can still be recovered by hand.
    EXPECT_EQ(*base::ReadFile(root_ + "/assistant/" + aside[0]), damaged);
    EXPECT_TRUE(store_->TakeSettingsReset());
    EXPECT_FALSE(store_->TakeSettingsReset());

    // Saving must work straight after the reset, and the file it writes must load without raising
    // the flag again.
    auto updated = store_->UpdateSettings([](AssistantSettings& s) { s.DefaultEngine = "cursor"; });
    ASSERT_TRUE(updated);
    EXPECT_EQ(store_->LoadSettings().first.DefaultEngine, "cursor");
    EXPECT_FALSE(store_->TakeSettingsReset());
    // Without this the second round would find two files set aside and fail the count of one.
    ASSERT_TRUE(base::Remove(root_ + "/assistant/" + aside[0]));
  }
}

// Of the three saved states only "running" may change.
TEST_F(StoreTest, ReportsLeftRunningEndAsErrorsAtStart) {
  const std::vector<std::pair<std::string, std::string>> made = {
      {"rep_running", "running"}, {"rep_done", "done"}, {"rep_failed", "error"}};
  for (const auto& [id, status] : made) {
    ReportRecord r;
    r.ID = id;
    r.Kind = "daily";
    r.Status = status;
    // What a report had gathered before the stop must outlive the change of status.
    r.Content = "partial";
    ASSERT_TRUE(store_->SaveReport(r));
  }
  // The closing brace is missing, so this file says "running" but does not parse. It must neither
  // fail the call nor be rewritten.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/reports/rep_bad.json", R"({"status":"running")"));
  ASSERT_TRUE(store_->EndRunningReports("interrupted"));
  EXPECT_EQ(store_->GetReport("rep_running")->Status, "error");
  EXPECT_EQ(store_->GetReport("rep_running")->Error, "interrupted");
  EXPECT_EQ(store_->GetReport("rep_running")->Content, "partial");
  EXPECT_EQ(store_->GetReport("rep_done")->Status, "done");
  EXPECT_EQ(store_->GetReport("rep_done")->Error, "");
  // This report was an error before the call, so the message must not be put on it.
  EXPECT_EQ(store_->GetReport("rep_failed")->Error, "");
  EXPECT_EQ(*base::ReadFile(root_ + "/reports/rep_bad.json"), R"({"status":"running")");
}

// Two outcomes are told apart. A "..", slash or backslash rejects the whole id, while a single
// dot, a blank inside or another unsuitable character is dropped, so "a.b" becomes "ab". An id
// with nothing left, such as "对话", is rejected too.
TEST(SanitizeIDTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" chat_0123abcd ", "chat_0123abcd"}, {"a..b", ""}, {"a/b", ""}, {"a\\b", ""},
      {"a.b", "ab"},                        {"对话", ""}, {"  ", ""},  {"x y!z", "xyz"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(sanitizeID(raw), want) << raw;
  EXPECT_THAT(NewID("rep"), MatchesRegex("rep_[0-9a-f]{16}"));
}

TEST_F(StoreTest, ChatsRoundTripAndListNewestFirst) {
  ChatMessage long_message;
  long_message.ID = "msg_1";
  long_message.Role = "assistant";
  // One character past the limit of 80, the shortest text that gets cut.
  long_message.Content = std::string(81, 'x');
  // The fields are name, server, status and summary. The two empty ones are left out of the file
  // and must read back as empty.
  long_message.ToolCalls = {{"Read", "", "done", ""}};
  long_message.Status = "done";
  // 10:00+08:00 is 02:00Z, one hour before the 03:00Z of chat_b. Sorting the texts would put
  // chat_a first; sorting the instants puts chat_b first.
  ChatSession older{"chat_a", "A", "codex", "", "read-only", "", "2026-03-04T10:00:00+08:00", "2026-03-04T10:00:00+08:00", {}};
  // Later as an instant although earlier as text.
  ChatSession newer{"chat_b", "B", "codex", "th_1", "full", "/w", "2026-03-04T03:00:00Z", "2026-03-04T03:00:00Z",
                    {long_message}};
  ASSERT_TRUE(store_->SaveChat(older));
  ASSERT_TRUE(store_->SaveChat(newer));
  auto list = store_->ListChats();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ID, "chat_b");
  EXPECT_EQ((*list)[0].LastMessage, std::string(80, 'x') + "...");
  EXPECT_EQ((*list)[0].MessageCount, 1);
  auto back = store_->GetChat("chat_b");
  ASSERT_TRUE(back);
  // Comparing the JSON forms checks the messages and tool calls along with the chat's own fields.
  EXPECT_EQ(base::json::Write(ChatJSON(*back)), base::json::Write(ChatJSON(newer)));

  // A rejected id reads as not found, just like a missing chat, so callers have one case to
  // handle.
  EXPECT_TRUE(base::Is(store_->GetChat("../x").error(), base::ErrNotExist()));
  EXPECT_TRUE(base::Is(store_->GetChat("chat_zz").error(), base::ErrNotExist()));
  ChatSession chinese;
  chinese.ID = "对话";
  // Saving reports a rejected id as an error of its own, since there is no file name to write
  // under.
  EXPECT_EQ(store_->SaveChat(chinese).error().message(), "invalid chat id");
  // Deleting a chat that does not exist counts as success, so a repeated delete does no harm.
  EXPECT_TRUE(store_->DeleteChat("chat_missing"));
  // A damaged file is left out of the list.
  ASSERT_TRUE(base::WriteFileAtomic(root_ + "/assistant/chats/chat_bad.json", "{"));
  EXPECT_EQ(store_->ListChats()->size(), 2u);
}

// The list reads a chat file's head only: whatever follows the list line is not looked at, so a
// huge answer costs the list nothing. Files written before the head carried it are read whole.
TEST_F(StoreTest, TheChatListReadsOnlyEachFilesHead) {
  ChatMessage question{"msg_q", "user", "why?", {}, "", "", "", false, "2026-03-04T10:00:00Z", 0};
  // The first character takes three bytes in UTF-8, so a cut counted in bytes would give a
  // different last message.
  ChatMessage answer{"msg_a", "assistant", "答" + std::string(100, 'y'), {}, "codex", "done", "", false,
                     "2026-03-04T10:00:01Z", 5};
  ChatSession chat{"chat_h", "Head", "codex", "", "read-only", "", "2026-03-04T10:00:00Z", "2026-03-04T10:00:01Z",
                   {question, answer}};
  ASSERT_TRUE(store_->SaveChat(chat));
  const std::string path = root_ + "/assistant/chats/chat_h.json";
  const std::string saved = base::ReadFile(path).value_or("");
  // The line feed and two-space indent find the top-level key only: inside a JSON string a line
  // feed is escaped. What comes before is the head.
  const size_t messages = saved.find("\n  \"messages\": [");
  ASSERT_NE(messages, std::string::npos);
  EXPECT_THAT(saved.substr(0, messages), HasSubstr("\n  \"message_count\": 2,\n  \"last_message\": \"答"));
  // What the page gets of a chat is unchanged.
  EXPECT_EQ(base::json::Write(ChatJSON(store_->GetChat("chat_h").value())), base::json::Write(ChatJSON(chat)));

  // Eighty characters in all: the first one and 79 of the 100 that follow.
  const std::string expected_last = "答" + std::string(79, 'y') + "...";
  struct Case {
    const char* name;
    std::string file;
    int64_t count;
    std::string last;
  };
  // In the first case the count of 2 can come only from the head, as the body is broken. In the
  // second no count is stored, so 1 and "only one" must be taken from the messages.
  const Case cases[] = {
      // Nothing after the head is read: not even a body that would not parse.
      {"a body that is never read", saved.substr(0, messages) + "\n  \"messages\": [ not json", 2, expected_last},
      {"an older file without the list line",
       R"({"id":"chat_h","title":"Head","engine":"codex","permission_mode":"read-only",)"
       R"("created_at":"2026-03-04T10:00:00Z","updated_at":"2026-03-04T10:00:01Z",)"
       R"("messages":[{"id":"m","role":"user","content":"only one","created_at":"2026-03-04T10:00:00Z"}]})",
       1, "only one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases overwrite the same file, so the list holds one chat each time.
    ASSERT_TRUE(base::WriteFileAtomic(path, c.file));
    auto list = store_->ListChats();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ID, "chat_h");
    EXPECT_EQ((*list)[0].Title, "Head");
    EXPECT_EQ((*list)[0].MessageCount, c.count);
    EXPECT_EQ((*list)[0].LastMessage, c.last);
    EXPECT_EQ((*list)[0].UpdatedAt, "2026-03-04T10:00:01Z");
  }
}

TEST_F(StoreTest, StartSweepsTemporariesOfKilledWritesOnly) {
  struct Case {
    const char* path;
    int age_minutes;
    bool kept;
  };
  // A file goes only when both its name and its age fit. The fresh temporary has the right name
  // but no age; the last two are old enough but are not named like a write's temporary. Both
  // folders have one to remove.
  const Case cases[] = {
      {"assistant/chats/chat_1.json.tmp.0123456789abcdef", 10, false},
      {"reports/rep_1.json.tmp.0123456789abcdef", 10, false},
      {"assistant/chats/chat_2.json.tmp.fedcba9876543210", 0, true},  // a write going on now
      {"assistant/chats/chat_3.json", 10, true},
      {"assistant/chats/notes.tmp.txt", 10, true},
  };
  for (const Case& c : cases) {
    const std::string path = root_ + "/" + c.path;
    ASSERT_TRUE(base::MkdirAll(path.substr(0, path.rfind('/'))));
    ASSERT_TRUE(base::WriteFileAtomic(path, "{}"));
    // The two entries are access and modification time, here set back by 600 or 0 seconds. This
    // has to follow the write, which would set a new time.
    struct timeval times[2] = {{std::time(nullptr) - c.age_minutes * 60, 0}, {std::time(nullptr) - c.age_minutes * 60, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }
  store_->SweepStaleTemps();
  for (const Case& c : cases) {
    EXPECT_EQ(base::Exists(root_ + "/" + c.path), c.kept) << c.path;
  }
}

TEST_F(StoreTest, ReportsFilterAndLimit) {
  const std::vector<std::pair<std::string, std::string>> made = {
      {"rep_1", "daily"}, {"rep_2", "weekly"}, {"rep_3", "weekly"}, {"rep_4", "weekly"}};
  int minute = 0;
  for (const auto& [id, kind] : made) {
    ReportRecord r;
    r.ID = id;
    r.Kind = kind;
    // Each report is a minute later than the one before, so rep_4 is the newest. The two-digit
    // padding keeps the timestamp valid.
    r.CreatedAt = fmt::format("2026-03-04T10:{:02d}:00Z", minute++);
    ASSERT_TRUE(store_->SaveReport(r));
  }
  // The kind is matched without regard to case, "all" selects every kind, and a limit of 0 means
  // no limit.
  EXPECT_EQ(store_->ListReports("ALL", 0)->size(), 4u);
  auto weekly = store_->ListReports("Weekly", 2);
  ASSERT_TRUE(weekly);
  // Three reports are weekly; with a limit of 2 the oldest of them, rep_2, drops out.
  ASSERT_EQ(weekly->size(), 2u);
  EXPECT_EQ((*weekly)[0].ID, "rep_4");
  EXPECT_EQ((*weekly)[1].ID, "rep_3");
  // A new record has an empty id, which is refused just as a rejected one is.
  EXPECT_EQ(store_->SaveReport(ReportRecord{}).error().message(), "invalid report id");
  ASSERT_TRUE(store_->DeleteReport("rep_1"));
  EXPECT_TRUE(base::Is(store_->GetReport("rep_1").error(), base::ErrNotExist()));
}

}  // namespace
}  // namespace tavoro::assistant
