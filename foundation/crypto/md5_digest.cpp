/*
 * Computes MD5 incrementally or over a whole regular file, and packs the 16 digest bytes into one
 * 128-bit integer. The constructor starts the context, Update feeds it and Finish ends it, with
 * one ok flag carrying an earlier failure through to a result of 0. CalculateMD5 drives the same
 * steps from a read loop.
 */
#include "foundation/crypto/md5_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vscm {

struct Md5Digest::Ctx {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
  bool ok = false;
};

Md5Digest::Md5Digest() : ctx_(std::make_unique<Ctx>()) {
  ctx_->ok = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md.get(), EVP_md5(), nullptr) == 1;
}
Md5Digest::~Md5Digest() = default;
Md5Digest::Md5Digest(Md5Digest&&) noexcept = default;
Md5Digest& Md5Digest::operator=(Md5Digest&&) noexcept = default;

bool Md5Digest::Update(const void* data, size_t size) {
  // A moved-from or finished object has no ctx_ and reports false; size 0 leaves the state as it
  // was.
  if (ctx_ && ctx_->ok && size > 0) {
    ctx_->ok = EVP_DigestUpdate(ctx_->md.get(), data, size) == 1;
  }
  return ctx_ && ctx_->ok;
}

UInt128 Md5Digest::Finish() {
  if (!ctx_ || !ctx_->ok) return 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const bool done = EVP_DigestFinal_ex(ctx_->md.get(), out, &len) == 1;
  // Dropping the context makes a later Update return false and a second Finish return 0.
  ctx_.reset();
  if (!done || len != 16) return 0;
  uint8_t digest[16];
  std::copy(out, out + 16, digest);
  return ToUInt128(digest);
}

UInt128 Md5Digest::ToUInt128(const uint8_t (&d)[16]) {
  uint64_t high = 0;
  uint64_t low = 0;
  // Counting down leaves byte 0 lowest: d[0] = 1 with d[1] to d[7] zero gives high = 1.
  for (int i = 7; i >= 0; --i) {
    high = (high << 8) | d[i];
    low = (low << 8) | d[8 + i];
  }
  return (static_cast<UInt128>(high) << 64) | low;
}

namespace Utils {

UInt128 CalculateMD5(const std::filesystem::path& path) {
  // Non-blocking, so a FIFO cannot stall the open; only regular files have a digest.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return 0;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Large reads: the digest, not the system calls, should bound the speed.
  std::vector<unsigned char> buffer(256 * 1024);
  Md5Digest md5;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // A read error must give 0, not the digest of the bytes read so far.
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!md5.Update(buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok ? md5.Finish() : 0;
}

}  // namespace Utils
}  // namespace vscm
