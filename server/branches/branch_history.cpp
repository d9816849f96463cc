// What clients read of a branch: pages of its changelists, the combined refresh of
// changelists and pending operations, pulls of file revisions from a file server, and the
// listing of one directory of the file model.
#include <algorithm>
#include <limits>

#include "server/branches/branch.h"

namespace vscm {

namespace ftc = file_transfer_contracts;

// Returns one page of changelists in rising id order, starting after the id the client names. The
// refresh request calls it too and relies on its user and access checks.
std::shared_ptr<RequestChangeListsResult> Branch::OnRequestChangeListsRequest(
    const std::string& user_name, const RequestChangeListsRequest& request) {
  const auto answer = [](ResultCode code) {
    return std::make_shared<RequestChangeListsResult>(code);
  };
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return answer(ResultCode::InvalidUser);
  // The history names the branch's files: reading it needs read rights on the branch.
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return answer(ResultCode::RequiresReadAccess);
  }
  const uint64_t start = request.StartCLID;
  if (start > highest_clid_) return answer(ResultCode::InvalidParameters);
  // Zero asks for the beginning. Any other start must be the id of an existing changelist, since
  // clients pass the last one they received.
  if (start != 0 && !changelists_.contains(start)) return answer(ResultCode::InvalidParameters);
  auto result = answer(ResultCode::Ok);
  result->ChangeLists.emplace();
  // The start itself is left out. With ids 1 to 5 and a page size of 2, start 2 gives 3 and 4, and
  // the client asks next with 4.
  for (auto it = changelists_.upper_bound(start);
       it != changelists_.end() && result->ChangeLists->size() < kChangeListPageSize; ++it) {
    result->ChangeLists->push_back(*it->second);
    if (it->second->O) records_worked_ += it->second->O->size();
  }
  // The highest id, so that a client pages on by "last id received" until it reaches it.
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  // The field has 32 bits, so a larger id is capped instead of wrapping to a negative number:
  // 3000000000 is sent as 2147483647.
  result->HigherCLID = static_cast<int32_t>(std::min(highest_clid_.load(), kMax));
  return result;
}

// Combines three other handlers in one round trip: a page of changelists, the stamp of the pending
// operations and, if that stamp is new to the client, the operations. An error code from the first
// two is passed on in a bare answer.
std::shared_ptr<RefreshWorkspaceRepositoryBranchResult>
Branch::OnRefreshWorkspaceRepositoryBranchRequest(
    const std::string& user_name, const RefreshWorkspaceRepositoryBranchRequest& request) {
  const auto answer = [](ResultCode code) {
    return std::make_shared<RefreshWorkspaceRepositoryBranchResult>(code);
  };
  // 1.
  RequestChangeListsRequest page_request;
  page_request.StartCLID = request.StartCLID;
  auto page = OnRequestChangeListsRequest(user_name, page_request);
  if (!page) return answer(ResultCode::Failed);
  if (page->Code != ResultCode::Ok) return answer(page->Code);
  // 2.
  auto result = answer(ResultCode::Ok);
  // Must be worked out before the page is moved into the result below. If the page ends with 4 and
  // the branch also has 5, there is more to fetch; an empty page means there is not.
  const bool has_more =
      page->ChangeLists && !page->ChangeLists->empty() &&
      changelists_.upper_bound(page->ChangeLists->back().Id) != changelists_.end();
  result->HasMoreChangeLists = has_more;
  result->ChangeLists = std::move(*page);
  // 3.
  auto stamp = OnQueryFileOpsChangedRequest(user_name);
  if (!stamp || stamp->Code != ResultCode::Ok) {
    return answer(stamp ? stamp->Code : ResultCode::Failed);
  }
  result->FileOpsTimeStamp = file_ops_time_stamp_;
  // 4.
  if (request.FileOpsTimeStamp == file_ops_time_stamp_) return result;
  // 5.
  RequestFileOpsRequest ops_request;
  ops_request.KnownIds = request.KnownFileOpIDs;
  auto ops = OnRequestFileOpsRequest(user_name, ops_request);
  if (!ops) return answer(ResultCode::Failed);
  // The last step's code becomes that of the whole answer, although the changelists are already
  // filled in.
  result->Code = ops->Code;
  result->FileOperations = std::move(*ops);
  return result;
}

// Prepares a download without sending file data itself. It checks the user and the file server,
// turns the wanted revisions into the ids they are stored under, registers a contract for them
// with the file server and hands the client what it needs to fetch them there.
std::shared_ptr<RequestPullFilesResult> Branch::OnRequestPullFilesRequest(
    RequestContext& context, const RequestPullFilesRequest& request) {
  const auto answer = [](ResultCode code) {
    return std::make_shared<RequestPullFilesResult>(code);
  };
  // 1-3.
  if (!request.FilesAndRevisions || request.FilesAndRevisions->empty()) {
    return answer(ResultCode::InvalidParameters);
  }
  const User* user = FindActingUser(context.User());
  if (user == nullptr) return answer(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return answer(ResultCode::RequiresReadAccess);
  }
  // 4-5.
  const std::string fs_name = request.FileServerName.value_or("");
  const FileServerRepositoryBindings* bindings =
      file_servers_->GetFileServerRepositoryBindings(repository_name_);
  const FileServerAccess* access = bindings ? bindings->AccessPerFS.Find(fs_name) : nullptr;
  // Only a primary or secondary server of this repository may serve pulls. An unknown repository
  // or server name ends here as well.
  if (access == nullptr ||
      (*access != FileServerAccess::Primary && *access != FileServerAccess::Secondary)) {
    return answer(ResultCode::FileServerNotAvailable);
  }
  std::shared_ptr<FileServerConnection> link =
      services_.FileServerByName ? services_.FileServerByName(fs_name) : nullptr;
  // A server may be configured and yet not connected; the contract can only be sent over a live
  // connection.
  if (!link || !link->Connection || link->Connection->Terminated()) {
    return answer(ResultCode::FileServerNotAvailable);
  }
  // 6.
  std::vector<uint64_t> retrievable, ignored, stored;
  uint64_t required_clid = 0;
  for (const auto& [uid, revision] : *request.FilesAndRevisions) {
    // a.
    const FileEntry* entry = FindFileEntry(uid);
    const ChangeList::Operation* op =
        entry != nullptr && revision >= 1 ? entry->Operation(revision) : nullptr;
    // Revisions count from 1. An unknown file, an unknown revision or a delete refuses the whole
    // request, while the checks further down only leave out the single file.
    if (op == nullptr || op->Op == "delete") return answer(ResultCode::InvalidParameters);
    // b. Only the newest MaxRevisions revisions of such a file are kept.
    int32_t max_revisions = -1;
    {
      // The lock covers just the reading of the rules and is released before the access check.
      MutexLock lock(rules_mu_);
      if (branch_rules_ != nullptr) {
        max_revisions = branch_rules_->GetMaximumNumberOfRevisionsAvailableForFile(uid);
      }
    }
    // -1 stands for no limit. With 10 revisions and a limit of 3, revision 8 is available (10 - 8
    // = 2) and revision 7 is ignored (10 - 7 = 3).
    if (max_revisions != -1 &&
        entry->OperationCount() - revision >= static_cast<size_t>(max_revisions)) {
      ignored.push_back(uid);
      continue;
    }
    // c.
    if (!ValidateGroupAccessToFile(user->GroupIds, uid, AccessLevel::Read)) continue;
    // d. A revision made before the branch was made lies under its parent's name.
    retrievable.push_back(uid);
    const ChangeList* owner = op->OwnerChangeList;
    const std::string made_in = owner != nullptr && owner->B ? std::string(*owner->B) : name_;
    stored.push_back(ftc::RevisionUid(services_.ServerName, repository_name_, made_in,
                                      op->F.value_or(""), revision));
    // Ends as the highest changelist id among the files to be sent and goes into the contract.
    if (owner != nullptr) required_clid = std::max(required_clid, owner->Id);
  }
  // 7.
  std::shared_ptr<TcpConnection> client = context.Connection();
  const ftc::TransferPeers peers{client ? client->PeerCertificate().get() : nullptr,
                                 link->Connection->PeerCertificate().get()};
  auto contract = std::make_shared<FileServerPullContractRequest>(
      ftc::MakePullContract(context.User(), services_.ServerName, repository_name_, name_,
                            required_clid, std::move(stored), peers));
  // Separates silence from refusal: `sent` alone does not tell whether the file server replied.
  bool answered = false;
  const ResultCode sent =
      ftc::SendContract(*link, contract, /*push=*/false, ftc::kPullAnswerTimeout, *log_, &answered);
  if (sent != ResultCode::Ok) {
    // No answer at all; a refusal (a stored revision missing on its disk) is the file
    // server's, whatever its code.
    if (!answered) return answer(ResultCode::FileServerNotAvailable);
    log_->Error("Failed to register the file transfer contract with the file server " + fs_name +
                ". Error=" + ResultCodeToString(sent));
    auto refused = answer(ResultCode::Failed);
    refused->Msg =
        "The file server " + fs_name + " refused the transfer: " + ResultCodeToString(sent);
    return refused;
  }
  // 8.
  auto result = answer(ResultCode::Ok);
  // The client receives the contract's id and keys only after the file server has accepted the
  // contract. A file left out for lack of read access appears in neither of the two lists.
  result->SessionId = contract->Id;
  result->UIDsToRetrieve = std::move(retrievable);
  result->RUIDsIgnored = std::move(ignored);
  result->FileServerName = fs_name;
  // The file server's registration key never goes to a client (AuthKey stays empty).
  result->TransferKey = contract->TransferKey;
  result->ClientCertificateThumbprint = contract->ClientCertificateThumbprint;
  result->ClientCertificateSha256Thumbprint = contract->ClientCertificateSha256Thumbprint;
  result->FileServerCertificateThumbprint = contract->FileServerCertificateThumbprint;
  result->FileServerCertificateSha256Thumbprint = contract->FileServerCertificateSha256Thumbprint;
  return result;
}

// Lists one level of the file model: the names of the direct subdirectories and files, without
// descending further.
std::shared_ptr<GetDirectoryInfoResult> Branch::OnRequestDirectoryInfoRequest(
    const std::string& user_name, const GetDirectoryInfoRequest& request) {
  const auto answer = [](ResultCode code) {
    return std::make_shared<GetDirectoryInfoResult>(code);
  };
  const User* user = FindActingUser(user_name);
  if (user == nullptr) return answer(ResultCode::InvalidUser);
  if (!ValidateGroupAccessToThisBranch(user->GroupIds, AccessLevel::Read)) {
    return answer(ResultCode::RequiresReadAccess);
  }
  const DirectoryEntry* directory = FindDirectoryEntry(request.DirectoryUID);
  if (directory == nullptr) return answer(ResultCode::InvalidParameters);
  auto result = answer(ResultCode::Ok);
  // Created before the loops so that an empty directory is answered with empty lists and not with
  // missing ones.
  result->DirectoryNames.emplace();
  result->FileNames.emplace();
  for (const DirectoryEntry* sub : directory->SubDirectories) {
    result->DirectoryNames->push_back(sub->Name);
  }
  for (const FileEntry* file : directory->Files) result->FileNames->push_back(file->name());
  return result;
}

}  // namespace vscm
