// The transport's I/O threads: a small pool of threads, each running its own io_context, on which
// connections complete their reads and server-side handshakes. Started on first use; joined at
// process exit.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vscm::transport_internal {

// The io_context for a new connection or listener (round robin over the threads).
boost::asio::io_context& TransportIoContext();

// True on one of the I/O threads, where nothing may wait for a peer: a blocked I/O thread
// stops the reading of every connection it serves.
bool OnTransportThread();

}  // namespace vscm::transport_internal
