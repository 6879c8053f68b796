#include "internal/uploader/progress_line.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace tavoro::uploader {
namespace {

TEST(GroupDigits, PutsCommasBetweenThousands) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {15182, "15,182"}, {1234567, "1,234,567"}, {-5700, "-5,700"},
  };
  for (const auto& [count, text] : cases) EXPECT_EQ(GroupDigits(count), text);
}

TEST(ProgressLine, DrawsOnATerminalOnlyAfterTheFirstSecond) {
  i18n::SetPreference("en");
  struct Case {
    const char* name;
    bool terminal;
    std::vector<int> update_at_ms;  // one Update per entry, at that time since the start
    std::string shown;
  };
  const Case cases[] = {
      {"quick upload", true, {200, 900}, ""},
      {"long upload", true, {500, 1000, 1700},
       "\r\x1b[Kuploading 100 / 3,000 events\r\x1b[Kuploading 150 / 3,000 events\r\x1b[K"},
      {"not a terminal", false, {1000, 5000}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto now = std::chrono::steady_clock::time_point{};
    base::StringOutput err;
    err.SetTerminal(c.terminal);
    {
      ProgressLine line(err, [&] { return now; });
      int64_t handled = 0;
      for (int at : c.update_at_ms) {
        now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(at);
        handled += 50;
        line.Update(handled, 3000);
      }
    }  // the destructor clears a drawn line
    EXPECT_EQ(err.str(), c.shown);
  }
  i18n::SetPreference("");
}

}  // namespace
}  // namespace tavoro::uploader
