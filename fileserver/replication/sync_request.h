// SyncRequest and ReplicationList: what one replication pass of a file server holds. A pass
// queues one SyncRequest per changelist of a branch this file server holds a copy of, then pulls
// their files from the repository's primary file server in order; the data plane reads the list
// to tell waiting clients how far the pass is.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/json/dictionary.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/change_list.h"

namespace vscm {

// One changelist to replicate.
struct SyncRequest {
  // Names as fs.json records them.
  std::string Repository;
  std::string Branch;
  ChangeList CL;
  // Repository path -> revision of the files to pull, in the changelist's order, one entry per
  // path; empty when every file is present already (or the changelist only deletes).
  Dictionary<std::string, uint32_t> FilesToPull;
  // Files received so far; written by the worker, read by data-plane threads.
  std::atomic<int64_t> FilesDone{0};
};

// The SyncRequests of the current pass, in creation order, under their own lock.
class ReplicationList {
 public:
  void Append(std::shared_ptr<SyncRequest> request);
  std::vector<std::shared_ptr<SyncRequest>> Snapshot() const;
  void Clear();
  bool empty() const;

  // Files received over files to receive, summed over the queued requests of that repository
  // and branch; 0 when there is none.
  float WaitForFSProgress(const std::string& repository, const std::string& branch) const;

 private:
  mutable Mutex mu_;
  std::vector<std::shared_ptr<SyncRequest>> requests_ VSCM_GUARDED_BY(mu_);
};

}  // namespace vscm
