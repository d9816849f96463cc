// The time text of the user and group listings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cli/app/vscm.h"
#include "foundation/values/date_time.h"

namespace vscm {
namespace {

TEST(UserCommandsTextTest, TimeText) {
  ::setenv("TZ", "UTC", 1);  // each test runs in a process of its own
  ::tzset();
  const struct {
    int64_t ticks;
    const char* text;
  } cases[] = {
      {0, "<none>"},
      {-5, "<none>"},
      {kUnixEpochTicks, "1970-01-01 00:00:00"},
      {kUnixEpochTicks + 1'700'000'000LL * kTicksPerSecond + 1234, "2023-11-14 22:13:20"},
      {kMaxTicks, "9999-12-31 23:59:59"},
      {kMaxTicks + 1, "<invalid>"},
  };
  for (const auto& c : cases) EXPECT_EQ(VSCM::TimeText(c.ticks), c.text) << c.ticks;
}

}  // namespace
}  // namespace vscm
