#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/assistant/scheduler.h"
#include "internal/assistant/store.h"
#include "internal/base/time.h"
#include "internal/gui/console_testing.h"

namespace tavoro::gui {
namespace {

namespace json = base::json;

class AssistantRoutesTest : public testing::ConsoleTest {};

// The days the daily report runs on once the page saved its schedule, checked by the scheduler at
// 19:00 on Friday the 6th and Saturday the 7th of March 2026.
TEST_F(AssistantRoutesTest, TheSavedWorkdaysChoiceDecidesTheWeekend) {
  struct Case {
    std::string body;
    std::vector<std::string> due;  // the period keys that got a job
  };
  const std::vector<Case> cases = {
      {R"({"daily_report":{"enabled":true,"time":"18:00","workdays_only":false}})", {"2026-03-06", "2026-03-07"}},
      {R"({"daily_report":{"enabled":true,"time":"18:00","workdays_only":true}})", {"2026-03-06"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::shared_ptr<Server> server = makeServer(noPersist());
    ASSERT_NE(server, nullptr);
    testing::Reply put = serve(*server, "PUT", "/api/local/assistant/config", c.body);
    ASSERT_EQ(put.status, 200) << put.body;

    auto store = assistant::Store::New(home_);
    ASSERT_TRUE(store.has_value());
    std::mutex mu;
    std::vector<std::string> due;
    for (const char* now : {"2026-03-06T19:00:00Z", "2026-03-07T19:00:00Z"}) {
      const base::Time clock = base::ParseRFC3339(now).value();
      assistant::Scheduler scheduler(
          store->get(),
          [&](const base::Context&, const assistant::DueJob& job) -> base::Status {
            std::lock_guard lock(mu);
            due.push_back(job.PeriodKey);
            return {};
          },
          [clock] { return clock; });
      scheduler.zone = assistant::ScheduleZone{0};
      scheduler.CheckOnce(base::Context::Background());
      scheduler.Wait();
    }
    EXPECT_EQ(due, c.due);
  }
}

}  // namespace
}  // namespace tavoro::gui
