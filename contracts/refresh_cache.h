// The workspace refresh cache ("<workspace>.reset.json" in the workspace's metadata folder):
// after a hard reset, the last-write time, size and MD5 that each workspace file had, so a
// file nobody touched since need not be read and hashed again. The workspace engine writes it
// when its repository map is replaced, reads it at the hard reset that follows and deletes it
// after the first refresh; its contract set matches member names exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "foundation/json/dictionary.h"
#include "foundation/json/record_contract.h"

namespace vscm {

struct RefreshCacheFileData {
  // Last-write time of the file, UTC ticks since 0001-01-01.
  int64_t LWT = 0;
  // Size of the file in bytes.
  int64_t FS = 0;
  // MD5 of the content as Utils::CalculateMD5 forms it; a bare JSON number, never a string.
  UInt128 MD5 = 0;

  friend bool operator==(const RefreshCacheFileData&, const RefreshCacheFileData&) = default;
  VSCM_NESTED_RECORD(RefreshCacheFileData);
};

// Entries by workspace file UID; a null entry counts as none.
using RefreshCache = Dictionary<uint64_t, std::optional<RefreshCacheFileData>>;

// The cached data of `wuid`, or null when the cache has no (or a null) entry.
const RefreshCacheFileData* FindRefreshCacheEntry(const RefreshCache& cache, uint64_t wuid);

// The file's last modification time in the unit of LWT: UTC ticks since 0001-01-01 (the Unix
// seconds times 10,000,000, plus the nanoseconds divided by 100, plus the ticks of 1970-01-01).
// None when the file cannot be examined.
std::optional<int64_t> LastWriteTimeTicks(const std::filesystem::path& path);

}  // namespace vscm
