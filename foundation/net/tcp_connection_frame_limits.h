// The receive-side policy of a connection: how large a frame may be in each phase, and how long
// a server-side connection may take to set itself up. Only the fixed presets below exist, one
// per kind of connection, so a peer can never talk a process into bigger buffers.
#pragma once

#include <chrono>
#include <cstdint>

namespace vscm {

// Byte limits applied to every received frame header; a frame exactly at a limit is accepted.
struct TcpConnectionFrameLimits {
  // Largest frame while a server-side connection still waits for its first command.
  int32_t AuthFrame = 0;
  // Largest command frame afterwards.
  int32_t Command = 0;
  // Largest raw frame afterwards; 0 refuses raw frames altogether.
  int32_t RawData = 0;

  // Listeners without an owner's choice and the file server's listener.
  static const TcpConnectionFrameLimits Default;
  // The central server's listener: no raw frames.
  static const TcpConnectionFrameLimits ServerListener;
  // A client's connection to the central server.
  static const TcpConnectionFrameLimits ServerClient;
  // Outgoing data connections to a file server.
  static const TcpConnectionFrameLimits FileServerClient;
};

// Deadlines of a server-side connection's set-up: the TLS handshake counts from the accept, the
// first command from the end of the handshake. `Stall` bounds every frame in progress, on any
// connection: a frame being received, or a send the peer does not take, faults the connection
// when no byte of it moves for that long (tests shorten it).
struct TcpConnectionTimeouts {
  std::chrono::nanoseconds TlsHandshake{0};
  std::chrono::nanoseconds ApplicationAuthentication{0};
  std::chrono::nanoseconds Stall{std::chrono::seconds(60)};

  static const TcpConnectionTimeouts Default;
};

}  // namespace vscm
