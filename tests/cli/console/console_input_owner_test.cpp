// While the MCP server's reader owns standard input, no other thread can read it: a command's
// prompt finds no input at once and sees input as redirected.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cli/console/console.h"

namespace vscm {
namespace {

TEST(ConsoleInputOwnerTest, OtherThreadsFindNoInputWhileAThreadOwnsIt) {
  std::promise<void> owned;
  std::promise<void> done;
  std::thread owner([&] {
    const Console::ScopedInputOwner hold;
    owned.set_value();
    done.get_future().wait();
  });
  owned.get_future().wait();
  EXPECT_TRUE(Console::IsInputRedirected());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Console::ReadLine(), std::nullopt);
  EXPECT_EQ(Console::ReadUserInput(true), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  done.set_value();
  owner.join();
}

}  // namespace
}  // namespace vscm
