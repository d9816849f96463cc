/*
 * Gives the refresh cache its JSON form, looks up its entries and reads a file's time in the
 * cache's unit.
 */
#include "contracts/refresh_cache.h"

#include <sys/stat.h>

#include "foundation/values/date_time.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(RefreshCacheFileData, "VorlenSCM.Workspace+RefreshCacheFileData",
                     "VorlenSCM") {
  c.Member("LWT", &RefreshCacheFileData::LWT);
  c.Member("FS", &RefreshCacheFileData::FS);
  c.Member("MD5", &RefreshCacheFileData::MD5);
}

const RefreshCacheFileData* FindRefreshCacheEntry(const RefreshCache& cache, uint64_t wuid) {
  // The result points into `cache`, so it must not outlive the entry.
  const std::optional<RefreshCacheFileData>* entry = cache.Find(wuid);
  return entry != nullptr && *entry ? &**entry : nullptr;
}

std::optional<int64_t> LastWriteTimeTicks(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // The division drops what is below one tick: 250 ns count as 2 ticks.
  return int64_t{st.st_mtim.tv_sec} * kTicksPerSecond + st.st_mtim.tv_nsec / 100 + kUnixEpochTicks;
}

}  // namespace vscm
