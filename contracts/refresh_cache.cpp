#include "contracts/refresh_cache.h"

namespace vscm {

VSCM_DEFINE_CONTRACT(RefreshCacheFileData, "VorlenSCM.Workspace+RefreshCacheFileData",
                     "VorlenSCM") {
  c.Member("LWT", &RefreshCacheFileData::LWT);
  c.Member("FS", &RefreshCacheFileData::FS);
  c.Member("MD5", &RefreshCacheFileData::MD5);
}

const RefreshCacheFileData* FindRefreshCacheEntry(const RefreshCache& cache, uint64_t wuid) {
  const std::optional<RefreshCacheFileData>* entry = cache.Find(wuid);
  return entry != nullptr && *entry ? &**entry : nullptr;
}

}  // namespace vscm
