// The transport's I/O threads: one process-wide io_context run by a small pool of threads, on
// which every connection's reads, writes and handshakes complete (each connection serialises its
// own work on a strand). Started on first use; joined at process exit.
#pragma once

#include <boost/asio/io_context.hpp>

namespace vscm::transport_internal {

boost::asio::io_context& TransportIoContext();

}  // namespace vscm::transport_internal
