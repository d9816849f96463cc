/*
 * Runs the stash commands: submitting, editing, deleting, querying and pulling stashes, and
 * handling the reports of their transfers. Process picks the handler by request type. A submit
 * with files to upload sends a push contract to "FS-DEFAULT" and parks the stash in contracts_; it
 * enters the store only when the file server's report reaches CompleteStashContract, and until
 * then the client polls progress_ by contract id. Access follows the ids in a stash's Owners and
 * Reviewers, and pulling stash files also needs read access under the server's rules. mu_ guards
 * the contract, upload, progress and reservation tables, which the attachment handlers share, and
 * is not held while a contract is sent.
 */
#include "server/stashes/stash_requests.h"

#include <algorithm>
#include <map>
#include <utility>

#include "foundation/crypto/uid.h"
#include "foundation/crypto/vorlen_string_extension.h"
#include "foundation/files/file_utils.h"
#include "foundation/text/unicode_text.h"
#include "foundation/values/date_time.h"
#include "foundation/values/guid.h"
#include "server/branches/branch.h"
#include "server/branches/repository.h"
#include "server/contracts/file_transfer_contracts.h"
#include "server/startup/vorlen_server.h"

namespace vscm {
namespace ftc = file_transfer_contracts;
namespace {

// The result type defaults to the plain VorlenResult; handlers whose clients expect a richer type
// name it, so that failures arrive in that type too.
template <class R = VorlenResult>
std::shared_ptr<R> Answer(ResultCode code) {
  return std::make_shared<R>(code);
}

// One list holds user ids and group ids side by side. With ids {7, 40}, a user with Id 12 and
// GroupIds {3, 40} matches through group 40. An empty list matches nobody.
bool NamesUserOrGroup(const std::vector<int32_t>& ids, const User& user) {
  for (int32_t id : ids) {
    if (id == user.Id) return true;
    if (std::find(user.GroupIds.begin(), user.GroupIds.end(), id) != user.GroupIds.end()) {
      return true;
    }
  }
  return false;
}

// Keeps the order and leaves a present id alone, so resubmitting or editing a stash does not pile
// up the same owner.
void AddOnce(std::vector<int32_t>& ids, int32_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Only these two verbs put a file into the push contract; a stash made of other operations alone
// uploads nothing.
bool IsTransferred(const StashChangeList::Operation& op) {
  return op.Op == "add" || op.Op == "edit";
}

// Every half of a move needs its partner in the same stash.
std::vector<FileOperationError> UnpairedMoves(const std::vector<StashChangeList::Operation>& ops) {
  // Collects an error for each unpaired half instead of stopping at the first, so the client sees
  // all the files concerned at once.
  std::vector<FileOperationError> errors;
  // Searches the whole list, so the two halves may come in either order. A delete whose MD->UID is
  // 5 needs an add with RUID 5 somewhere; an add with MS is checked the other way round.
  // Operations without these fields pass.
  auto has = [&](std::string_view verb, uint64_t ruid) {
    return std::any_of(ops.begin(), ops.end(),
                       [&](const auto& o) { return o.Op == verb && o.RUID == ruid; });
  };
  for (const auto& op : ops) {
    const bool unpaired = (op.Op == "delete" && op.MD && !has("add", op.MD->UID)) ||
                          (op.Op == "add" && op.MS && !has("delete", op.MS->UID));
    if (unpaired) errors.emplace_back(op.File, ResultCode::MissingMatchingMoveOp);
  }
  return errors;
}

}  // namespace

bool StashRequests::DoesUserHaveOwnerAccessToStash(const User& user, const StashChangeList& stash) {
  return NamesUserOrGroup(stash.Owners, user);
}

bool StashRequests::DoesUserHaveViewerAccessToStash(const User& user,
                                                    const StashChangeList& stash) {
  return NamesUserOrGroup(stash.Reviewers, user);
}

// User ids are the hash codes of the user names, so a name is looked up by hashing it. Null when
// the database has no such id.
const User* StashRequests::FindUser(const std::string& name) const {
  return server_.store().user_database().FindUserById(VorlenStringExtension::VorlenHashCode(name));
}

// Returned by value, so the name stays valid after the configuration lock is released.
std::string StashRequests::ServerName() const {
  MutexLock lock(server_.store().configuration_mutex());
  return server_.store().configuration().Name.value_or("");
}

// The table's lock covers only the lookup; the shared pointer keeps the entry alive afterwards. An
// entry without a connection, or with a terminated one, counts as no file server, so callers need
// to test only for null.
std::shared_ptr<FileServerConnection> StashRequests::DefaultFileServer() const {
  std::shared_ptr<FileServerConnection> link;
  {
    MutexLock lock(server_.file_servers().mutex());
    link = server_.file_servers().GetFSConnectionByName(
        std::string(VorlenServer::kDefaultFileServerName));
  }
  if (!link || !link->Connection || link->Connection->Terminated()) return nullptr;
  return link;
}

// Counts stash and attachment transfers still waiting for a report. Progress entries are left out,
// because they outlive their contract until the client has asked for the outcome.
size_t StashRequests::PendingContractCount() const {
  MutexLock lock(mu_);
  return contracts_.size() + uploads_.size();
}

// Covers stash contracts only; attachment uploads of the user go on. A late report for a dropped
// contract finds no entry and is answered Failed.
void StashRequests::RemoveAllStashFTContractsFromUser(const std::string& user) {
  MutexLock lock(mu_);
  std::erase_if(contracts_,
                [&](const auto& entry) { return entry.second.Contract.Username == user; });
}

void StashRequests::SetProgress(uint64_t id, int state) {
  MutexLock lock(mu_);
  progress_[id] = state;
}

// Completes the caller's draft and sends it. `c` goes in with repository, branch, purpose, stash
// GUID and files, and comes out as the full contract, whose Id and FSName the caller needs for its
// tables. When no file server is connected, `c` is left as it was.
ResultCode StashRequests::PushToDefaultFileServer(RequestContext& context,
                                                  FileServerPushContractRequest& c) {
  auto link = DefaultFileServer();
  if (!link) return ResultCode::FileServerNotAvailable;
  auto client = context.Connection();
  // A request that came without a connection has no client certificate, so null is passed for it.
  const ftc::TransferPeers peers{client ? client->PeerCertificate().get() : nullptr,
                                 link->Connection->PeerCertificate().get()};
  FileServerPushContractRequest made = ftc::MakePushContract(
      context.User(), ServerName(), c.Repository.value_or(""), c.Branch.value_or(""), *link, peers);
  // MakePushContract builds a new contract, so the draft's own fields must be carried over before
  // it replaces `c`; anything set on the draft but not listed here would be lost.
  made.ContractPurpose = c.ContractPurpose;
  made.StashGUID = c.StashGUID;
  made.FilesToTransfer = c.FilesToTransfer;
  c = std::move(made);
  // The sender gets its own copy, so the caller may change or move `c` afterwards.
  auto sent = std::make_shared<const FileServerPushContractRequest>(c);
  return ftc::SendContract(*link, sent, /*push=*/true, ftc::kPushAnswerTimeout, log_);
}

// `files` are the UIDs the file server is asked to release, `retrieve` the ones returned to the
// client. They are the same for an attachment, but differ for stash files, where the client knows
// its files by WUID.
std::shared_ptr<RequestPullFilesResult> StashRequests::PullFromDefaultFileServer(
    RequestContext& context, std::vector<uint64_t> files, std::vector<uint64_t> retrieve) {
  auto link = DefaultFileServer();
  if (!link) return Answer<RequestPullFilesResult>(ResultCode::FileServerNotAvailable);
  auto client = context.Connection();
  const ftc::TransferPeers peers{client ? client->PeerCertificate().get() : nullptr,
                                 link->Connection->PeerCertificate().get()};
  auto contract = std::make_shared<FileServerPullContractRequest>(ftc::MakePullContract(
      context.User(), ServerName(), FileServerPullContractRequest::kStashBucket,
      FileServerPullContractRequest::kStashBucket, 0, std::move(files), peers));
  // Separates silence from refusal: without an answer the client is told FileServerNotAvailable,
  // while an answer with an error code is logged and becomes Failed.
  bool answered = false;
  const ResultCode code =
      ftc::SendContract(*link, contract, /*push=*/false, ftc::kPullAnswerTimeout, log_, &answered);
  if (!answered) return Answer<RequestPullFilesResult>(ResultCode::FileServerNotAvailable);
  if (code != ResultCode::Ok) {
    log_.Error("Failed to register pull contract with file server " + link->Name +
               ". Error=" + ResultCodeToString(code));
    return Answer<RequestPullFilesResult>(ResultCode::Failed);
  }
  return ftc::PullFilesResult(*contract, *link, std::move(retrieve));
}

// Dispatches by request type; null tells the caller that the type is not a stash request handled
// here. The handlers cast the request to their own type, so a route must pair a type with the
// handler that expects it.
std::shared_ptr<VorlenResult> StashRequests::Process(RequestContext& context) {
  using Handler = std::shared_ptr<VorlenResult> (StashRequests::*)(RequestContext&);
  struct Route {
    eRequestType Type;
    Handler Run;
  };
  static constexpr Route kRoutes[] = {
      {eRequestType::SubmitStash, &StashRequests::OnSubmitStashRequest},
      {eRequestType::QuerySubmitStashProgress, &StashRequests::OnQuerySubmitStashProgressRequest},
      {eRequestType::StashFileTransferContractCompletion,
       &StashRequests::OnStashFileTransferContractCompleted},
      {eRequestType::EditStash, &StashRequests::OnEditStashRequest},
      {eRequestType::DeleteStash, &StashRequests::OnDeleteStashRequest},
      {eRequestType::RequestPullStashFiles, &StashRequests::OnRequestPullStashRequest},
      {eRequestType::RequestStashAttachments, &StashRequests::OnRequestStashAttachmentsRequest},
      {eRequestType::SubmitStashAttachment, &StashRequests::OnSubmitStashAttachmentRequest},
      {eRequestType::RequestPullStashAttachment,
       &StashRequests::OnRequestPullStashAttachmentRequest},
      {eRequestType::DeleteStashAttachment, &StashRequests::OnDeleteStashAttachmentRequest},
  };
  const eRequestType type = context.OriginalRequest().GetRequestType();
  // The two queries take plain values instead of a context, so they do not fit the table's handler
  // signature and are called by hand.
  if (type == eRequestType::QueryStashChanged) {
    return OnQueryStashChangedRequest(context.User(),
                                      RequestAs<QueryStashChangedRequest>(context).TimeStamp);
  }
  if (type == eRequestType::QueryStash) {
    return OnQueryStashRequest(context.User(), RequestAs<QueryStashRequest>(context).StashGUIDs);
  }
  for (const Route& route : kRoutes) {
    if (route.Type == type) return (this->*route.Run)(context);
  }
  return nullptr;
}

// Checks the stash, stamps it with the server's values, and either completes it at once or starts
// its upload. Ok with a contract therefore means that the upload may begin, not that the stash is
// stored.
std::shared_ptr<VorlenResult> StashRequests::OnSubmitStashRequest(RequestContext& context) {
  const auto& request = RequestAs<SubmitStashRequest>(context);
  const User* user = FindUser(context.User());
  if (user == nullptr) return Answer<SubmitFileOpsResult>(ResultCode::InvalidUser);
  // Runs ahead of the checks below, so a submit that they refuse has still ended the user's
  // earlier unfinished stash transfers.
  RemoveAllStashFTContractsFromUser(context.User());
  if (!request.Stash) return Answer<SubmitFileOpsResult>(ResultCode::InvalidParameters);
  StashChangeList stash = *request.Stash;
  const auto& ops = *stash.StashOperations;
  if (auto errors = UnpairedMoves(ops); !errors.empty()) {
    return std::make_shared<SubmitFileOpsResult>(ResultCode::Failed, std::move(errors));
  }
  for (const auto& op : ops) {
    // Only operations that go into the contract are checked, because only their workspace paths
    // become file names there.
    if (IsTransferred(op) && !Utils::IsSafeRootedPath(op.WorkspaceFile.value_or(""))) {
      return Answer<SubmitFileOpsResult>(ResultCode::InvalidParameters);
    }
  }
  // A GUID already in the store makes this a new version of that stash, which only its owners may
  // submit. An unknown GUID is a first submit and needs no such right.
  if (auto existing = server_.stashes().GetStashItemByGuid(stash.GUID.value_or(""))) {
    if (!DoesUserHaveOwnerAccessToStash(*user, *existing)) {
      return Answer<SubmitFileOpsResult>(ResultCode::NoStashAccess);
    }
  }
  stash.Timestamp = DateTime::Now().ticks;
  stash.IsLocal = false;
  // The submitter becomes an owner even when the client's list leaves them out, and so keeps
  // access to the stash.
  AddOnce(stash.Owners, user->Id);
  Result<uint64_t> id = server_.ObtainNextAvailableServerId();
  if (!id.ok()) {
    log_.Error(id.status().message());
    return Answer<SubmitFileOpsResult>(ResultCode::Exception);
  }
  stash.Id = *id;

  FileServerPushContractRequest contract;
  contract.Repository = std::string(FileServerPushContractRequest::kStashBucket);
  contract.Branch = contract.Repository;
  contract.ContractPurpose = FileTransferContractPurpose::RepositoryFile;
  // The upload gets a GUID of its own while the stash keeps the one it was sent with.
  // CompleteStashContract needs both: the old one to find the stash being followed, the new one as
  // the stored stash's GUID.
  contract.StashGUID = Guid::NewGuid().ToString();
  for (const auto& op : ops) {
    if (!IsTransferred(op)) continue;
    FTFile file;
    file.Filename = op.WorkspaceFile;
    file.FUID = Utils::GenerateUID(*op.WorkspaceFile);
    file.Revision = op.R;
    file.Size = op.FS;
    contract.FilesToTransfer->push_back(std::move(file));
  }
  // Copied only now, after the id, timestamp and owner are set, because this copy is what gets
  // stored on completion.
  SubmitStashRequest kept(stash, request.ReplaceExistingStash);

  // For example, a stash of two plain deletes.
  if (contract.FilesToTransfer->empty()) {
    // Nothing to upload: the stash is complete at once, as if its report had come.
    contract.Id = ftc::NewContractId();
    // PushToDefaultFileServer normally fills in the id and user name; this path skips it, so both
    // are set by hand.
    contract.Username = context.User();
    {
      MutexLock lock(mu_);
      contracts_[contract.Id] = StashContract{contract, std::move(kept)};
    }
    StashFileTransferContractCompletionRequest report(contract.Id, contract.StashGUID,
                                                      ResultCode::Ok, std::nullopt);
    // Called directly, past OnStashFileTransferContractCompleted, which accepts reports only from
    // a file server's login and not from the submitting user.
    auto done = CompleteStashContract(context.User(), report);
    auto r = std::make_shared<SubmitFileOpsResult>(done ? done->Code : ResultCode::Failed);
    if (r->Code == ResultCode::Ok) r->AssignedId = stash.Id;
    return r;
  }
  const ResultCode sent = PushToDefaultFileServer(context, contract);
  if (sent != ResultCode::Ok)
    return Answer<SubmitFileOpsResult>(ResultCode::FileServerNotAvailable);
  {
    // Recorded only after the file server took the contract, so a refused push leaves nothing to
    // clean up.
    MutexLock lock(mu_);
    contracts_[contract.Id] = StashContract{contract, std::move(kept)};
    progress_[contract.Id] = kTransferring;
  }
  auto r = std::make_shared<SubmitFileOpsResult>(ResultCode::Ok);
  r->FTContract = ftc::ForClient(contract);
  r->AssignedId = stash.Id;
  return r;
}

// The first code answers the query itself, the second tells the state of the transfer. A finished
// transfer is told once: its entry is erased with the answer, and asking again gives
// InvalidFTContractId, just like an id that never existed.
std::shared_ptr<VorlenResult> StashRequests::OnQuerySubmitStashProgressRequest(
    RequestContext& context) {
  const uint64_t id = RequestAs<QuerySubmitStashProgressRequest>(context).ContractId;
  MutexLock lock(mu_);
  auto it = progress_.find(id);
  if (it == progress_.end()) {
    return std::make_shared<QuerySubmitProgressResult>(ResultCode::InvalidFTContractId,
                                                       ResultCode::InvalidFTContractId);
  }
  switch (it->second) {
    case kTransferring:
      return std::make_shared<QuerySubmitProgressResult>(ResultCode::Ok,
                                                         ResultCode::FileTransferContinue);
    case kCompleted:
      progress_.erase(it);
      return std::make_shared<QuerySubmitProgressResult>(ResultCode::Ok, ResultCode::Ok);
    default:
      // A failure is told once, like a completion.
      progress_.erase(it);
      return std::make_shared<QuerySubmitProgressResult>(ResultCode::Ok, ResultCode::Failed);
  }
}

std::shared_ptr<VorlenResult> StashRequests::OnStashFileTransferContractCompleted(
    RequestContext& context) {
  const auto& report = RequestAs<StashFileTransferContractCompletionRequest>(context);
  // Only a file server reports completions, and only for the contracts sent to it.
  if (!ftc::IsFileServerLogin(server_.store().user_database(), context.User())) {
    log_.Warn("Stash transfer completion from '" + context.User() + "' refused");
    return Answer(ResultCode::InvalidUser);
  }
  // Stash and attachment transfers report through the same request, so the attachment table is
  // tried first; null means that the id is not there.
  if (auto done = CompleteAttachmentUpload(context, report)) return done;
  {
    MutexLock lock(mu_);
    auto it = contracts_.find(report.ContractId);
    // The contract stays in the table when the wrong server reports. An unknown id passes this
    // check and is answered Failed by CompleteStashContract.
    if (it != contracts_.end() && it->second.Contract.FSName.value_or("") != context.User()) {
      log_.Warn("Stash transfer completion from '" + context.User() + "' for contract " +
                std::to_string(report.ContractId) + " of another file server refused");
      return Answer(ResultCode::InvalidUser);
    }
  }
  return CompleteStashContract(context.User(), report);
}

// Ends a stash contract: on success the parked stash replaces the stored one it follows, on
// failure the store is left as it was. `reporter` is used only for the log.
std::shared_ptr<VorlenResult> StashRequests::CompleteStashContract(
    const std::string& reporter, const StashFileTransferContractCompletionRequest& report) {
  std::optional<StashContract> entry;
  {
    MutexLock lock(mu_);
    // A contract ends with its first report; a repeated one finds nothing.
    if (auto it = contracts_.find(report.ContractId); it != contracts_.end()) {
      // Moved out under the lock, so the store and its files are worked on without holding mu_.
      entry = std::move(it->second);
      contracts_.erase(it);
    }
  }
  if (!entry || !entry->Request.Stash) {
    log_.Error("File transfer failed: ContractId(" + std::to_string(report.ContractId) + "))");
    return Answer(ResultCode::Failed);
  }
  const std::string stash_id = report.StashId.value_or("");
  const std::string user = entry->Contract.Username.value_or("");
  if (report.ResultCode != ResultCode::Ok) {
    // Kept as an entry instead of being erased, so the client's next progress query learns of the
    // failure.
    SetProgress(report.ContractId, kFailed);
    log_.Warn("Stash file transfer failed: User(" + reporter + "), ContractId(" +
              std::to_string(report.ContractId) + ", StashId" + stash_id +
              ", Result=" + ResultCodeToString(report.ResultCode) + "))");
    return Answer(report.ResultCode);
  }
  log_.Info("Stash file transfer completed: User(" + user + "), ContractId(" +
            std::to_string(report.ContractId) + ", StashId" + stash_id + "))");
  SetProgress(report.ContractId, kCompleted);
  StashChangeList stash = std::move(*entry->Request.Stash);
  const std::string old_guid = stash.GUID.value_or("");
  if (auto existing = server_.stashes().GetStashItemByGuid(old_guid)) {
    // Without the replace flag the stored stash becomes the newest earlier revision. Its own
    // history is taken out first, which keeps the list flat: a stash with revisions {A, B} gives
    // {A, B, stash}, not a stash nested with its past inside.
    if (!entry->Request.ReplaceExistingStash) {
      StashChangeList::Revisions earlier =
          existing->PreviousRevisions.value_or(StashChangeList::Revisions());
      existing->PreviousRevisions.reset();
      earlier.push_back(std::move(*existing));
      stash.PreviousRevisions = std::move(earlier);
    }
    std::vector<std::string> failures;
    // The old entry is removed in both cases, since the new version is stored under another GUID
    // and would otherwise stand beside it. Files that could not be deleted are logged and do not
    // stop the new version.
    if (server_.stashes().DeleteStashItem(old_guid, &failures)) {
      log_.Info("Removed stash " + old_guid);
    }
    for (const std::string& f : failures) log_.Error("Failed to delete stash file " + f);
  }
  // From here the stash goes by the GUID its files were uploaded under; clients find it by this
  // one, not by the GUID they submitted.
  stash.GUID = entry->Contract.StashGUID;
  if (Status saved = server_.stashes().AddAndSaveStashItem(std::move(stash)); !saved.ok()) {
    log_.Error(saved.message());
  }
  return Answer(ResultCode::Ok);
}

// Replaces the description and both access lists as a whole; a list missing from the request is
// emptied, not left unchanged. The operations and files are not touched.
std::shared_ptr<VorlenResult> StashRequests::OnEditStashRequest(RequestContext& context) {
  const auto& request = RequestAs<EditStashRequest>(context);
  const User* user = FindUser(context.User());
  if (user == nullptr) return Answer(ResultCode::Failed);
  auto stash = server_.stashes().GetStashItemByGuid(request.GUID.value_or(""));
  if (!stash) return Answer(ResultCode::InvalidParameters);
  if (!DoesUserHaveOwnerAccessToStash(*user, *stash)) return Answer(ResultCode::NoStashAccess);
  stash->Timestamp = DateTime::Now().ticks;
  stash->Description = request.Description;
  stash->Owners = request.Owners.value_or(std::vector<int32_t>());
  stash->Reviewers = request.Viewers.value_or(std::vector<int32_t>());
  // The creator cannot be edited out of the owners. Only the name is stored in User, so the id is
  // derived from it in the way FindUser does.
  AddOnce(stash->Owners, VorlenStringExtension::VorlenHashCode(stash->User.value_or("")));
  Status saved;
  // The return value and the status differ: false refuses the edit, while a failed save after an
  // accepted update is logged and still answered Ok.
  if (!server_.stashes().UpdateStashItem(*stash, &saved))
    return Answer(ResultCode::InvalidParameters);
  if (!saved.ok()) log_.Error(saved.message());
  return Answer(ResultCode::Ok);
}

std::shared_ptr<QueryStashChangedResult> StashRequests::OnQueryStashChangedRequest(
    const std::string& user_name, uint64_t time_stamp) {
  // Read before the GUIDs are collected, so a change in between leaves the client with the older
  // stamp and its next query fetches the list again.
  const uint64_t now = server_.stashes().StashTimeStamp();
  // Compared for equality, not order: with the server at 5, a client at 5 gets no list, while one
  // at 4 or at 6 gets the full list.
  if (time_stamp == now) {
    auto r = std::make_shared<QueryStashChangedResult>(ResultCode::Ok, now);
    // A null list means "nothing changed"; an empty one, as below, means that the user can see no
    // stash.
    r->StashGUIDs.reset();
    return r;
  }
  const User* user = FindUser(user_name);
  if (user == nullptr) return Answer<QueryStashChangedResult>(ResultCode::Failed);
  auto r = std::make_shared<QueryStashChangedResult>(ResultCode::Ok, now);
  r->StashGUIDs = server_.stashes().StashGuids([&](const StashChangeList& stash) {
    return DoesUserHaveOwnerAccessToStash(*user, stash) ||
           DoesUserHaveViewerAccessToStash(*user, stash);
  });
  return r;
}

// Returns the stored JSON texts of the stashes the user may see. Unknown or unreadable GUIDs are
// passed over without an error, so three GUIDs may bring back two texts, and the client must match
// them by content, not by position.
std::shared_ptr<QueryStashResult> StashRequests::OnQueryStashRequest(
    const std::string& user_name, const std::optional<std::vector<std::string>>& guids) {
  if (!guids || guids->empty()) return Answer<QueryStashResult>(ResultCode::InvalidParameters);
  auto r = std::make_shared<QueryStashResult>(ResultCode::Ok);
  const User* user = FindUser(user_name);
  // An unknown user gets Ok with no texts, unlike in the change query, which answers Failed.
  if (user == nullptr) return r;
  for (const std::string& guid : *guids) {
    auto stash = server_.stashes().GetStashItemByGuid(guid);
    if (!stash || !(DoesUserHaveOwnerAccessToStash(*user, *stash) ||
                    DoesUserHaveViewerAccessToStash(*user, *stash))) {
      continue;
    }
    if (auto text = server_.stashes().StashJson(guid)) r->StashesAsJson->push_back(*text);
  }
  return r;
}

std::shared_ptr<VorlenResult> StashRequests::OnDeleteStashRequest(RequestContext& context) {
  const std::string guid = RequestAs<DeleteStashRequest>(context).StashGUID.value_or("");
  auto stash = server_.stashes().GetStashItemByGuid(guid);
  if (!stash) return Answer(ResultCode::InvalidParameters);
  // Only the creator deletes a stash; other owners may edit it.
  if (stash->User.value_or("") != context.User()) return Answer(ResultCode::NoStashAccess);
  std::vector<std::string> failures;
  if (server_.stashes().DeleteStashItem(guid, &failures)) log_.Info("Removed stash " + guid);
  for (const std::string& f : failures) log_.Error("Failed to delete stash file " + f);
  return Answer(ResultCode::Ok);
}

// Pulls files of one revision of a stash. A WUID that the revision does not have fails the whole
// request, while a file whose branch is gone or that the user may not read is just left out.
std::shared_ptr<VorlenResult> StashRequests::OnRequestPullStashRequest(RequestContext& context) {
  using R = RequestPullFilesResult;
  const auto& request = RequestAs<RequestPullStashFilesRequest>(context);
  auto stash = server_.stashes().GetStashItemByGuid(request.StashId.value_or(""));
  if (!stash) return Answer<R>(ResultCode::InvalidParameters);
  const User* user = FindUser(context.User());
  if (user == nullptr) return Answer<R>(ResultCode::InvalidUser);
  if (!DoesUserHaveOwnerAccessToStash(*user, *stash) &&
      !DoesUserHaveViewerAccessToStash(*user, *stash)) {
    return Answer<R>(ResultCode::NoStashAccess);
  }
  // Points into `stash`, as do the operation pointers in by_wuid, so `stash` must stay alive and
  // unchanged to the end.
  const StashChangeList* revision = stash->GetRevision(request.StashRevisionId.value_or(""));
  if (revision == nullptr) return Answer<R>(ResultCode::InvalidParameters);
  if (!revision->StashOperations || revision->StashOperations->empty()) {
    return Answer<R>(ResultCode::Ok);
  }
  std::map<uint64_t, const StashChangeList::Operation*> by_wuid;
  // Should two operations share a WUID, the later one wins.
  for (const auto& op : *revision->StashOperations) by_wuid[op.WUID] = &op;
  // Built from the GUID of the requested revision, not of the current stash, because a version's
  // files are stored under the GUID of its own upload.
  const std::string prefix = ServerName() + "/Stashes/" + revision->GUID.value_or("");
  const ServerRules& rules = server_.store().rules();
  std::vector<uint64_t> files, accepted;
  for (uint64_t wuid : request.WUIDs.value_or(std::vector<uint64_t>())) {
    auto it = by_wuid.find(wuid);
    if (it == by_wuid.end()) return Answer<R>(ResultCode::InvalidParameters);
    const StashChangeList::Operation& op = *it->second;
    Repository* repo = server_.GetRepositoryByName(op.Repository.value_or(""));
    if (repo == nullptr || !repo->HasBranch(op.Branch.value_or(""))) continue;
    // The server's own rules decide (the branches hold copies of them), so no branch's model is
    // read off its repository's thread.
    const std::vector<uint64_t> chain = Branch::DirectoryChainOfPath(op.File.value_or(""));
    const std::string branch = op.Branch.value_or("");
    ServerRules::AccessQuery query;
    // The loaded repository's own spelling is used, since the lookup above ignored case.
    query.Repository = repo->Name();
    query.Branch = branch;
    query.DirectoryUidsInnermostFirst = chain;
    query.FileUid = op.RUID;
    bool readable = false;
    // One group is enough: where group 1 has no access and group 2 has Read, the file is readable.
    // The administrator and file server groups pass without a rule; a user in no group reads
    // nothing, even as an owner of the stash.
    for (int32_t group_id : user->GroupIds) {
      const UserGroup* group = server_.store().user_database().FindUserGroupById(group_id);
      if (group && (group->Name == UserDatabase::kAdminGroupName ||
                    group->Name == UserDatabase::kFileServersGroupName)) {
        readable = true;
        break;
      }
      auto level = rules.FindGroupAccess(query, group_id);
      if (level && *level >= AccessLevel::Read) {
        readable = true;
        break;
      }
    }
    if (!readable) continue;
    // The path is lowered as a whole before hashing: server "Main", revision GUID "G1" and
    // workspace file "/Src/A.cpp" give "main/stashes/g1/src/a.cpp".
    files.push_back(
        Utils::GenerateUID(Utils::ToLowerInvariant(prefix + op.WorkspaceFile.value_or(""))));
    // Grows in step with `files`, so the same position means the same file in both. For WUIDs {11,
    // 12, 13} with 12 unreadable, it ends as {11, 13} beside two storage UIDs.
    accepted.push_back(wuid);
  }
  // Reached when the request named no files or none passed the checks; no contract is made for an
  // empty list.
  if (files.empty()) return Answer<R>(ResultCode::NoFilesToPull);
  return PullFromDefaultFileServer(context, std::move(files), std::move(accepted));
}

}  // namespace vscm
