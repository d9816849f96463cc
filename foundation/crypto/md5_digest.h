// MD5 of file contents in the system's 128-bit form: the high 64 bits are digest bytes 0..7 read
// as a little-endian integer, the low 64 bits bytes 8..15 likewise; 0 stands for no digest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "foundation/json/json_writer.h"  // UInt128

namespace vscm {

// An incremental MD5 over OpenSSL's EVP interface, for callers that see a file's bytes go by.
class Md5Digest {
 public:
  Md5Digest();
  ~Md5Digest();
  Md5Digest(Md5Digest&&) noexcept;
  Md5Digest& operator=(Md5Digest&&) noexcept;

  // False once any step failed; Finish then gives 0.
  bool Update(const void* data, size_t size);
  // The digest in the 128-bit form; the object is spent afterwards.
  UInt128 Finish();

  // The 128-bit form of 16 digest bytes.
  static UInt128 ToUInt128(const uint8_t (&digest)[16]);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

namespace Utils {

// The MD5 of the file's whole content; 0 when it cannot be read. Nothing is logged.
UInt128 CalculateMD5(const std::filesystem::path& path);

}  // namespace Utils
}  // namespace vscm
