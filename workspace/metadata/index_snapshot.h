// IndexSnapshot: a cache of what a workspace load derives from its stored forms, kept beside
// them in the metadata folder ("IndexSnapshot.bin") so that the next load skips the JSON
// parsing, the digest decoding and the UID hashing. It is made of parts, one per stored file it
// was made from (a revision file, a link's digest), each holding that file's length and the
// checksum of its bytes beside what the load made of them. A load takes a part only while the
// stored file still holds exactly those bytes: a rewrite by another process, within one tick
// of the clock and with the same size, still makes it stale. The snapshot carries a format
// version and a checksum of its own; a damaged or foreign one is ignored whole. It is written
// atomically (a new file renamed into place), so no reader meets a torn one. The stored forms
// stay the record and are written as before; nothing is ever written back from here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/threading/mutex.h"
#include "foundation/values/result.h"

namespace vscm {

class IndexSnapshot {
 public:
  explicit IndexSnapshot(std::string path) : path_(std::move(path)) {}
  IndexSnapshot(const IndexSnapshot&) = delete;
  IndexSnapshot& operator=(const IndexSnapshot&) = delete;

  const std::string& Path() const { return path_; }

  // Reads the snapshot file, replacing what is held. False, holding nothing, when it is
  // missing, of another format version, cut short or damaged.
  bool Read();
  // Writes the parts this process took or made, atomically, when one changed since the last
  // read or write.
  Status WriteIfChanged();

  // The bytes of a stored file; none when it cannot be opened.
  static std::optional<std::string> ReadSource(const std::string& path);

  // What the part made from `source` holds, when it was made from exactly `bytes` under
  // `identity` (what else the part depends on, such as a link's place); null otherwise. The
  // view lives until the part changes.
  std::optional<std::string_view> Find(const std::string& source, std::string_view identity,
                                       std::string_view bytes);
  // Records what the load made of `bytes`, the content of `source`.
  void Put(const std::string& source, std::string identity, std::string_view bytes,
           std::string body);
  // Forgets the part of `source`, whose file changed in a way the snapshot cannot follow.
  void Drop(const std::string& source);

  // How many parts a load took; lets tests see the snapshot answer.
  int64_t PartsTaken() const;

 private:
  struct Part {
    std::string identity;
    uint64_t size = 0;
    uint32_t checksum = 0;
    std::string body;
    bool used = false;  // taken or made since the file was read; only such parts are written
  };

  const std::string path_;
  mutable Mutex mu_;
  std::map<std::string, Part> parts_ VSCM_GUARDED_BY(mu_);
  bool changed_ VSCM_GUARDED_BY(mu_) = false;
  int64_t parts_taken_ VSCM_GUARDED_BY(mu_) = 0;
};

// The checksum the snapshot keeps of a stored file's bytes and of its own (CRC-32).
uint32_t SnapshotChecksum(std::string_view bytes);

}  // namespace vscm
