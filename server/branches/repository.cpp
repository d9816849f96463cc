/*
 * Runs the requests of one repository on a single worker thread and keeps its list of branches.
 * Initialize loads the branches and then starts the thread; AddRequest queues work, ThreadUpdate
 * takes it off, and Dispatch hands it to the named branch or to the create and delete handlers and
 * sets the result on the context. queue_mu_ covers the queue and the stop flag, branches_mu_ the
 * branch list and the description, and no method here holds both at once. Shutdown joins the
 * thread before it answers what is left in the queue.
 */
#include "server/branches/repository.h"

#include <pthread.h>

#include <exception>

#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_persistence.h"
#include "foundation/text/text.h"
#include "protocol/records/file_ops_query_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/request_type.h"
#include "protocol/results/validation.h"
#include "server/branches/internal/heap_release.h"

namespace vscm {

namespace {

// Branch names become folder names: "." and ".." never do.
bool IsUsableBranchName(const std::optional<std::string>& name) {
  return Validation::IsValidBranchName(name);
}

}  // namespace

Repository::~Repository() { Shutdown(); }

void Repository::Initialize(BranchServices services, RepositoryDesc desc) {
  services_ = std::move(services);
  name_ = desc.Name.value_or("");
  folder_ = services_.RepositoriesFolder + name_ + "/";
  log_ = &LogManager::GetLogger("[server][" + name_ + "]");
  // A copy, because desc is moved into desc_ below and LoadBranch takes branches_mu_ itself, so
  // the loop cannot walk desc_ under that lock.
  const std::vector<BranchDesc> branches = desc.Branches;
  {
    MutexLock lock(branches_mu_);
    desc_ = std::move(desc);
  }
  for (const BranchDesc& b : branches) LoadBranch(b);
  // Started last, so no queued request runs before every branch has been loaded.
  thread_ = std::thread([this] {
    // Linux limits a thread name to 15 characters and refuses longer ones. The prefix takes 8,
    // which leaves 7 for the repository: "textures" shows as "Vorlen::texture".
    pthread_setname_np(pthread_self(), ("Vorlen::" + name_).substr(0, 15).c_str());
    ThreadUpdate();
  });
}

void Repository::LoadBranch(const BranchDesc& desc) {
  const std::string name = desc.Name.value_or("");
  if (GetBranchByName(name)) {
    log_->Warn("Trying to load repository branch " + name + " more than once, ignoring...");
    return;
  }
  if (!IsUsableBranchName(desc.Name)) {
    log_->Error("Repository branch '" + name + "' has a name that cannot be a folder, ignoring...");
    return;
  }
  auto branch = std::make_shared<Branch>();
  // The parent is looked up among the branches loaded so far, so it has to come before its
  // children in the list. A branch without a parent name, or whose parent is not loaded yet, is
  // initialized with null.
  branch->Initialize(services_, desc, GetBranchByName(desc.ParentBranchName.value_or("")).get());
  // The history's texts are read and gone: what stays is the branch's model of it.
  HeapRelease::AfterWork(branch->TakeRecordsWorked());
  {
    MutexLock lock(branches_mu_);
    branches_.push_back(std::move(branch));
  }
  log_->Info("Successfully loaded branch " + name);
}

std::shared_ptr<Branch> Repository::GetBranchByName(std::string_view name) const {
  if (name.empty()) return nullptr;
  MutexLock lock(branches_mu_);
  for (const auto& b : branches_) {
    if (b->Name() == name) return b;
  }
  return nullptr;
}

bool Repository::HasBranch(std::string_view name) const { return GetBranchByName(name) != nullptr; }

std::vector<std::string> Repository::BranchNames() const {
  MutexLock lock(branches_mu_);
  std::vector<std::string> names;
  for (const auto& b : branches_) names.push_back(b->Name());
  return names;
}

RepositoryDesc Repository::Description() const {
  MutexLock lock(branches_mu_);
  return desc_;
}

void Repository::AddRequest(std::shared_ptr<RequestContext> context) {
  if (!context) return;
  // 1. The progress query does not wait behind a long request.
  if (context->OriginalRequest().GetRequestType() == eRequestType::QuerySubmitProgress) {
    auto& request = static_cast<RepositoryBranchRequest&>(context->OriginalRequest());
    // When the branch is not found the query falls through to the queue, and Dispatch answers it
    // there like other requests for a missing branch.
    if (auto branch = GetBranchByName(request.BranchName.value_or(""))) {
      context->set_Result(branch->ProcessRequest(*context));
      return;
    }
  }
  // 2.
  {
    MutexLock lock(queue_mu_);
    // Tested under the lock that Shutdown sets it under. A request is therefore either queued
    // before the stop, and run or drained, or it is refused here; none can slip into the queue
    // after the drain.
    if (!stop_) {
      queue_.push_back(std::move(context));
      wake_.notify_one();
      return;
    }
  }
  context->set_Result(std::make_shared<VorlenResult>(ResultCode::Failed));
}

std::shared_ptr<RequestContext> Repository::FetchNextAvailableRequest() {
  MutexLock lock(queue_mu_);
  if (queue_.empty()) return nullptr;
  auto next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

void Repository::ThreadUpdate() {
  for (;;) {
    std::shared_ptr<RequestContext> context;
    {
      MutexLock lock(queue_mu_);
      wake_.wait(lock.native(),
                 [this]() VSCM_REQUIRES(queue_mu_) { return stop_ || !queue_.empty(); });
      // Stop wins over waiting work: the thread leaves even with a full queue, and Shutdown
      // answers the rest. The lock can be dropped before the fetch because no other thread pops
      // while this one runs.
      if (stop_) return;
    }
    context = FetchNextAvailableRequest();
    if (context) Dispatch(context);
  }
}

void Repository::Dispatch(const std::shared_ptr<RequestContext>& context) {
  VorlenRequest& request = context->OriginalRequest();
  try {
    if (auto* branch_request = dynamic_cast<RepositoryBranchRequest*>(&request)) {
      auto branch = GetBranchByName(branch_request->BranchName.value_or(""));
      // A branch deleted while its request waited is answered as the dispatcher answers a
      // missing one.
      if (!branch) {
        context->set_Result(std::make_shared<VorlenResult>(ResultCode::InvalidRepository));
        return;
      }
      // The local shared pointer keeps the branch alive through both calls. The result is set
      // before the heap is trimmed, so the requester does not wait for the trim.
      SendBranchResult(context, branch->ProcessRequest(*context));
      HeapRelease::AfterWork(branch->TakeRecordsWorked());
      return;
    }
    std::shared_ptr<VorlenResult> result = ProcessRequest(*context);
    if (!result) result = std::make_shared<VorlenResult>(ResultCode::Failed);
    // Read before the move below leaves result empty; the log line still needs it.
    const ResultCode code = result->Code;
    context->set_Result(std::move(result));
    if (code != ResultCode::Ok) {
      log_->Info("ProcessRequest FAILED: user='" + context->User() + "', requestToProcess='" +
                 std::string(RequestTypeName(request.GetRequestType()).value_or("?")) +
                 "'. result='" + ResultCodeToString(code) + "'");
    }
  } catch (const std::exception& e) {
    DiagLogExtensions::DiagError(
        log_, DiagTextId::VorlenServer_Log_AGeneralExceptionHasOccuredWhileProcessingRequestOfType,
        {request.GetTypeInfo().full_name(), e.what()});
    DiagLogExtensions::DiagError(log_, DiagTextId::Workspace_Log_Message, {e.what()});
    context->set_Result(std::make_shared<VorlenResult>(ResultCode::Exception, e.what()));
  }
}

void Repository::SendBranchResult(std::shared_ptr<RequestContext> context,
                                  std::shared_ptr<const VorlenResult> result) {
  // Setting the result writes it without waiting for the peer: the repository thread does not
  // wait for the network.
  context->set_Result(result);
  if (result->Code != ResultCode::Ok) {
    log_->Info("ProcessRequest FAILED: user='" + context->User() + "', request='" +
               context->OriginalRequest().GetTypeInfo().full_name() + "'. result='" +
               ResultCodeToString(result->Code) + "'");
  }
}

std::shared_ptr<VorlenResult> Repository::ProcessRequest(RequestContext& context) {
  // Whatever is not a deletion goes to the creation handler, whose dynamic_cast answers Failed for
  // a request of another type.
  if (context.OriginalRequest().GetRequestType() == eRequestType::DeleteBranch) {
    return OnDeleteBranchRequest(context);
  }
  return OnCreateBranchRequest(context);
}

std::shared_ptr<VorlenResult> Repository::OnCreateBranchRequest(RequestContext& context) {
  auto* request = dynamic_cast<CreateBranchRequest*>(&context.OriginalRequest());
  if (request == nullptr) return std::make_shared<VorlenResult>(ResultCode::Failed);
  // 1.
  auto source = GetBranchByName(request->BranchName.value_or(""));
  if (!source) return std::make_shared<VorlenResult>(ResultCode::InvalidBranch);
  // 2. Requests the server makes itself act as its administrator.
  if (!context.IsInternal) {
    // The user and the read right are checked against the source branch, since the new branch does
    // not exist yet.
    const User* user =
        source->Users().FindUserById(VorlenStringExtension::VorlenHashCode(context.User()));
    if (user == nullptr) return std::make_shared<VorlenResult>(ResultCode::InvalidUser);
    if (!source->ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
      return std::make_shared<VorlenResult>(ResultCode::RequiresReadAccess);
    }
  }
  // 3-4.
  const std::string new_name = request->NewBranchName.value_or("");
  if (HasBranch(new_name)) return std::make_shared<VorlenResult>(ResultCode::BranchAlreadyExists);
  if (!IsUsableBranchName(request->NewBranchName)) {
    return std::make_shared<VorlenResult>(ResultCode::InvalidBranch);
  }
  // 5.
  BranchDesc desc;
  desc.Name = new_name;
  desc.RepositoryName = name_;
  desc.ParentBranchName = source->Name();
  desc.RootRevisionCLID = request->CLID;
  auto branch = std::make_shared<Branch>();
  // Initialized before it enters the list and outside the lock, so other threads never find a
  // half-built branch and lookups are not held up by the loading.
  branch->Initialize(services_, desc, source.get());
  {
    // The live branch and its description are added under one lock, so no reader sees the one list
    // updated without the other.
    MutexLock lock(branches_mu_);
    branches_.push_back(std::move(branch));
    desc_.Branches.push_back(desc);
  }
  // Comes after the block that held branches_mu_, because Description() takes that lock again. The
  // file is then written from a copy, with no lock held.
  SaveDescription();
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

std::shared_ptr<VorlenResult> Repository::OnDeleteBranchRequest(RequestContext& context) {
  auto* request = dynamic_cast<DeleteBranchRequest*>(&context.OriginalRequest());
  if (request == nullptr) return std::make_shared<VorlenResult>(ResultCode::Failed);
  const std::string name = request->BranchName.value_or("");
  if (!HasBranch(name)) return std::make_shared<VorlenResult>(ResultCode::InvalidBranch);
  // Tested after the existence check, so a repository without "main" answers InvalidBranch for it.
  if (name == "main") return std::make_shared<VorlenResult>(ResultCode::BranchCannotBeDeleted);
  {
    // The search for children and the removal share one lock. A branch with children stays, as
    // their descriptions name it as their parent: with "dev" made from "main" and "fix" from
    // "dev", "fix" has to go before "dev".
    MutexLock lock(branches_mu_);
    for (const auto& b : branches_) {
      if (b->ParentBranchName() == name) {
        return std::make_shared<VorlenResult>(ResultCode::BranchHasChildBranches);
      }
    }
    // Drops only the list's reference; a thread that got the branch from GetBranchByName can go on
    // using it.
    std::erase_if(branches_, [&](const auto& b) { return b->Name() == name; });
    auto it = std::find_if(desc_.Branches.begin(), desc_.Branches.end(),
                           [&](const BranchDesc& d) { return d.Name == name; });
    if (it != desc_.Branches.end()) desc_.Branches.erase(it);
  }
  // The branch's folder stays on disk.
  SaveDescription();
  return std::make_shared<VorlenResult>(ResultCode::Ok);
}

void Repository::SaveDescription() {
  const RepositoryDesc desc = Description();
  const std::string path = folder_ + name_ + ".json";
  Status saved = Utils::internal::CreateParentDirectory(path);
  if (saved.ok()) saved = Utils::SerializeAndSaveToFile(desc, path, nullptr, /*safe=*/true);
  if (!saved.ok()) log_->Error(saved.message());
}

void Repository::Shutdown() {
  {
    MutexLock lock(queue_mu_);
    // Makes a second call harmless, such as the destructor's after an explicit Shutdown.
    if (stop_) return;
    stop_ = true;
    wake_.notify_all();
  }
  // Joined before the drain, so the request in hand gets its own result and the queue has no other
  // consumer left. The check covers a repository whose thread was never started.
  if (thread_.joinable()) thread_.join();
  // Every request is answered, also those still queued.
  std::deque<std::shared_ptr<RequestContext>> left;
  {
    MutexLock lock(queue_mu_);
    // Swapped out so that the results are set without holding queue_mu_.
    left.swap(queue_);
  }
  for (const auto& context : left) {
    context->set_Result(std::make_shared<VorlenResult>(ResultCode::Failed));
  }
}

}  // namespace vscm
