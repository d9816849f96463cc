// A `vscm sync` and a `vscm submit-files` whose process stops (SIGSTOP, as a starved machine
// leaves it without processor time) in the middle of its transfer for longer than the file
// server's idle time, with its data connection open: the file server keeps the transfer, and
// once the process runs again (SIGCONT) the command completes with every file whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/cli/app/synced_tree_test_util.h"
#include "tests/support/child_process_test_util.h"

namespace vscm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kIdle = 1000ms;

// Waits until `done`, checking every 20 ms, for at most two minutes.
template <class Done>
bool WaitUntil(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class TransferStallTest : public ::testing::Test {
 protected:
  // Runs vscm with `args` in the workspace root; once its transfer stalled at the proxy, stops
  // it, lets the stall go and waits until the file server has dropped an unconnected contract
  // registered after the stop, so that its idle check has run past the idle time of everything
  // the command holds (`held` push contracts are its own); then lets it run on, to its "Result:
  // Ok".
  void RunThroughAStop(const std::string& args, size_t held) {
    auto command =
        testing::ChildProcess::Start({"/bin/sh", "-c",
                                      "cd '" + server_.Root().string() + "' && exec '" +
                                          testing_util::VscmProgram() + "' " + args + " 2>&1"},
                                     {"VORLEN_SCM_APPDATA=" + server_.AppData()});
    ASSERT_TRUE(command.has_value());
    ASSERT_TRUE(WaitUntil([&] { return server_.Proxy().stalled.load() >= 1; }));
    ASSERT_EQ(::kill(command->pid(), SIGSTOP), 0);
    TransferContracts& contracts = server_.FileServerContracts();
    ASSERT_EQ(
        contracts.OnServerRegisterPushContract(testing_util::PushContract(1, {{"/c", 1}})).Code,
        ResultCode::Ok);
    server_.Proxy().release_stalls = true;
    EXPECT_TRUE(WaitUntil([&] { return contracts.PushContractCount() <= held; }));
    ASSERT_EQ(::kill(command->pid(), SIGCONT), 0);
    std::string output;
    EXPECT_EQ(command->Wait(180s, &output), 0) << output;
    EXPECT_NE(output.find("Result: Ok"), std::string::npos) << output;
  }

  testing_util::TempDir dir_;
  testing_util::SyncedTreeServer server_{dir_};
};

TEST_F(TransferStallTest, ASyncStoppedMidPullCompletesOnceItRunsAgain) {
  // Three blocks: the session must outlive the stop to hand out the next ones.
  ASSERT_TRUE(server_.Start({{"/a.bin", 12 << 20}, {"/b.bin", 9 << 20}, {"/s.txt", 9}},
                            /*proxied=*/true, kIdle));
  server_.Proxy().stall_replies_after = 2 << 20;
  RunThroughAStop("sync", 0);
  EXPECT_EQ(server_.Differences(server_.Root()), std::vector<std::string>());
}

TEST_F(TransferStallTest, ASubmissionStoppedMidPushIsStoredOnceItRunsAgain) {
  ASSERT_TRUE(server_.Start({{"/big.bin", 1000}, {"/s.txt", 9}}, /*proxied=*/true, kIdle));
  const auto synced = server_.Run({"sync"}, server_.Root());
  ASSERT_EQ(synced.exit_code, 0) << testing_util::Lines(synced);
  const auto edited = server_.Run({"edit", "--file:big.bin"}, server_.Root());
  ASSERT_EQ(edited.exit_code, 0) << testing_util::Lines(edited);
  // Three blocks, the push stalls in the first.
  testing_util::WriteBytes(server_.Root() / "big.bin", (25 << 20) + 3, 77);
  server_.Proxy().stall_after = 4 << 20;
  RunThroughAStop("submit-files --files:big.bin --description:stalled", 1);
  // The file server holds the new revision whole.
  fs::path stored;
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "server")) {
    if (entry.path().filename() == "big.bin,2") stored = entry.path();
  }
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(testing_util::ReadAll(stored), testing_util::ReadAll(server_.Root() / "big.bin"));
}

}  // namespace
}  // namespace vscm
