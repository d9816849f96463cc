// ResultCode: the unsigned 32-bit outcome code carried by every result record. 0 is success; the
// generic failures sit at the top of the range, the others are grouped by their high byte.
#pragma once

#include <cstdint>

namespace vscm {

enum class ResultCode : uint32_t {
  Ok = 0,
  Failed = 0xFFFFFFFF,
  Exception = 0xFFFFFFFE,
  CryptoError = 0xFFFFFFFD,
  IncompatibleVersion = 0xFFFFFFFB,
  Timeout = 0xFFFFFFFA,
  ConnectionRefused = 0xFFFFFFEF,

  // 0x85: file transfer
  FileTransferError = 0x85000005,
  FileTransferFailedToOpenFile = 0x85000008,
  FileTransferFailedToReadFile = 0x85000009,
  FileTransferCanceled = 0x8500000A,
};

}  // namespace vscm
