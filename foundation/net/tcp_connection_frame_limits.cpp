/*
 * Defines the presets; each limits initialiser gives AuthFrame, Command and RawData in that order,
 * in bytes.
 */
#include "foundation/net/tcp_connection_frame_limits.h"

namespace vscm {

namespace {
// The products stay within int32_t: the largest, 512 * kMiB, is 536,870,912, while 2048 * kMiB
// would overflow.
constexpr int32_t kMiB = 1024 * 1024;
}  // namespace

const TcpConnectionFrameLimits TcpConnectionFrameLimits::Default{512, 256 * kMiB, 10 * kMiB};
const TcpConnectionFrameLimits TcpConnectionFrameLimits::ServerListener{512, 256 * kMiB, 0};
const TcpConnectionFrameLimits TcpConnectionFrameLimits::ServerClient{512, 512 * kMiB, 0};
const TcpConnectionFrameLimits TcpConnectionFrameLimits::FileServerClient{512, 512 * kMiB,
                                                                          10 * kMiB};

const TcpConnectionTimeouts TcpConnectionTimeouts::Default{
    std::chrono::seconds(15), std::chrono::seconds(15), std::chrono::seconds(60)};

}  // namespace vscm
