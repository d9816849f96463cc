// Repository: one repository of the central server with its own worker thread
// ("Vorlen::<repository>") and request queue. The thread runs every branch request of the
// repository and the two repository requests (branch creation and deletion) one at a time, in
// arrival order, so a branch needs no lock against its own requests. Results are handed to the
// server's result senders, so the repository thread never waits for the network.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/text/log_manager.h"
#include "foundation/threading/mutex.h"
#include "protocol/model/server_configuration.h"
#include "server/branches/branch.h"
#include "server/branches/branch_services.h"
#include "server/intake/request_context.h"

namespace vscm {

class Repository {
 public:
  Repository() = default;
  // Shuts down and joins.
  ~Repository();
  Repository(const Repository&) = delete;
  Repository& operator=(const Repository&) = delete;

  // Loads every branch of the description in list order (names loaded already are skipped),
  // then starts the thread. Call once.
  void Initialize(BranchServices services, RepositoryDesc desc);

  // Queues a request for the thread; a submission-progress query runs at once on the caller.
  void AddRequest(std::shared_ptr<RequestContext> context);
  // Stops the thread after the request in hand; requests still queued are answered Failed.
  void Shutdown();

  const std::string& Name() const { return name_; }
  // Any thread.
  bool HasBranch(std::string_view name) const;
  std::vector<std::string> BranchNames() const;
  RepositoryDesc Description() const;
  // Writes the description to "<repository folder><name>.json" (atomically; errors are logged).
  void SaveDescription();
  // The branch of that name (ordinal), or null; null for an empty name. The branch is shared
  // so that a reader on another thread keeps it alive if it is deleted meanwhile.
  std::shared_ptr<Branch> GetBranchByName(std::string_view name) const;

 private:
  void LoadBranch(const BranchDesc& desc);
  std::shared_ptr<RequestContext> FetchNextAvailableRequest();
  void ThreadUpdate();
  void Dispatch(const std::shared_ptr<RequestContext>& context);
  std::shared_ptr<VorlenResult> ProcessRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnCreateBranchRequest(RequestContext& context);
  std::shared_ptr<VorlenResult> OnDeleteBranchRequest(RequestContext& context);
  void SendBranchResult(std::shared_ptr<RequestContext> context,
                        std::shared_ptr<const VorlenResult> result);

  BranchServices services_;
  std::string name_;
  std::string folder_;  // "<Repos/><name>/"
  LogManager::AotLog* log_ = nullptr;

  mutable Mutex branches_mu_;
  RepositoryDesc desc_ VSCM_GUARDED_BY(branches_mu_);
  // Changed on the repository's thread only.
  std::vector<std::shared_ptr<Branch>> branches_ VSCM_GUARDED_BY(branches_mu_);

  Mutex queue_mu_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<RequestContext>> queue_ VSCM_GUARDED_BY(queue_mu_);
  bool stop_ VSCM_GUARDED_BY(queue_mu_) = false;
  std::thread thread_;
};

}  // namespace vscm
