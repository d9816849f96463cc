// The requests every signed-in user makes to learn about repositories and branches, and the
// user database as text.
#include "foundation/crypto/vorlen_string_extension.h"
#include "protocol/records/file_server_admin_records.h"
#include "protocol/records/refresh_records.h"
#include "protocol/records/repository_records.h"
#include "protocol/records/user_admin_records.h"
#include "server/branches/branch.h"
#include "server/branches/repository.h"
#include "server/startup/vorlen_server.h"

namespace vscm {

// Answers the signed-in user's questions about repositories, branches, file servers and the user
// database, and serves the combined workspace refresh. The requesting user is found by a hash of
// the name in the request context, and that user's group ids then decide read access to a
// repository. Refusals travel as result codes in the answer's own type. The refresh differs from
// the other handlers: it queues one sub-request per known branch with the owning repository, waits
// for the answers, adds the stash part and stores the result in the context instead of returning
// it.
const User* VorlenServer::FindRequestingUser(const RequestContext& context) {
  return state_.store().user_database().FindUserById(
      VorlenStringExtension::VorlenHashCode(context.User()));
}

// The checks run from name to repository to user to access, so an unknown repository is reported
// before the user is even looked up. The branch query below checks the user first.
std::shared_ptr<VorlenResult> VorlenServer::OnUserGetRepositoryInfoRequest(
    RequestContext& context) {
  const auto& request = static_cast<const GetRepositoryInfoRequest&>(context.OriginalRequest());
  const std::string name = request.RepositoryName.value_or("");
  if (name.empty()) return std::make_shared<GetRepositoryInfoResult>(ResultCode::InvalidParameters);
  Repository* repo = GetRepositoryByName(name);
  if (repo == nullptr) {
    return std::make_shared<GetRepositoryInfoResult>(ResultCode::InvalidRepository);
  }
  const User* user = FindRequestingUser(context);
  if (user == nullptr) return std::make_shared<GetRepositoryInfoResult>(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToRepository(user->GroupIds, repo->Name(), AccessLevel::Read)) {
    return std::make_shared<GetRepositoryInfoResult>(ResultCode::RequiresReadAccess);
  }
  auto r = std::make_shared<GetRepositoryInfoResult>(ResultCode::Ok);
  r->BranchNames = repo->BranchNames();
  // The list is created even when nothing follows, because the loop below writes through it and a
  // repository without file servers should answer with an empty list.
  r->SecondaryFileServers = std::vector<GetRepositoryInfoResult::FSLink>();
  // Only the names go out: a file server's registration key stays on the server.
  auto link = [](const std::string& fs_name) {
    GetRepositoryInfoResult::FSLink l;
    l.FSName = fs_name;
    return l;
  };
  // Without a connection table, or with an empty primary name in it, PrimaryFileServer keeps its
  // initial state and the answer is still Ok.
  if (auto table = file_servers_.GetFSConnectionsForRepository(repo->Name())) {
    if (!table->PrimaryFSName.empty()) r->PrimaryFileServer = link(table->PrimaryFSName);
    for (const std::string& fs_name : table->SecondaryFSNames) {
      r->SecondaryFileServers->push_back(link(fs_name));
    }
  }
  return r;
}

// An unknown or absent repository name gives InvalidParameters here, not the InvalidRepository of
// the repository query. InvalidBranch comes only after the access check, so a user without read
// access cannot learn which branches exist.
std::shared_ptr<VorlenResult> VorlenServer::OnUserGetRepositoryBranchInfoRequest(
    RequestContext& context) {
  const auto& request =
      static_cast<const GetRepositoryBranchInfoRequest&>(context.OriginalRequest());
  using R = GetRepositoryBranchInfoResult;
  const User* user = FindRequestingUser(context);
  if (user == nullptr) return std::make_shared<R>(ResultCode::InvalidUser);
  Repository* repo = GetRepositoryByName(request.RepositoryName.value_or(""));
  if (repo == nullptr) return std::make_shared<R>(ResultCode::InvalidParameters);
  if (!ValidateGroupAccessToRepository(user->GroupIds, repo->Name(), AccessLevel::Read)) {
    return std::make_shared<R>(ResultCode::RequiresReadAccess);
  }
  std::shared_ptr<Branch> branch = repo->GetBranchByName(request.BranchName.value_or(""));
  if (!branch) return std::make_shared<R>(ResultCode::InvalidBranch);
  auto r = std::make_shared<R>(ResultCode::Ok);
  r->RepositoryName = branch->RepositoryName();
  r->ParentBranchName = branch->ParentBranchName();
  r->RootRevisionCLID = branch->RootRevisionCLID();
  r->LatestCLID = branch->HighestChangeListId();
  return r;
}

std::shared_ptr<VorlenResult> VorlenServer::OnUserGetRepositoryFSInfoRequest(
    RequestContext& context) {
  const auto& request = static_cast<const GetRepositoryFSInfoRequest&>(context.OriginalRequest());
  const std::string name = request.RepositoryName.value_or("");
  const User* user = FindRequestingUser(context);
  if (user == nullptr) return std::make_shared<GetRepositoryFSInfoResult>(ResultCode::InvalidUser);
  if (Repository* repo = GetRepositoryByName(name);
      repo != nullptr &&
      !ValidateGroupAccessToRepository(user->GroupIds, repo->Name(), AccessLevel::Read)) {
    return std::make_shared<GetRepositoryFSInfoResult>(ResultCode::RequiresReadAccess);
  }
  auto r = std::make_shared<GetRepositoryFSInfoResult>(ResultCode::Ok);
  r->RepositoryName = name;
  r->FileServers = state_.store().file_server_database().FetchAllFileServersForRepository(name);
  return r;
}

std::shared_ptr<VorlenResult> VorlenServer::OnGetUserDatabaseRequest(RequestContext& context) {
  if (context.User().empty()) {
    return std::make_shared<GetUserDatabaseResult>(ResultCode::InvalidParameters);
  }
  auto r = std::make_shared<GetUserDatabaseResult>(ResultCode::Ok);
  // Either text may be unavailable. Its field then stays as constructed and the code remains Ok.
  if (auto text = state_.store().UserDatabaseText()) r->jsonUserDatabase = *text;
  if (auto text = state_.store().RulesText()) r->jsonServerRules = *text;
  return r;
}

// Works in two steps: ask whether stashes changed since the client's stamp, then fetch the JSON of
// the GUIDs returned. With a client stamp of 50 and an answer of 50 it stops without GUIDs; with
// an answer of 57 it reports 57, the GUIDs and their JSON. Errors go into StashResult and leave
// the refresh's own code alone.
void VorlenServer::RefreshStashes(const std::string& user, uint64_t time_stamp,
                                  RefreshWorkspaceResult& result) {
  // Set before the query, so that a failed query hands back the stamp the client sent.
  result.StashTimeStamp = time_stamp;
  auto changed = stash_requests_.OnQueryStashChangedRequest(user, time_stamp);
  if (!changed || changed->Code != ResultCode::Ok) {
    result.StashResult = changed ? VorlenResult(changed->Code) : VorlenResult(ResultCode::Failed);
    return;
  }
  result.StashTimeStamp = changed->TimeStamp;
  // Tested for difference, not for being newer: a lower stamp than the client's also counts as a
  // change.
  result.StashesChanged = changed->TimeStamp != time_stamp;
  if (!result.StashesChanged) return;
  result.StashGUIDs = changed->StashGUIDs.value_or(std::vector<std::string>());
  auto stashes = stash_requests_.OnQueryStashRequest(user, result.StashGUIDs);
  if (stashes && stashes->Code == ResultCode::Ok) {
    result.StashesAsJson = stashes->StashesAsJson.value_or(std::vector<std::string>());
  } else {
    result.StashResult = stashes ? VorlenResult(stashes->Code) : VorlenResult(ResultCode::Failed);
  }
}

// Runs in two passes, queueing every sub-request before waiting for the first. Waiting inside the
// first loop would make the repositories work one after another.
void VorlenServer::ProcessRefreshWorkspaceRequest(RequestContext& context) {
  const auto& request = static_cast<const RefreshWorkspaceRequest&>(context.OriginalRequest());
  auto result = std::make_shared<RefreshWorkspaceResult>(ResultCode::Ok);
  auto& slots = *result->RepositoryBranches;
  // Each branch answers on its repository's thread; the slots keep the request's order.
  std::vector<std::pair<size_t, std::shared_ptr<RequestContext>>> handed_out;
  for (const auto& entry : request.RepositoryBranches.value_or(WorkspaceRefreshEntries())) {
    // A null entry, an unknown repository and an unknown branch all end in the same
    // InvalidRepository slot, and the other entries are still served.
    Repository* repo = entry ? FindRepository(entry->RepositoryName.value_or("")) : nullptr;
    if (repo == nullptr || !repo->HasBranch(entry->BranchName.value_or(""))) {
      slots.emplace_back(RefreshWorkspaceRepositoryBranchResult(ResultCode::InvalidRepository));
      continue;
    }
    // The sub-request holds its own copy of the entry, and the context is shared, so a repository
    // that still holds it after the wait has timed out does not depend on this function's locals.
    auto sub = std::make_shared<RequestContext>(
        context.User(), std::make_unique<RefreshWorkspaceRepositoryBranchRequest>(*entry));
    // Reserves the place and remembers its index, since growing the list may move its elements.
    // For a known, an unknown and a known branch, handed_out holds slots 0 and 2.
    slots.emplace_back();
    handed_out.emplace_back(slots.size() - 1, sub);
    repo->AddRequest(sub);
  }
  for (auto& [slot, sub] : handed_out) {
    // A repository thread that never answers must not hold the worker for good.
    std::shared_ptr<const VorlenResult> answer;
    if (sub->WaitCompleted(kRefreshBranchTimeout)) answer = sub->Result();
    // After a timeout the answer is null and the cast yields null as well. The else branch
    // therefore covers both cases: an answer of another type passes on its code, a missing one
    // becomes Failed.
    if (auto* branch = dynamic_cast<const RefreshWorkspaceRepositoryBranchResult*>(answer.get())) {
      slots[slot] = *branch;
    } else {
      slots[slot] =
          RefreshWorkspaceRepositoryBranchResult(answer ? answer->Code : ResultCode::Failed);
    }
  }
  RefreshStashes(context.User(), request.StashTimeStamp, *result);
  context.set_Result(result);
}

}  // namespace vscm
