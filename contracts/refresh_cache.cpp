#include "contracts/refresh_cache.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(RefreshCacheFileData, "VorlenSCM.Workspace+RefreshCacheFileData",
                     "VorlenSCM") {
  c.Member("LWT", &RefreshCacheFileData::LWT);
  c.Member("FS", &RefreshCacheFileData::FS);
  c.Member("MD5", &RefreshCacheFileData::MD5);
}

const RefreshCacheFileData* FindRefreshCacheEntry(const RefreshCache& cache, uint64_t wuid) {
  auto it = cache.find(wuid);
  if (it == cache.end() || !it->second) return nullptr;
  return &*it->second;
}

}  // namespace vscm
