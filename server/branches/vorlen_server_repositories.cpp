// The server's side of its repositories: loading them at start-up, handing their requests to
// their threads, and stopping them at shutdown.
#include <algorithm>

#include "foundation/threading/parallel_for.h"
#include "protocol/records/repository_records.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

void VorlenServer::LoadRepositories() {
  // The scan of the stored descriptions has already dropped names that differ in case only.
  const std::vector<RepositoryDesc>& descriptions = state_.repositories();
  std::vector<std::unique_ptr<Repository>> loaded(descriptions.size());
  // Repositories share nothing while they load: they load side by side, and enter the list in
  // the listing order.
  ForEachIndexInParallel(descriptions.size(), DefaultParallelism(), [&](size_t i) {
    auto repo = std::make_unique<Repository>();
    repo->Initialize(BranchServices::ForServer(*this), descriptions[i]);
    loaded[i] = std::move(repo);
  });
  uint64_t highest_op = 0;
  for (const auto& repo : loaded) {
    for (const std::string& name : repo->BranchNames()) {
      if (auto branch = repo->GetBranchByName(name)) {
        highest_op = std::max(highest_op, branch->NextOperationId() - 1);
      }
    }
    log_.Info("Successfully loaded repository " + repo->Name());
  }
  // Pending operations stored in any branch keep their ids: new ones start above them all.
  state_.ids().RaiseAbove(0, highest_op);
  MutexLock lock(repositories_mu_);
  repositories_ = std::move(loaded);
  repositories_by_name_.clear();
  for (const auto& repo : repositories_) IndexRepository(repo.get());
}

void VorlenServer::IndexRepository(Repository* repository) {
  repositories_by_name_[repository->Name()].push_back(repository);
}

void VorlenServer::UnindexRepository(const Repository* repository) {
  auto it = repositories_by_name_.find(repository->Name());
  if (it == repositories_by_name_.end()) return;
  std::erase(it->second, repository);
  if (it->second.empty()) repositories_by_name_.erase(it);
}

void VorlenServer::ShutdownRepositories() {
  std::vector<std::unique_ptr<Repository>> stopping;
  {
    MutexLock lock(repositories_mu_);
    stopping.swap(repositories_);
    repositories_by_name_.clear();
  }
  for (auto& repo : stopping) repo->Shutdown();
}

Repository* VorlenServer::FindRepository(std::string_view name) const {
  MutexLock lock(repositories_mu_);
  auto it = repositories_by_name_.find(name);
  if (it == repositories_by_name_.end()) return nullptr;
  for (Repository* repo : it->second) {
    if (repo->Name() == name) return repo;
  }
  return nullptr;
}

Repository* VorlenServer::GetRepositoryByName(std::string_view name) const {
  MutexLock lock(repositories_mu_);
  auto it = repositories_by_name_.find(name);
  return it == repositories_by_name_.end() ? nullptr : it->second.front();
}

void VorlenServer::ForEachRepository(const std::function<void(Repository&)>& f) const {
  MutexLock lock(repositories_mu_);
  for (const auto& repo : repositories_) f(*repo);
}

Repository* VorlenServer::AddRepository(const RepositoryDesc& desc) {
  const std::string name = desc.Name.value_or("");
  if (FindRepository(name) != nullptr) return nullptr;
  auto repo = std::make_unique<Repository>();
  repo->Initialize(BranchServices::ForServer(*this), desc);
  MutexLock lock(repositories_mu_);
  // Two creations of one name on different threads: the first one loaded stays.
  if (auto it = repositories_by_name_.find(name); it != repositories_by_name_.end()) {
    for (const Repository* loaded : it->second) {
      if (loaded->Name() == name) return nullptr;
    }
  }
  repositories_.push_back(std::move(repo));
  IndexRepository(repositories_.back().get());
  return repositories_.back().get();
}

std::unique_ptr<Repository> VorlenServer::RemoveRepository(const Repository* repository) {
  MutexLock lock(repositories_mu_);
  auto it = std::find_if(repositories_.begin(), repositories_.end(),
                         [&](const auto& r) { return r.get() == repository; });
  if (it == repositories_.end()) return nullptr;
  std::unique_ptr<Repository> taken = std::move(*it);
  repositories_.erase(it);
  UnindexRepository(taken.get());
  return taken;
}

bool VorlenServer::RouteToRepository(const std::shared_ptr<RequestContext>& context) {
  VorlenRequest& request = context->OriginalRequest();
  std::string repository;
  if (auto* branch = dynamic_cast<RepositoryBranchRequest*>(&request)) {
    repository = branch->RepositoryName.value_or("");
    if (!HasRepositoryBranch(repository, branch->BranchName.value_or(""))) return false;
  } else if (dynamic_cast<CreateBranchRequest*>(&request) != nullptr ||
             dynamic_cast<DeleteBranchRequest*>(&request) != nullptr) {
    // Deleting a branch is the administrator's, as is the request that also removes its files.
    if (dynamic_cast<DeleteBranchRequest*>(&request) != nullptr &&
        !ValidateRequestHasServerAdminPriviledge(context->User(), context->IsInternal)) {
      context->set_Result(std::make_shared<VorlenResult>(ResultCode::AdminError));
      return true;
    }
    repository = static_cast<RepositoryRequest&>(request).RepositoryName.value_or("");
  } else {
    return false;
  }
  Repository* repo = FindRepository(repository);
  if (repo == nullptr) return false;  // ProcessRequest answers InvalidRepository
  repo->AddRequest(context);
  return true;
}

}  // namespace vscm
