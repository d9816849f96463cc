// The loopback listener: the first complete request wins, even behind an idle spare
// connection, and is answered with the page; the listener binds loopback addresses only.
#include "foundation/oidc/oidc_loopback_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "tests/support/loopback_socket_test_util.h"

namespace vscm {
namespace {

HttpUrl Url(std::string host, uint16_t port) {
  HttpUrl url;
  url.scheme = "http";
  url.host = std::move(host);
  url.port = port;
  url.path = "/cb/";
  return url;
}

TEST(OidcLoopbackListenerTest, FirstCompleteRequestWins) {
  auto listener = OidcLoopbackListener::Start(Url("127.0.0.1", 0));
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  const uint16_t port = (*listener)->port();
  // A browser's spare connection that never speaks.
  const auto idle = testing::LoopbackSocket::Connected(port);
  ASSERT_TRUE(idle.ok());
  Result<HttpResponse> answer = Status::Error("not run");
  std::thread browser([&] {
    HttpRequest get{
        "GET", "http://127.0.0.1:" + std::to_string(port) + "/other?code=a&state=b", "", "", {}};
    answer = OidcHttpClient::Shared().Send(get, std::chrono::seconds(10));
  });
  const auto start = std::chrono::steady_clock::now();
  auto request = (*listener)->WaitForCallback(std::chrono::seconds(20), {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/other");  // whatever its path
  EXPECT_EQ(request->query, "code=a&state=b");
  (*listener)->WriteBrowserResponse();
  browser.join();
  ASSERT_TRUE(answer.ok()) << answer.status().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->Header("Content-Type"), "text/html");
  EXPECT_EQ(answer->body, OidcLoopbackListener::kBrowserPage);

  // Taken once: the listener is closed afterwards.
  EXPECT_FALSE((*listener)->WaitForCallback(std::chrono::milliseconds(10), {}));
}

TEST(OidcLoopbackListenerTest, LoopbackOnly) {
  EXPECT_FALSE(OidcLoopbackListener::Start(Url("10.1.2.3", 0)).ok());
  EXPECT_FALSE(OidcLoopbackListener::Start(Url("example.com", 0)).ok());
  auto local = OidcLoopbackListener::Start(Url("localhost", 0));
  ASSERT_TRUE(local.ok());
  // The same port cannot be taken twice.
  EXPECT_FALSE(OidcLoopbackListener::Start(Url("127.0.0.1", (*local)->port())).ok());
}

TEST(OidcLoopbackListenerTest, PortIsReusableRightAfterASignIn) {
  auto first = OidcLoopbackListener::Start(Url("127.0.0.1", 0));
  ASSERT_TRUE(first.ok()) << first.status().message();
  const uint16_t port = (*first)->port();
  // A browser that reads until the listener has closed, so the listener's side of the
  // connection is the one left in TIME_WAIT on the port.
  std::thread browser([port] {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return;
    asio::write(socket,
                asio::buffer(std::string_view("GET /cb/?code=c HTTP/1.1\r\n"
                                              "Host: 127.0.0.1\r\n\r\n")),
                ec);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), ec);  // until the listener closes
  });
  ASSERT_TRUE((*first)->WaitForCallback(std::chrono::seconds(20), {}));
  (*first)->WriteBrowserResponse();
  browser.join();
  first->reset();

  auto again = OidcLoopbackListener::Start(Url("127.0.0.1", port));
  EXPECT_TRUE(again.ok()) << again.status().message();
}

}  // namespace
}  // namespace vscm
