#include "foundation/oidc/oidc_loopback_listener.h"

#include <boost/asio/detached.hpp>
#include <list>

#include "foundation/net/close_on_exec.h"
#include "foundation/oidc/internal/beast_coroutines.h"

namespace vscm {
namespace {

using namespace internal::net;  // NOLINT: the short Asio and Beast names

// A connection that sends no complete request within this time is dropped.
constexpr auto kRequestReadTimeout = std::chrono::seconds(10);
constexpr auto kResponseWriteTimeout = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

struct OidcLoopbackListener::Io {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  // Connections whose request is still being read. Browsers open spare connections, so every
  // connection is read at once and the first complete request wins.
  std::list<beast::tcp_stream> readers;
  std::optional<LoopbackRequest> taken;
  std::optional<beast::tcp_stream> connection;  // the one whose request was taken

  void CloseAll() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& r : readers) r.socket().close(ignored);
    if (connection) connection->socket().close(ignored);
  }
};

namespace {

asio::awaitable<void> ReadRequest(OidcLoopbackListener::Io& io,
                                  std::list<beast::tcp_stream>::iterator it) {
  it->expires_after(kRequestReadTimeout);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(16 * 1024);
  auto [ec, n] = co_await http::async_read(*it, buffer, parser, kUseAwaitable);
  if (!ec && !io.taken) {
    const auto& msg = parser.get();
    const std::string_view target(msg.target().data(), msg.target().size());
    const size_t q = target.find('?');
    io.taken =
        LoopbackRequest{std::string(msg.method_string()), std::string(target.substr(0, q)),
                        q == std::string_view::npos ? "" : std::string(target.substr(q + 1))};
    io.connection.emplace(std::move(*it));
  }
  io.readers.erase(it);
}

asio::awaitable<void> AcceptConnections(OidcLoopbackListener::Io& io) {
  while (io.acceptor.is_open() && !io.taken) {
    auto [ec, socket] = co_await io.acceptor.async_accept(kUseAwaitable);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;
    SetCloseOnExec(socket.native_handle());
    io.readers.emplace_back(std::move(socket));
    asio::co_spawn(io.ioc, ReadRequest(io, std::prev(io.readers.end())), asio::detached);
  }
}

}  // namespace

OidcLoopbackListener::OidcLoopbackListener(std::unique_ptr<Io> io, uint16_t port)
    : io_(std::move(io)), port_(port) {}

OidcLoopbackListener::~OidcLoopbackListener() { Stop(); }

Result<std::unique_ptr<OidcLoopbackListener>> OidcLoopbackListener::Start(const HttpUrl& url) {
  boost::system::error_code ec;
  asio::ip::address address = asio::ip::address_v4::loopback();
  if (url.host != "localhost") {
    address = asio::ip::make_address(url.host, ec);
    if (ec || !address.is_loopback()) {
      return Status::Error("The listener address " + url.host + " is not a loopback address.");
    }
  }
  auto io = std::make_unique<Io>();
  const tcp::endpoint endpoint(address, url.port);
  io->acceptor.open(endpoint.protocol(), ec);
  if (!ec) SetCloseOnExec(io->acceptor.native_handle());
  // The previous sign-in's connection may hold the port in TIME_WAIT; without this the
  // configured redirect port would be taken for a minute after every sign-in.
  if (!ec) io->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) io->acceptor.bind(endpoint, ec);
  if (!ec) io->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Status::Error("Cannot listen on " + url.Authority() + ": " + ec.message());
  }
  const uint16_t port = io->acceptor.local_endpoint(ec).port();
  return std::unique_ptr<OidcLoopbackListener>(new OidcLoopbackListener(std::move(io), port));
}

std::optional<LoopbackRequest> OidcLoopbackListener::WaitForCallback(
    std::chrono::milliseconds timeout, const CancellationToken& cancel) {
  Io& io = *io_;
  if (!io.acceptor.is_open()) return std::nullopt;
  io.taken.reset();
  asio::co_spawn(io.ioc, AcceptConnections(io), asio::detached);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!io.taken && !cancel.IsCancellationRequested() &&
         std::chrono::steady_clock::now() < deadline) {
    io.ioc.run_for(kPollInterval);
  }
  // Only one request is taken: stop listening, drop the other connections and let their
  // reads finish before the locals they use go away.
  boost::system::error_code ignored;
  io.acceptor.close(ignored);
  for (auto& r : io.readers) r.socket().close(ignored);
  io.ioc.run();
  io.ioc.restart();
  if (!io.taken) Stop();
  return io.taken;
}

void OidcLoopbackListener::WriteBrowserResponse() {
  if (!io_->connection) return;
  http::response<http::string_body> res(http::status::ok, 11);
  res.set(http::field::content_type, "text/html");
  res.set(http::field::connection, "close");
  res.body() = std::string(kBrowserPage);
  res.prepare_payload();
  io_->connection->expires_after(kResponseWriteTimeout);
  http::async_write(*io_->connection, res, [](beast::error_code, size_t) {});
  io_->ioc.run();
  io_->ioc.restart();
  boost::system::error_code ignored;
  io_->connection->socket().shutdown(tcp::socket::shutdown_both, ignored);
  io_->connection->close();
  io_->connection.reset();
}

void OidcLoopbackListener::Stop() { io_->CloseAll(); }

}  // namespace vscm
