/*
 * Keeps the queued requests behind one lock; the progress sum works on a copy of the list, so it
 * holds no lock while it adds up the live counters.
 */
#include "fileserver/replication/sync_request.h"

namespace vscm {

void ReplicationList::Append(std::shared_ptr<SyncRequest> request) {
  MutexLock lock(mu_);
  requests_.push_back(std::move(request));
}

std::vector<std::shared_ptr<SyncRequest>> ReplicationList::Snapshot() const {
  MutexLock lock(mu_);
  return requests_;
}

void ReplicationList::Clear() {
  MutexLock lock(mu_);
  requests_.clear();
}

bool ReplicationList::empty() const {
  MutexLock lock(mu_);
  return requests_.empty();
}

float ReplicationList::WaitForFSProgress(const std::string& repository,
                                         const std::string& branch) const {
  int64_t done = 0;
  int64_t total = 0;
  for (const auto& request : Snapshot()) {
    if (request->Repository != repository || request->Branch != branch) continue;
    done += request->FilesDone.load();
    total += static_cast<int64_t>(request->FilesToPull.size());
  }
  // Two requests for the branch, one with 3 of 4 files and one with 0 of 6, give 3 / 10 = 0.3.
  return total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
}

}  // namespace vscm
