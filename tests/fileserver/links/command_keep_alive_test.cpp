// Pings sent back on a connection while a server command is handled.
#include "fileserver/links/command_keep_alive.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/net/auth.h"
#include "foundation/net/tcp_connection_listener.h"
#include "tests/fileserver/fileserver_test_util.h"

namespace vscm {
namespace {
using testing_util::Eventually;

TEST(CommandKeepAliveTest, PingsEveryPeriodUntilDestroyedAndNothingOnAClosedConnection) {
  testing_util::QuietServerLog();
  TcpConnectionListener listener("[Test][TCP]", 0);
  std::mutex mu;
  // Set in the listener's callback and read by the test thread, hence the mutex around each
  // access.
  std::shared_ptr<TcpConnection> accepted;
  listener.AuthenticateConnection = [&](TcpConnection& c) {
    std::lock_guard lock(mu);
    // Takes shared ownership, so the connection can be used after the callback has returned.
    accepted = c.shared_from_this();
    return true;
  };
  ASSERT_TRUE(listener.Start());
  auto client = TcpConnection::Create(nullptr, TcpConnectionFrameLimits::ServerClient,
                                      TcpConnectionTimeouts::Default);
  std::atomic<int> pings{0};
  client->set_OnPingReceived([&](TcpConnection&) { ++pings; });
  ASSERT_TRUE(client->SetUpAsClientSide("127.0.0.1", listener.LocalPort(), nullptr, false,
                                        listener.certificate()->Sha256Thumbprint(), std::nullopt));
  Auth auth;
  auth.User = "FS-ONE";
  ASSERT_TRUE(client->SendCommand(auth));
  // The callback stores the connection before it returns true, so a non-null pointer alone does
  // not mean that the connection is ready; Connected() is needed too.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return accepted != nullptr && accepted->Connected();
  }));
  std::shared_ptr<TcpConnection> server_side;
  {
    std::lock_guard lock(mu);
    server_side = accepted;
  }
  {
    CommandKeepAlive keep_alive(server_side, std::chrono::milliseconds(30));
    EXPECT_TRUE(keep_alive.Running());
    // Three pings rule out a single one sent at the start: they need repeated periods.
    ASSERT_TRUE(Eventually([&] { return pings.load() >= 3; }));
  }
  // Read after the block has destroyed the keep-alive. The 200 ms that follow would hold six more
  // periods of 30 ms, so a sender still running would raise the count.
  const int after = pings.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(pings.load(), after);

  server_side->Close();
  CommandKeepAlive on_closed(server_side, std::chrono::milliseconds(30));
  EXPECT_FALSE(on_closed.Running());
  // A null connection is a valid argument and simply leaves the object not running.
  CommandKeepAlive on_none(nullptr);
  EXPECT_FALSE(on_none.Running());
  listener.Stop();
}

}  // namespace
}  // namespace vscm
