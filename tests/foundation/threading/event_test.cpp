/*
 * Checks the two reset modes of Event and waking across threads; waits of one millisecond probe
 * the state, true when set and false on timeout.
 */
#include "foundation/threading/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace vscm {
namespace {

using std::chrono::milliseconds;

TEST(Event, AutoResetLetsOneWaitThroughAndManualResetStaysSetUntilReset) {
  Event automatic(Event::Mode::kAutoReset);
  EXPECT_FALSE(automatic.WaitFor(milliseconds(1)));
  automatic.Set();
  EXPECT_TRUE(automatic.WaitFor(milliseconds(1)));
  EXPECT_FALSE(automatic.WaitFor(milliseconds(1)));  // the first wait cleared it

  Event manual(Event::Mode::kManualReset);
  manual.Set();
  manual.Wait();
  EXPECT_TRUE(manual.WaitFor(milliseconds(1)));
  manual.Reset();
  EXPECT_FALSE(manual.WaitFor(milliseconds(1)));
}

TEST(Event, SetWakesAWaiterOnAnotherThread) {
  Event event(Event::Mode::kManualReset);
  std::thread waiter([&] { event.Wait(); });
  // Set may come before or after the wait begins; in manual mode the event stays set, so both
  // orders end.
  event.Set();
  waiter.join();  // would hang if the waiter missed the wake-up
  SUCCEED();
}

}  // namespace
}  // namespace vscm
