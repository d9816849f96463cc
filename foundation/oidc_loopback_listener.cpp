/*
 * Accepts one browser redirect on a loopback port and answers it with a fixed page. Start binds
 * the acceptor, WaitForCallback runs a coroutine that accepts and reads connections until one
 * holds a complete request, and WriteBrowserResponse answers on that same kept connection and
 * closes it. No thread is created here: the io_context makes progress only while one of the last
 * two calls runs it, so they belong on one thread, the wait before the response.
 */
#include "foundation/oidc_loopback_listener.h"

#include "foundation/internal/beast_coroutines.h"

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
  std::optional<beast::tcp_stream> connection;  // the one whose request was taken
  // Set only while a read is pending, so that Stop can close a socket that lives in the
  // coroutine's frame.
  beast::tcp_stream* reading = nullptr;         // a connection being read; owned by the loop
};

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
  if (!ec) io->acceptor.bind(endpoint, ec);
  if (!ec) io->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return Status::Error("Cannot listen on " + url.Authority() + ": " + ec.message());
  }
  // With port 0 in the URL the system picks a free port, so the real number is read back from the
  // bound socket.
  const uint16_t port = io->acceptor.local_endpoint(ec).port();
  return std::unique_ptr<OidcLoopbackListener>(new OidcLoopbackListener(std::move(io), port));
}

std::optional<LoopbackRequest> OidcLoopbackListener::WaitForCallback(
    std::chrono::milliseconds timeout, const CancellationToken& cancel) {
  if (!io_->acceptor.is_open()) return std::nullopt;
  std::optional<LoopbackRequest> taken;
  bool done = false;
  auto accept_loop = [this, &taken]() -> asio::awaitable<void> {
    while (io_->acceptor.is_open()) {
      auto [aec, socket] = co_await io_->acceptor.async_accept(kUseAwaitable);
      if (aec) {
        if (aec == asio::error::operation_aborted || !io_->acceptor.is_open()) co_return;
        continue;
      }
      beast::tcp_stream stream(std::move(socket));
      stream.expires_after(kRequestReadTimeout);
      beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      parser.body_limit(16 * 1024);
      io_->reading = &stream;
      auto [rec, n] = co_await http::async_read(stream, buffer, parser, kUseAwaitable);
      io_->reading = nullptr;
      if (rec) continue;  // not a request; wait for the next connection
      const auto& msg = parser.get();
      const std::string_view target(msg.target().data(), msg.target().size());
      const size_t q = target.find('?');
      taken = LoopbackRequest{std::string(msg.method_string()), std::string(target.substr(0, q)),
                              q == std::string_view::npos ? "" : std::string(target.substr(q + 1))};
      // The accepted stream has to outlive the coroutine, because WriteBrowserResponse still
      // answers on it.
      io_->connection.emplace(std::move(stream));
      co_return;
    }
  };
  asio::co_spawn(io_->ioc, accept_loop, [&done](std::exception_ptr) { done = true; });

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool aborted = false;
  while (!done) {
    // Running in slices of 50 ms lets this thread look at the cancellation and the deadline
    // between events. After an abort the loop goes on until the coroutine has ended, since it
    // holds references to this function's locals.
    io_->ioc.run_for(kPollInterval);
    if (done || aborted) continue;
    if (cancel.IsCancellationRequested() || std::chrono::steady_clock::now() >= deadline) {
      aborted = true;
      Stop();  // ends the pending accept or read; the loop then finishes
    }
  }
  // The context stops when it runs out of work, and a stopped one would run nothing in
  // WriteBrowserResponse.
  io_->ioc.restart();
  if (aborted) return std::nullopt;
  return taken;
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
  // Returns once the write has finished or its 5-second limit has passed; the error is dropped, so
  // a browser that has gone away just gets no page.
  io_->ioc.run();
  io_->ioc.restart();
  boost::system::error_code ignored;
  io_->connection->socket().shutdown(tcp::socket::shutdown_both, ignored);
  io_->connection->close();
  io_->connection.reset();
}

void OidcLoopbackListener::Stop() {
  boost::system::error_code ignored;
  io_->acceptor.close(ignored);
  if (io_->connection) io_->connection->socket().close(ignored);
  if (io_->reading != nullptr) io_->reading->socket().close(ignored);
}

}  // namespace vscm
