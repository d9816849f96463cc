// The Asio and Beast names the HTTP units use, and the completion token of their coroutines:
// every asynchronous step answers (error_code, value...) instead of throwing.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

// Users write `using namespace vscm::internal::net;` to get the short names.
namespace vscm::internal::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
inline constexpr auto kUseAwaitable = asio::as_tuple(asio::use_awaitable);

}  // namespace vscm::internal::net
