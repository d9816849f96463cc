// The JSON batches of a link's history: "changelists/json/<first / 1000>/<first>-<last>.json",
// each an array of the changelists first..last, written once with atomic replacement and never
// changed. They are the source the digest is rebuilt from.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/values/result.h"
#include "protocol/model/change_list.h"

namespace vscm {

class RepositoryLink;

// A batch closes once its operations exceed this many, so no batch file grows without bound.
inline constexpr int64_t kBatchOperationLimit = 10'000;

// Splits changelists (in arrival order) into batches by kBatchOperationLimit.
std::vector<std::vector<const ChangeList*>> SplitIntoBatches(
    const std::vector<const ChangeList*>& change_lists);

// Writes one batch under the link's folder; an empty batch is refused.
Status SaveChangeListBatch(const RepositoryLink& link, const std::vector<const ChangeList*>& batch);

// Reads every batch of the link in order: the folders whose names are 32-bit integers in
// ascending numeric order; in each, only "digest.json" when present, else every ".json" file in
// ascending name order. A file that cannot be read is logged and skipped. Returns the number
// of changelists handed to `each`.
int64_t ReadChangeListBatches(const RepositoryLink& link, const LogManager::AotLog* logger,
                              const std::function<void(ChangeList&&)>& each);

}  // namespace vscm
