/*
 * Encodes and decodes a single file that caches parse results, each part tied to the exact bytes
 * it was made from. Read fills the map from disk, or leaves it empty when any check fails. During
 * a load, Find answers from a part whose length and checksum fit the bytes just read, and Put
 * stores a fresh result after a miss. Both mark the part as used, and WriteIfChanged writes only
 * used parts, so it belongs after the load. One mutex guards the map and the change flag.
 */
#include "workspace/metadata/index_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <vector>

#include "foundation/files/file_persistence.h"
#include "workspace/history/binary_coder.h"

namespace vscm {
namespace {

// Must stay eight characters long: Read takes the version at offset 8, the checksum at 12, the
// length at 16 and the parts from 24.
constexpr std::string_view kMagic = "VSCMSNAP";
// Raised with every change of the layout below or of a part's body.
constexpr uint32_t kSnapshotVersion = 1;
// Magic, version, checksum and length of what follows.
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 8;

struct StoredPart {
  std::string source;
  std::string identity;
  uint64_t size = 0;
  uint32_t checksum = 0;
  std::string body;
};

// Two texts, two numbers and an empty body.
constexpr size_t kLeastPart = 1 + 1 + 8 + 4 + 1;

// Serves the encoder and the decoder alike, so writing and reading cannot drift apart. The order
// of the calls is the file layout; changing it calls for a new kSnapshotVersion.
template <class Io>
void VisitParts(Io& io, std::vector<StoredPart>& parts) {
  io.List(parts, kLeastPart, [&](StoredPart& p) {
    io.Text(p.source);
    io.Text(p.identity);
    io.Fixed(p.size);
    io.Fixed(p.checksum);
    io.Text(p.body);
  });
}

// Reads a little-endian number, lowest byte first: the bytes 00 01 00 00 give 256. There is no
// bounds check, so the caller must know that `at + sizeof(T)` lies within `bytes`.
template <class T>
T FixedAt(std::string_view bytes, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    v |= uint64_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  }
  return static_cast<T>(v);
}

}  // namespace

// zlib takes a 32-bit length, so the bytes go in by pieces of at most 1 GiB, each continuing the
// sum so far: 2.5 GiB takes three rounds. Empty input gives 0.
uint32_t SnapshotChecksum(std::string_view bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
    crc = ::crc32(crc, data, n);
    data += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

std::optional<std::string> IndexSnapshot::ReadSource(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st {};
  // The size is only a hint for the allocation; the loop below reads until the end, whatever the
  // file's length has become.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool IndexSnapshot::Read() {
  MutexLock lock(mu_);
  // Emptied before the first check, so that every early return leaves no part behind.
  parts_.clear();
  changed_ = false;
  const std::optional<std::string> bytes = ReadSource(path_);
  if (!bytes || bytes->size() < kHeaderBytes) return false;
  const std::string_view all(*bytes);
  if (all.substr(0, kMagic.size()) != kMagic) return false;
  if (FixedAt<uint32_t>(all, 8) != kSnapshotVersion) return false;
  const std::string_view rest = all.substr(kHeaderBytes);
  // The length is compared before the checksum, so a file cut short is turned away without being
  // hashed.
  if (FixedAt<uint64_t>(all, 16) != rest.size()) return false;
  if (FixedAt<uint32_t>(all, 12) != SnapshotChecksum(rest)) return false;
  std::vector<StoredPart> stored;
  BinaryDecoder<true> decoder(rest);
  VisitParts(decoder, stored);
  if (!decoder.ok() || !decoder.AtEnd()) return false;
  for (StoredPart& p : stored) {
    // `used` stays false here: a part read from disk must be asked for by Find before it counts
    // for the next write.
    parts_[std::move(p.source)] =
        Part{std::move(p.identity), p.size, p.checksum, std::move(p.body)};
  }
  return true;
}

Status IndexSnapshot::WriteIfChanged() {
  MutexLock lock(mu_);
  if (!changed_) return Status::Ok();
  std::vector<StoredPart> stored;
  stored.reserve(parts_.size());
  for (const auto& [source, part] : parts_) {
    // A part no load of this process took or made stands for a file it no longer reads.
    if (!part.used) continue;
    stored.push_back(StoredPart{source, part.identity, part.size, part.checksum, part.body});
  }
  BinaryEncoder encoder;
  VisitParts(encoder, stored);
  const std::string& rest = encoder.Bytes();
  BinaryEncoder header;
  for (char c : kMagic) header.Fixed(static_cast<uint8_t>(c));
  header.Fixed(kSnapshotVersion);
  header.Fixed(SnapshotChecksum(rest));
  header.Fixed(static_cast<uint64_t>(rest.size()));
  std::string bytes = std::move(header.Bytes());
  bytes += rest;
  // A new file renamed into place: a reader sees the old snapshot or the new, never a mix.
  VSCM_RETURN_IF_ERROR(Utils::SaveStringToFile(bytes, path_, /*safe=*/true));
  // Reached only after a successful save; a failed one leaves the flag set, and the next call
  // tries again.
  changed_ = false;
  return Status::Ok();
}

std::optional<std::string_view> IndexSnapshot::Find(const std::string& source,
                                                    std::string_view identity,
                                                    std::string_view bytes) {
  MutexLock lock(mu_);
  auto it = parts_.find(source);
  if (it == parts_.end()) return std::nullopt;
  const Part& part = it->second;
  // The checksum comes last, so bytes of another length are never hashed.
  if (part.identity != identity || part.size != bytes.size() ||
      part.checksum != SnapshotChecksum(bytes)) {
    return std::nullopt;
  }
  ++parts_taken_;
  it->second.used = true;
  return std::string_view(part.body);
}

void IndexSnapshot::Put(const std::string& source, std::string identity, std::string_view bytes,
                        std::string body) {
  MutexLock lock(mu_);
  parts_[source] =
      Part{std::move(identity), bytes.size(), SnapshotChecksum(bytes), std::move(body), true};
  changed_ = true;
}

void IndexSnapshot::Drop(const std::string& source) {
  MutexLock lock(mu_);
  // Keeps a change noted earlier, and dropping an unknown source causes no write.
  changed_ |= parts_.erase(source) > 0;
}

int64_t IndexSnapshot::PartsTaken() const {
  MutexLock lock(mu_);
  return parts_taken_;
}

}  // namespace vscm
